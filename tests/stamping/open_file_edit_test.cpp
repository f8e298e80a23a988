// Edits of files whose size is not what their bytes are: a pseudo-file, and
// files that grow while they are read or copied. Nothing is written then.
#include "stamping/src/open_file_edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "affiliate/stamping/file_edit.h"
#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/undo_record_file.h"
#include "tests/stamping/model_disk.h"
#include "tests/support/signed_pe_builder.h"

namespace affiliate::stamping {
namespace {

using testing::Image;
using testing::ModelDisk;

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file on the model disk that says it is `hidden` bytes shorter than it
// is, or that another program changes as it is read past `grow_at` for the
// `nth` time: it appends `growth`, or writes it at `write_at`.
class ChangingFile final : public File {
 public:
  ChangingFile(std::unique_ptr<File> file, uint64_t hidden, uint64_t grow_at, Bytes growth,
               int nth = 1, std::optional<uint64_t> write_at = std::nullopt)
      : file_(std::move(file)),
        hidden_(hidden),
        grow_at_(grow_at),
        growth_(std::move(growth)),
        reads_left_(nth),
        write_at_(write_at) {}

  Status CurrentSize(uint64_t* size) const override {
    AFFILIATE_RETURN_IF_ERROR(file_->CurrentSize(size));
    *size -= hidden_;
    return {};
  }
  Status ReadUpTo(uint64_t offset, void* data, size_t length, size_t* got) const override {
    if (!growth_.empty() && offset + length > grow_at_ && --reads_left_ == 0) {
      uint64_t size = 0;
      AFFILIATE_RETURN_IF_ERROR(file_->CurrentSize(&size));
      AFFILIATE_RETURN_IF_ERROR(
          file_->WriteAt(write_at_.value_or(size), growth_.data(), growth_.size()));
    }
    return file_->ReadUpTo(offset, data, length, got);
  }
  Status WriteAt(uint64_t offset, const void* data, size_t length) override {
    return file_->WriteAt(offset, data, length);
  }
  Status Truncate(uint64_t size) override { return file_->Truncate(size); }
  Status Sync() override { return file_->Sync(); }

