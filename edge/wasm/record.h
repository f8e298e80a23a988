// The byte records the edge module and the Worker hand each other through
// the module's memory: numbers little-endian, texts as a 32-bit length
// (0xFFFFFFFF for an absent field) followed by their bytes. A reply is
// [32-bit length][record], allocated here and freed with edge_free.
#ifndef EDGE_WASM_RECORD_H_
#define EDGE_WASM_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace affiliate::edge {

constexpr uint32_t kAbsent = 0xFFFFFFFF;

// Reads a record; running past its end sticks, and reads then give zeros.
class RecordReader {
 public:
  RecordReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  uint32_t U32();
  uint64_t U64();
  int64_t I64() { return static_cast<int64_t>(U64()); }
  std::optional<std::string_view> Text();

 private:
  const uint8_t* Take(size_t length);

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

class RecordWriter {
 public:
  void U32(uint32_t value);
  void U64(uint64_t value);
  void Text(std::string_view text);
  void Bytes(const uint8_t* data, size_t length);
  // The reply: its length and the record, in memory the caller frees.
  uint8_t* Release() const;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace affiliate::edge

#endif  // EDGE_WASM_RECORD_H_
