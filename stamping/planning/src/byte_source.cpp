/*
 * Bounds-checked reads from memory, and a helper that sizes a buffer for any source.
 */
#include "affiliate/stamping/byte_source.h"

#include <cstring>

namespace affiliate::stamping {

Status MemoryByteSource::ReadAt(uint64_t offset, void* data, size_t length) const {
  // Testing the offset first keeps the subtraction from wrapping, as offset + length could.
  if (offset > bytes_.size() || length > bytes_.size() - offset) {
    return Status(ErrorCode::kIo, "read past the end of the data");
  }
  if (length != 0) std::memcpy(data, bytes_.data() + offset, length);
  return {};
}

Status ReadBytes(const ByteSource& source, uint64_t offset, size_t length, Bytes* bytes) {
  bytes->resize(length);
  return source.ReadAt(offset, bytes->data(), length);
}

}  // namespace affiliate::stamping
