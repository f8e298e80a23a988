// The DLL's version resource, read the way Explorer and installers read it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "affiliate/output/build_settings.h"
#include "affiliate/version.h"
#include "tests/windows/loaded_library.h"

namespace affiliate::testing {
namespace {

// Reads the resource from the DLL file on disk into data_ without loading the library. A failed
// ASSERT in SetUp keeps the test body from running, so the tests can rely on data_ being filled.
class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dll = ProgramDirectory() + "\\affiliate.dll";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource";
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(dll.c_str(), 0, size, data_.data()));
  }

  std::string String(const char* name) {
    char* value = nullptr;
    UINT length = 0;
    // 040904B0 names the string table: language 0409 (US English) and code page 04B0 (1200,
    // Unicode).
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (VerQueryValueA(data_.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ==
        FALSE) {
      // A text instead of a failure here, so that the comparison in the test shows which string is
      // absent.
      return "<missing>";
    }
    // For strings the length includes the terminating zero, which is dropped; the test for 0 keeps
    // the subtraction from wrapping.
    return std::string(value, length > 0 ? length - 1 : 0);
  }

  std::vector<char> data_;
};

TEST_F(VersionResource, NamesTheProductVersionAndBuildSettings) {
  EXPECT_EQ(String("ProductName"), "affiliate");
  EXPECT_EQ(String("FileVersion"), AFFILIATE_VERSION);
  EXPECT_EQ(String("ProductVersion"), AFFILIATE_VERSION);
  EXPECT_EQ(String("OriginalFilename"), "affiliate.dll");
  EXPECT_NE(String("FileDescription"), "<missing>");
  EXPECT_EQ(String("Comments"), std::string("reseller host ") + AFFILIATE_RESELLER_HOST +
                                    ", item code " + AFFILIATE_ITEM_CODE);
}

TEST_F(VersionResource, FixedFileInfoCarriesTheNumericVersion) {
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // "\" selects the fixed block. info points into data_ and is not freed.
  ASSERT_TRUE(VerQueryValueA(data_.data(), "\\", reinterpret_cast<void**>(&info), &length));
  // Major sits in the high word and minor in the low one: 1 and 2 would give 0x00010002. The patch
  // number fills the high word of the second field, whose low word stays 0.
  EXPECT_EQ(info->dwFileVersionMS,
            static_cast<DWORD>((AFFILIATE_VERSION_MAJOR << 16) | AFFILIATE_VERSION_MINOR));
  EXPECT_EQ(info->dwFileVersionLS, static_cast<DWORD>(AFFILIATE_VERSION_PATCH << 16));
  // winver.h spells VFT_DLL with a lower-case suffix.
  const auto dll_file_type = static_cast<DWORD>(VFT_DLL);  // NOLINT(cert-dcl16-c)
  EXPECT_EQ(info->dwFileType, dll_file_type);
}

}  // namespace
}  // namespace affiliate::testing
