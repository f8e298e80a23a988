// Read-only random access to the bytes of a file, or of anything that stands
// in for one. Everything that plans an edit reads through this.
#ifndef AFFILIATE_STAMPING_BYTE_SOURCE_H_
#define AFFILIATE_STAMPING_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The size the source had when it was opened.
  virtual uint64_t Size() const = 0;
  // Reads exactly `length` bytes at `offset`, or fails.
  virtual Status ReadAt(uint64_t offset, void* data, size_t length) const = 0;
};

// Bytes in memory. The buffer must outlive the source.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(const Bytes& bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  Status ReadAt(uint64_t offset, void* data, size_t length) const override;

 private:
  const Bytes& bytes_;
};

// `length` bytes at `offset`, into a buffer of their own.
Status ReadBytes(const ByteSource& source, uint64_t offset, size_t length, Bytes* bytes);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_BYTE_SOURCE_H_
