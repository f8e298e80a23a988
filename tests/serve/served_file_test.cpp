// A served file: parsed once, each ID's plan kept for the IDs asked for
// most recently, the ETag a function of the content alone, and told apart
// from a file written to under it.
#include "tools/affiliate-serve/catalog/served_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/test_files.h"
#include "tools/affiliate-serve/catalog/plan_cache.h"
#include "tools/affiliate-serve/platform/file_identity.h"

namespace affiliate::serve {
namespace {

// A failed open is recorded as a test failure and gives back null, so a caller that goes on to use
// the file checks the pointer with ASSERT_TRUE first.
std::shared_ptr<const ServedFile> Open(const std::string& path) {
  std::shared_ptr<const ServedFile> file;
  const stamping::Status status = ServedFile::Open(path, &file);
  EXPECT_TRUE(status.ok()) << status.message();
  return file;
}

// Hands back the shared pointer itself rather than a copy of the plan: comparing two of these
// pointers shows whether the second request was answered from the kept plans or planned anew.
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
  // The stamp adds the ID, one digit for its length and the three-byte marker: 5000 + 3 for "R-1"
  // + 1 + 3 = 5007.
  EXPECT_EQ(first->plan.new_size, 5000u + 3 + 1 + 3);
  // Each of these IDs is new, so 1024 of them are enough to push out "R-1", which nobody asks for
  // meanwhile.
  for (int i = 0; i < 1024; ++i) Stamp(*file, "N-" + std::to_string(i));
  const std::shared_ptr<const StampedVersion> again = Stamp(*file, "R-1");
  // The test still holds the first plan, so its address can't be reused and unequal pointers do
  // mean a second plan.
  EXPECT_NE(again, first);  // planned anew, the same plan
  EXPECT_EQ(again->etag, first->etag);
  EXPECT_EQ(again->plan.tail, first->plan.tail);
}

TEST(PlanCache, KeepsAsManyAsItHoldsAndForgetsTheLeastRecentlyAsked) {
  PlanCache cache(2);
  // The three versions have equal contents, so the checks below can tell them apart by address
  // alone.
  const auto a = std::make_shared<const StampedVersion>();
  const auto b = std::make_shared<const StampedVersion>();
  const auto c = std::make_shared<const StampedVersion>();
  cache.Insert("a", a);
  cache.Insert("b", b);
  EXPECT_EQ(cache.Find("a"), a);  // at capacity: both kept; "a" now the most recent
  EXPECT_EQ(cache.Find("b"), b);
  // A look-up counts as use. This one puts "b" behind "a"; by order of insertion "a" would be the
  // one to go.
  EXPECT_EQ(cache.Find("a"), a);
  cache.Insert("c", c);  // one past: "b", asked for least recently, goes
  EXPECT_EQ(cache.Find("b"), nullptr);
  EXPECT_EQ(cache.Find("a"), a);
  EXPECT_EQ(cache.Find("c"), c);
}

TEST(FileIdentity, BytesAreTakenAsChangedByWritesNotByRenames) {
  // In order: two numbers that name the file, then size, mtime, ctime and link count. A later
  // ctime alone doesn't settle the matter, since renames move it too. With the mtime unmoved, a
  // changed link count explains it as a rename or a link; with the count still 1 it is taken as a
  // write.
  const FileIdentity opened{1, 2, 100, 1000, 1000, 1};
  const struct {
    const char* what;
    FileIdentity now;
    bool same_bytes;
  } cases[] = {
      {"untouched", opened, true},
      {"renamed over or removed: ctime and links move", {1, 2, 100, 1000, 2000, 0}, true},
      {"linked again", {1, 2, 100, 1000, 2000, 2}, true},
      {"written in place", {1, 2, 100, 2000, 2000, 1}, false},
      {"truncated", {1, 2, 50, 2000, 2000, 1}, false},
      {"written, its mtime put back", {1, 2, 100, 1000, 2000, 1}, false},
      {"another file", {1, 3, 100, 1000, 1000, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(StillHoldsItsBytes(opened, c.now), c.same_bytes) << c.what;
  // Equality is stricter than StillHoldsItsBytes about the ctime, where a difference of 1 is
  // enough, but it passes over the link count.
  EXPECT_TRUE(opened == (FileIdentity{1, 2, 100, 1000, 1000, 7}));  // links are no part of it
  EXPECT_FALSE(opened == (FileIdentity{1, 2, 100, 1000, 1001, 1}));
}

TEST(ServedFile, StaysIntactWhenRenamedOverAndNotWhenWrittenTo) {
  const testing::ScratchDir dir;
  const std::string path = dir.File("setup.bin");
  testing::WriteBytes(path, std::string(5000, 'x'));
  testing::WriteBytes(dir.File("new.bin"), std::string(6000, 'y'));
  const std::shared_ptr<const ServedFile> old = Open(path);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->Intact());
  // The rename points the path at the other file; the one already open keeps its data, though no
  // name leads to it.
  std::filesystem::rename(dir.File("new.bin"), path);
  EXPECT_TRUE(old->Intact());  // unlinked, it holds its bytes

  // An hour back, so that a write now surely moves the time.
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // Opened after the time was set back, so the identity it takes has the old time for the write to
  // differ from.
  const std::shared_ptr<const ServedFile> current = Open(path);
  ASSERT_TRUE(current);
  // "r+b" writes over the existing bytes; "wb" would empty the file first, and its size would then
  // give the change away.
  std::FILE* writer = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(writer, nullptr);
  std::fputs("zz", writer);  // in place, the size kept
  // Closing flushes the buffer. Until then the two bytes may not have reached the file, and it
  // could still look intact.
  std::fclose(writer);
  EXPECT_FALSE(current->Intact());
}

TEST(ServedFile, EntityTagsFollowContentAndIdOnly) {
  const testing::ScratchDir dir;
  testing::WriteBytes(dir.File("a.bin"), std::string(3000, 'a'));
  testing::WriteBytes(dir.File("copy.bin"), std::string(3000, 'a'));
  // As long as the other two, 3000 bytes, and different in the last byte alone, so a tag made from
  // the size or the first bytes would fail here.
  testing::WriteBytes(dir.File("other.bin"), std::string(2999, 'a') + "b");
  const std::shared_ptr<const ServedFile> a = Open(dir.File("a.bin"));
  const std::shared_ptr<const ServedFile> copy = Open(dir.File("copy.bin"));
  const std::shared_ptr<const ServedFile> other = Open(dir.File("other.bin"));
  ASSERT_TRUE(a && copy && other);
  const std::string tag = Stamp(*a, "R-1")->etag;
  // 32 characters between two double quotes, which are part of an entity tag.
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
  // Ten bytes: one more than a single length digit can tell.
  const stamping::Status bad = file->Stamp("1234567890", &stamped);
  EXPECT_EQ(bad.code(), stamping::ErrorCode::kBadId);
  std::shared_ptr<const ServedFile> missing;
  EXPECT_EQ(ServedFile::Open(dir.File("missing.bin"), &missing).code(),
            stamping::ErrorCode::kCannotOpen);
  // A directory exists and yet can't be served, so it gets an error of its own, distinct from that
  // of a missing file.
  EXPECT_EQ(ServedFile::Open(dir.path().string(), &missing).code(),
            stamping::ErrorCode::kNotRegularFile);
}

}  // namespace
}  // namespace affiliate::serve
