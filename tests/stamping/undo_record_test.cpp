// The undo record's encoding, and the largest record a run reads.
#include "stamping/src/undo_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "stamping/src/undo_record_file.h"

namespace affiliate::stamping::internal {
namespace {

Plan PlainPlan() {
  Plan plan;
  plan.original_size = 10;
  plan.keep = 10;
  plan.new_size = 15;
  plan.tail = {'X', '1', 'a', 'f', 'f'};
  return plan;
}

Plan WithPatch(uint64_t offset, Bytes original, Bytes bytes) {
  Plan plan = PlainPlan();
  plan.patches.push_back({offset, std::move(original), std::move(bytes)});
  return plan;
}

// What the reading checks: ranges within the part an edit keeps, sizes that
// agree with them.
TEST(UndoRecord, ReadsBackThePlansItWritesAndNoRangePastKeep) {
  Plan wrong_size = PlainPlan();
  wrong_size.new_size = 16;
  const struct {
    const char* name;
    Plan plan;
    RecordReading reading;
  } cases[] = {
      {"a plain stamp", PlainPlan(), RecordReading::kPlan},
      {"a patch that ends where the kept part does", WithPatch(6, {1, 2, 3, 4}, {5, 6, 7, 8}),
       RecordReading::kPlan},
      {"a patch a byte past the kept part", WithPatch(7, {1, 2, 3, 4}, {5, 6, 7, 8}),
       RecordReading::kDamaged},
      {"an empty patch where the kept part ends", WithPatch(10, {}, {}), RecordReading::kPlan},
      {"an empty patch past the kept part", WithPatch(11, {}, {}), RecordReading::kDamaged},
      {"a patch whose old and new bytes differ in length", WithPatch(0, {1, 2}, {3}),
       RecordReading::kDamaged},
      {"a new size that is not the tail's", wrong_size, RecordReading::kDamaged},
  };
  for (const auto& c : cases) {
    Plan read;
    ASSERT_EQ(DecodeUndoRecord(EncodeUndoRecord(c.plan), &read), c.reading) << c.name;
    if (c.reading != RecordReading::kPlan) continue;
    EXPECT_EQ(read.new_size, c.plan.new_size) << c.name;
    EXPECT_EQ(read.tail, c.plan.tail) << c.name;
    EXPECT_EQ(read.patches.size(), c.plan.patches.size()) << c.name;
  }
}

// The standard CRC-32 the record ends in, for records made by hand.
uint32_t StandardCrc32(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A byte between the last field and the checksum, checksummed with the rest,
// is not a record this tool wrote: it is damaged, not read past.
TEST(UndoRecord, ABytePastTheFieldsIsDamageEvenUnderAGoodChecksum) {
  Bytes record = EncodeUndoRecord(PlainPlan());
  record.resize(record.size() - 4);
  record.push_back(0);
  const uint32_t crc = StandardCrc32(record);
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  Plan read;
  EXPECT_EQ(DecodeUndoRecord(record, &read), RecordReading::kDamaged);

  // The same steps without the extra byte give the record back whole.
  Bytes whole = EncodeUndoRecord(PlainPlan());
  const Bytes body(whole.begin(), whole.end() - 4);
  Bytes rebuilt = body;
  const uint32_t body_crc = StandardCrc32(body);
  for (int i = 0; i < 4; ++i) rebuilt.push_back(static_cast<uint8_t>(body_crc >> (8 * i)));
  EXPECT_EQ(rebuilt, whole);
}

// A file of `size` zero bytes, without holding them.
class Zeros final : public File {
 public:
  explicit Zeros(uint64_t size) : size_(size) {}
  Status CurrentSize(uint64_t* size) const override {
    *size = size_;
    return {};
  }
  Status ReadUpTo(uint64_t offset, void* data, size_t length, size_t* got) const override {
    *got = offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
    std::fill_n(static_cast<uint8_t*>(data), *got, 0);
    return {};
  }
  Status WriteAt(uint64_t /*offset*/, const void* /*data*/, size_t /*length*/) override {
    return Refused();
  }
  Status Truncate(uint64_t /*size*/) override { return Refused(); }
  Status Sync() override { return Refused(); }

 private:
  static Status Refused() { return Status(ErrorCode::kIo, "read-only"); }
  uint64_t size_;
};

// A directory of one file of zeros at the record's name.
class OneRecordDirectory final : public Directory {
 public:
  explicit OneRecordDirectory(uint64_t size) : size_(size) {}
  Status OpenToRead(const std::string& /*name*/, std::unique_ptr<File>* file) override {
    *file = std::make_unique<Zeros>(size_);
    return {};
  }
  Status CreateNew(const std::string& /*name*/, std::unique_ptr<File>* /*file*/,
                   bool* /*taken*/) override {
    return No();
  }
  Status CreateUnnamed(std::unique_ptr<File>* /*file*/) override { return No(); }
  Status Link(File& /*unnamed*/, const std::string& /*name*/, bool* /*taken*/) override {
    return No();
  }
  Status Rename(const std::string& /*from*/, const std::string& /*to*/, bool /*replace*/,
                bool* /*taken*/) override {
    return No();
  }
  Status Remove(const std::string& /*name*/) override { return {}; }
  Status Sync() override { return {}; }
  bool RenamesOverOpenFiles() const override { return true; }

 private:
  static Status No() { return Status(ErrorCode::kIo, "not here"); }
  uint64_t size_;
};

// No record of ours is larger; a larger file there is not read.
TEST(UndoRecordFile, ReadsARecordUpToTheLargestAndNoLarger) {
  for (const uint64_t size : {kMaxUndoRecordLength, kMaxUndoRecordLength + 1}) {
    OneRecordDirectory directory(size);
    UndoRecordFile store(directory, "FILE.affiliate-undo");
    std::optional<Bytes> record;
    const Status status = store.Load(&record);
    if (size == kMaxUndoRecordLength) {
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(record->size(), size);
    } else {
      EXPECT_EQ(status.code(), ErrorCode::kUndoRecordMismatch) << status.message();
      EXPECT_FALSE(record);
    }
  }
}

}  // namespace
}  // namespace affiliate::stamping::internal
