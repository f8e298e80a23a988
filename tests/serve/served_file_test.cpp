// A served file: parsed once, each ID's plan kept for the IDs asked for
// most recently, the ETag a function of the content alone.
#include "tools/affiliate-serve/served_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/test_files.h"

namespace affiliate::serve {
namespace {

std::shared_ptr<const ServedFile> Open(const std::string& path) {
  std::shared_ptr<const ServedFile> file;
  const stamping::Status status = ServedFile::Open(path, &file);
  EXPECT_TRUE(status.ok()) << status.message();
  return file;
}

std::shared_ptr<const StampedVersion> Stamp(const ServedFile& file, const std::string& id) {
  std::shared_ptr<const StampedVersion> stamped;
  EXPECT_TRUE(file.Stamp(id, &stamped).ok()) << id;
  return stamped;
}

TEST(ServedFile, PlansAPopularIdOnceAndForgetsTheLeastRecentlyAsked) {
  const testing::ScratchDir dir;
  testing::WriteBytes(dir.File("setup.bin"), std::string(5000, 'x'));
  const std::shared_ptr<const ServedFile> file = Open(dir.File("setup.bin"));
  ASSERT_TRUE(file);
  const std::shared_ptr<const StampedVersion> first = Stamp(*file, "R-1");
  EXPECT_EQ(Stamp(*file, "R-1"), first);
  EXPECT_EQ(first->plan.new_size, 5000u + 3 + 1 + 3);
  for (int i = 0; i < 1024; ++i) Stamp(*file, "N-" + std::to_string(i));
  const std::shared_ptr<const StampedVersion> again = Stamp(*file, "R-1");
  EXPECT_NE(again, first);  // planned anew, the same plan
  EXPECT_EQ(again->etag, first->etag);
  EXPECT_EQ(again->plan.tail, first->plan.tail);
}

TEST(ServedFile, EntityTagsFollowContentAndIdOnly) {
  const testing::ScratchDir dir;
  testing::WriteBytes(dir.File("a.bin"), std::string(3000, 'a'));
  testing::WriteBytes(dir.File("copy.bin"), std::string(3000, 'a'));
  testing::WriteBytes(dir.File("other.bin"), std::string(2999, 'a') + "b");
  const std::shared_ptr<const ServedFile> a = Open(dir.File("a.bin"));
  const std::shared_ptr<const ServedFile> copy = Open(dir.File("copy.bin"));
  const std::shared_ptr<const ServedFile> other = Open(dir.File("other.bin"));
  ASSERT_TRUE(a && copy && other);
  const std::string tag = Stamp(*a, "R-1")->etag;
  EXPECT_EQ(tag.size(), 34u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(Stamp(*copy, "R-1")->etag, tag);  // another file, the same bytes
  EXPECT_NE(Stamp(*a, "R-2")->etag, tag);
  EXPECT_NE(Stamp(*other, "R-1")->etag, tag);
}

TEST(ServedFile, RefusesBadIdsAndFilesItCannotServe) {
  const testing::ScratchDir dir;
  testing::WriteBytes(dir.File("setup.bin"), "data");
  const std::shared_ptr<const ServedFile> file = Open(dir.File("setup.bin"));
  ASSERT_TRUE(file);
  std::shared_ptr<const StampedVersion> stamped;
  const stamping::Status bad = file->Stamp("1234567890", &stamped);
  EXPECT_EQ(bad.code(), stamping::ErrorCode::kBadId);
  std::shared_ptr<const ServedFile> missing;
  EXPECT_EQ(ServedFile::Open(dir.File("missing.bin"), &missing).code(),
            stamping::ErrorCode::kCannotOpen);
  EXPECT_EQ(ServedFile::Open(dir.path().string(), &missing).code(),
            stamping::ErrorCode::kNotRegularFile);
}

}  // namespace
}  // namespace affiliate::serve