 private:
  std::unique_ptr<File> file_;
  uint64_t hidden_;
  uint64_t grow_at_;
  Bytes growth_;
  mutable int reads_left_;
  std::optional<uint64_t> write_at_;
};

struct Case {
  const char* name;
  Bytes original;
  uint64_t hidden;   // bytes the size does not count
  uint64_t grow_at;  // where a read makes the file grow
  Bytes growth;
  ErrorCode code;
};

std::vector<Case> Cases() {
  const Bytes signed_file = testing::MakePe(testing::MakeSignature(300), 0);
  return {
      // Like /proc/version, whose size is 0.
      {"a pseudo-file", AsBytes("Linux version 6.1"), 17, 0, {}, ErrorCode::kNotRegularFile},
      {"a size one byte short", AsBytes("setup bodyR-13aff"), 1, 0, {}, ErrorCode::kNotRegularFile},
      {"a file that grows when read to its end", AsBytes("setup bodyR-13aff"), 0, 17,
       AsBytes("APPENDED"), ErrorCode::kFileChanged},
      {"a signed file that grows while its checksum is read", signed_file, 0, 100,
       AsBytes("APPENDED"), ErrorCode::kFileChanged},
  };
}

TEST(EditOpenFile, RefusesAFileThatDoesNotEndWhereItsSizeSaysAndWritesNothing) {
  for (const Case& test : Cases()) {
    for (const bool in_place : {true, false}) {
      const std::string where = std::string(test.name) + (in_place ? ", in place" : ", to OUT");
      ModelDisk disk(Image{{"FILE", test.original}});
      ChangingFile file(disk.OpenFile("FILE"), test.hidden, test.grow_at, test.growth);
      const std::unique_ptr<Directory> directory = disk.OpenDirectory();
      EditReport report;
      Status status;
      if (in_place) {
        internal::UndoRecordFile store(*directory, "FILE.affiliate-undo");
        status = internal::EditOpenFileInPlace(file, store, Edit::Set("R-2"), &report);
      } else {
        const internal::ReplacementTarget out{*directory, "OUT", "OUT"};
        status = internal::EditOpenFileToCopy(file, out, Edit::Set("R-2"), &report,
                                              [] { return Status(); });
      }
      EXPECT_EQ(status.code(), test.code) << where << ": " << status.message();
      if (test.code == ErrorCode::kFileChanged) {
        const std::string& message = status.message();
        EXPECT_TRUE(message.find("nothing was written") != std::string::npos ||
                    message.find("OUT was left alone") != std::string::npos)
            << where << ": " << message;
      }
      // The file as it was, or as the other program made it; nothing else.
      const Image after = disk.Cached();
      EXPECT_EQ(after.size(), 1u) << where;
      Bytes grown = test.original;
      grown.insert(grown.end(), test.growth.begin(), test.growth.end());
      EXPECT_EQ(after.at("FILE"), grown) << where;
    }
  }
}

// An original that another program lengthens after it was planned for is
// caught by the look at its end once it is copied.
TEST(EditOpenFile, RefusesAnOriginalThatGrewWhileItWasCopied) {
  ModelDisk disk(Image{{"FILE", AsBytes("setup body")}, {"OUT", AsBytes("what OUT held")}});
  const std::unique_ptr<Directory> directory = disk.OpenDirectory();
  // The planning looks at its end first, then the copy.
  ChangingFile file(disk.OpenFile("FILE"), 0, 10, AsBytes("APPENDED"), 2);
  EditReport report;
  const internal::ReplacementTarget out{*directory, "OUT", "OUT"};
  const Status status =
      internal::EditOpenFileToCopy(file, out, Edit::Set("R-1"), &report, [] { return Status(); });
  EXPECT_EQ(status.code(), ErrorCode::kFileChanged) << status.message();
  EXPECT_NE(status.message().find("OUT was left alone"), std::string::npos) << status.message();
  EXPECT_EQ(disk.Cached().at("OUT"), AsBytes("what OUT held"));
  EXPECT_EQ(disk.Cached().size(), 2u);
}

// Another program rewrites the old stamp in place, keeping the size, while
// the copy is made: what the copy keeps may be from either file.
TEST(EditOpenFile, RefusesAnOriginalRewrittenWhileItWasCopied) {
  ModelDisk disk(Image{{"FILE", AsBytes("setup bodyOLD3aff")}});
  const std::unique_ptr<Directory> directory = disk.OpenDirectory();
  ChangingFile file(disk.OpenFile("FILE"), 0, 10, AsBytes("NEW"), 2, 10);
  EditReport report;
  const internal::ReplacementTarget out{*directory, "OUT", "OUT"};
  const Status status =
      internal::EditOpenFileToCopy(file, out, Edit::Set("R-1"), &report, [] { return Status(); });
  EXPECT_EQ(status.code(), ErrorCode::kFileChanged) << status.message();
  EXPECT_EQ(disk.Cached().count("OUT"), 0u);
}

TEST(File, ReadsExactlyOrFailsWhereTheFileEnds) {
  ModelDisk disk(Image{{"FILE", AsBytes("0123456789")}});
  const std::unique_ptr<File> file = disk.OpenFile("FILE");
  Bytes out(11);
  EXPECT_TRUE(file->ReadAt(0, out.data(), 10).ok());
  EXPECT_EQ(file->ReadAt(0, out.data(), 11).code(), ErrorCode::kFileChanged);
  EXPECT_EQ(file->ReadAt(9, out.data(), 2).code(), ErrorCode::kFileChanged);
  EXPECT_TRUE(file->ReadAt(10, out.data(), 0).ok());
  size_t got = 0;
  EXPECT_TRUE(file->ReadUpTo(5, out.data(), 11, &got).ok());
  EXPECT_EQ(got, 5u);
}

}  // namespace
}  // namespace affiliate::stamping
