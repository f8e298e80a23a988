/*
 * Decodes and builds length-prefixed byte records. Reads go through Take, which alone moves the
 * position and clears ok_, so a caller can read a whole record and test ok() once at the end. The
 * writer appends to one vector, which Release copies out behind its length.
 */
#include "edge/wasm/record.h"

#include <cstdlib>
#include <cstring>

namespace affiliate::edge {

const uint8_t* RecordReader::Take(size_t length) {
  // at_ never exceeds size_, so this subtraction can't wrap, while at_ + length could.
  if (!ok_ || length > size_ - at_) {
    ok_ = false;
    return nullptr;
  }
  const uint8_t* bytes = data_ + at_;
  at_ += length;
  return bytes;
}

uint32_t RecordReader::U32() {
  const uint8_t* p = Take(4);
  if (p == nullptr) return 0;
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint64_t RecordReader::U64() {
  // The low half needs its own statement, because the operands of | have no fixed order of
  // evaluation.
  const uint64_t low = U32();
  return low | (uint64_t{U32()} << 32);
}

std::optional<std::string_view> RecordReader::Text() {
  const uint32_t length = U32();
  // An absent text and a truncated record both give nullopt; ok() tells them apart.
  if (!ok_ || length == kAbsent) return std::nullopt;
  const uint8_t* bytes = Take(length);
  if (bytes == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

void RecordWriter::U32(uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void RecordWriter::U64(uint64_t value) {
  U32(static_cast<uint32_t>(value));
  U32(static_cast<uint32_t>(value >> 32));
}

void RecordWriter::Text(std::string_view text) {
  Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void RecordWriter::Bytes(const uint8_t* data, size_t length) {
  U32(static_cast<uint32_t>(length));
  bytes_.insert(bytes_.end(), data, data + length);
}

uint8_t* RecordWriter::Release() const {
  auto* reply = static_cast<uint8_t*>(std::malloc(4 + bytes_.size()));
  if (reply == nullptr) return nullptr;
  const auto length = static_cast<uint32_t>(bytes_.size());
  for (int i = 0; i < 4; ++i) reply[i] = static_cast<uint8_t>(length >> (8 * i));
  // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
  if (!bytes_.empty()) std::memcpy(reply + 4, bytes_.data(), bytes_.size());
  return reply;
}

}  // namespace affiliate::edge
