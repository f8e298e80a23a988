// A reload's catalog: the versions of unchanged files are shared, and a
// path renamed over is opened again, never served from its old version.
#include "tools/affiliate-serve/catalog/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/test_files.h"

namespace affiliate::serve {
namespace {

// Loads catalogs from scratch files, once with no previous catalog and once with the earlier one
// passed in, then compares the ServedFile pointers the two hold. Load reports a failed load with
// EXPECT_TRUE and still returns, possibly with a null catalog, so its callers assert on the result
// before they use it. The refusal test calls LoadCatalog directly, because Load would count the
// refusal as a test failure.
std::shared_ptr<const Catalog> Load(const Config& config, const Catalog* previous) {
  std::shared_ptr<const Catalog> catalog;
  std::string error;
  EXPECT_TRUE(LoadCatalog(config, previous, &catalog, &error)) << error;
  return catalog;
}

TEST(Catalog, AReloadSharesUnchangedFilesAndOpensThoseRenamedOver) {
  const testing::ScratchDir dir;
  testing::WriteBytes(dir.File("kept.bin"), std::string(4000, 'k'));
  testing::WriteBytes(dir.File("replaced.bin"), std::string(4000, 'o'));
  Config config;
  config.products = {{"kept", dir.File("kept.bin"), {}},
                     {"replaced", dir.File("replaced.bin"), {}}};
  const std::shared_ptr<const Catalog> first = Load(config, nullptr);
  ASSERT_TRUE(first);

  // The same size, the same time: only the identity tells the new file.
  testing::WriteBytes(dir.File("new.bin"), std::string(4000, 'n'));
  // The time has to be copied before the rename, while replaced.bin still names the old file.
  std::filesystem::last_write_time(dir.File("new.bin"),
                                   std::filesystem::last_write_time(dir.File("replaced.bin")));
  std::filesystem::rename(dir.File("new.bin"), dir.File("replaced.bin"));
  const std::shared_ptr<const Catalog> second = Load(config, first.get());
  ASSERT_TRUE(second);
  // Shared pointers compare by address, so this holds only if the second catalog took over the
  // very object the first one has.
  EXPECT_EQ(second->Find("kept")->file, first->Find("kept")->file);
  const std::shared_ptr<const ServedFile>& reopened = second->Find("replaced")->file;
  EXPECT_NE(reopened, first->Find("replaced")->file);
  FileIdentity at_path;
  ASSERT_TRUE(IdentityAt(dir.File("replaced.bin"), &at_path).ok());
  EXPECT_EQ(reopened->identity(), at_path);
  char first_byte = 0;
  // The content settles it: an 'o' here would mean the old file is still being read.
  ASSERT_TRUE(reopened->Read(0, &first_byte, 1).ok());
  EXPECT_EQ(first_byte, 'n');
}

TEST(Catalog, RefusesAnEmptyFileSayingSo) {
  const testing::ScratchDir dir;
  testing::WriteBytes(dir.File("empty.bin"), "");
  Config config;
  config.products = {{"setup", dir.File("empty.bin"), {}}};
  std::shared_ptr<const Catalog> catalog;
  std::string error;
  EXPECT_FALSE(LoadCatalog(config, nullptr, &catalog, &error));
  EXPECT_NE(error.find("product \"setup\": " + dir.File("empty.bin") + " is empty (0 bytes)"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace affiliate::serve
