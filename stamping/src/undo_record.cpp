#include "stamping/src/undo_record.h"

#include <algorithm>
#include <cstring>

namespace affiliate::stamping::internal {

namespace {

// A line a person who finds the file can read, then the fields. Version 1
// records were saved in place, and a crash could cut one short before its
// edit began; version 2 ones are renamed into place whole.
constexpr char kMagic[] = "affiliate-stamp undo record 2\n";
constexpr char kMagicVersion1[] = "affiliate-stamp undo record 1\n";
constexpr size_t kMagicLength = sizeof kMagic - 1;
static_assert(sizeof kMagicVersion1 == sizeof kMagic, "the versions differ in their digit only");
constexpr size_t kCrcLength = 4;

uint32_t Crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

class Writer {
 public:
  explicit Writer(Bytes* out) : out_(out) {}
  void Number(uint64_t value) {
    for (int i = 0; i < 8; ++i) out_->push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void Block(const Bytes& bytes) {
    Number(bytes.size());
    out_->insert(out_->end(), bytes.begin(), bytes.end());
  }

 private:
  Bytes* out_;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool Number(uint64_t* value) {
    if (length_ - at_ < 8) return false;
    *value = 0;
    for (int i = 0; i < 8; ++i) *value |= uint64_t{data_[at_++]} << (8 * i);
    return true;
  }
  bool Block(Bytes* bytes) {
    uint64_t length = 0;
    if (!Number(&length) || length > length_ - at_) return false;
    bytes->assign(data_ + at_, data_ + at_ + length);
    at_ += static_cast<size_t>(length);
    return true;
  }
  size_t Left() const { return length_ - at_; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t at_ = 0;
};

// Reads the fields after the magic line; a record whose fields run past its
// end is one cut short, one as long as they say is whole or damaged.
RecordReading ReadFields(const Bytes& record, Plan* plan) {
  *plan = Plan{};
  Reader reader(record.data() + kMagicLength, record.size() - kMagicLength);
  uint64_t patch_count = 0;
  if (!reader.Number(&plan->original_size) || !reader.Number(&plan->new_size) ||
      !reader.Number(&plan->keep) || !reader.Block(&plan->original_tail) ||
      !reader.Block(&plan->tail) || !reader.Number(&patch_count)) {
    return RecordReading::kIncomplete;
  }
  for (uint64_t i = 0; i < patch_count; ++i) {
    Patch patch;
    if (!reader.Number(&patch.offset) || !reader.Block(&patch.original) ||
        !reader.Block(&patch.bytes)) {
      return RecordReading::kIncomplete;
    }
    plan->patches.push_back(std::move(patch));
  }
  if (reader.Left() < kCrcLength) return RecordReading::kIncomplete;
  const size_t body = record.size() - kCrcLength;
  uint32_t crc = 0;
  for (size_t i = 0; i < kCrcLength; ++i) crc |= uint32_t{record[body + i]} << (8 * i);
  if (reader.Left() != kCrcLength || Crc32(record.data(), body) != crc) {
    return RecordReading::kDamaged;
  }
  // The sizes must agree with the ranges, or the record is not a plan's.
  for (const Patch& patch : plan->patches) {
    if (patch.original.size() != patch.bytes.size() || patch.offset > plan->keep ||
        patch.bytes.size() > plan->keep - patch.offset) {
      return RecordReading::kDamaged;
    }
  }
  const bool sizes_agree = plan->keep <= plan->original_size && plan->keep <= plan->new_size &&
                           plan->original_size - plan->keep == plan->original_tail.size() &&
                           plan->new_size - plan->keep == plan->tail.size();
  return sizes_agree ? RecordReading::kPlan : RecordReading::kDamaged;
}

}  // namespace

Bytes EncodeUndoRecord(const Plan& plan) {
  Bytes record(kMagic, kMagic + kMagicLength);
  Writer writer(&record);
  writer.Number(plan.original_size);
  writer.Number(plan.new_size);
  writer.Number(plan.keep);
  writer.Block(plan.original_tail);
  writer.Block(plan.tail);
  writer.Number(plan.patches.size());
  for (const Patch& patch : plan.patches) {
    writer.Number(patch.offset);
    writer.Block(patch.original);
    writer.Block(patch.bytes);
  }
  const uint32_t crc = Crc32(record.data(), record.size());
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return record;
}

RecordReading DecodeUndoRecord(const Bytes& record, Plan* plan) {
  const auto begins_like = [&record](const char* magic) {
    return record.empty() ||
           std::memcmp(record.data(), magic, std::min(record.size(), kMagicLength)) == 0;
  };
  if (!begins_like(kMagic) && !begins_like(kMagicVersion1)) return RecordReading::kForeign;
  // Only version 1 saved records in place, where a crash could leave one
  // begun but cut short, before its edit changed a byte.
  if (record.size() < kMagicLength) return RecordReading::kIncomplete;
  const RecordReading reading = ReadFields(record, plan);
  return reading == RecordReading::kIncomplete && begins_like(kMagic) ? RecordReading::kDamaged
                                                                      : reading;
}

}  // namespace affiliate::stamping::internal
