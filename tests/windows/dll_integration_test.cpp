// The real affiliate.dll, loaded by a Windows program under Wine, against real
// files: what a setup program sees.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/expected_output.h"
#include "tests/support/test_files.h"
#include "tests/windows/loaded_library.h"

namespace affiliate::testing {
namespace {

// gtest constructs a new fixture for each test, so each one loads the DLL itself and starts with
// an empty directory. The setup file and the two output files share that directory unless a test
// picks another target.
class Dll : public ::testing::Test {
 protected:
  void Call(const std::string& setup, const std::string& target) {
    library_.on_installation()(setup.c_str(), target.c_str());
  }
  std::string Target() const { return dir_.path().string(); }
  // The name is fixed, so a second call replaces the earlier setup file and returns the same path.
  std::string SetupWith(const std::string& id) {
    std::string setup = dir_.File("setup.exe");
    WriteBytes(setup, Stamped("MZ setup program body", id));
    return setup;
  }

  // Declared before dir_, so the library is still loaded while the scratch directory object is
  // destroyed.
  LoadedLibrary library_;
  ScratchDir dir_;
};

// Opening with share mode 0 fails while any other handle to the file is open.
bool OpensExclusively(const std::string& path) {
  // OPEN_EXISTING makes a missing file fail too, so a true result also proves that the file is
  // there.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

TEST_F(Dll, ExportsOnInstallationAsOrdinalOne) {
  // MAKEINTRESOURCEA passes the number 1 in place of a name. The result must be the same address
  // that the lookup by name gave, since a program may import by either.
  FARPROC by_ordinal = GetProcAddress(library_.module(), MAKEINTRESOURCEA(1));
  EXPECT_EQ(reinterpret_cast<void*>(reinterpret_cast<void (*)()>(by_ordinal)),
            reinterpret_cast<void*>(library_.on_installation()));
}

TEST_F(Dll, WritesBothFilesByteForByte) {
  // The ID file holds the raw bytes and the page the encoded ones. For the empty ID the comparison
  // still needs a file: ReadBytes has to return an empty string, not nothing.
  const struct {
    std::string id;
    std::string encoded;
  } cases[] = {
      {"Ab12cd3", "Ab12cd3"},        {"", ""},
      {"123456789", "123456789"},    {"a b'\"<&", "a%20b%27%22%3C%26"},
      {"\x80\xfe\xff", "%80%FE%FF"},
  };
  for (const auto& c : cases) {
    Call(SetupWith(c.id), Target());
    EXPECT_EQ(ReadBytes(dir_.File("registr.aff")), c.id) << "ID " << c.id;
    EXPECT_EQ(ReadBytes(dir_.File("registr.htm")), ExpectedOrderPage(c.encoded)) << "ID " << c.id;
  }
}

TEST_F(Dll, NoStampLeavesEarlierFilesUntouched) {
  const std::string setup = dir_.File("setup.exe");
  // The ending differs from a marker in one letter. Unlike an empty ID, which rewrites both files,
  // a missing stamp must leave them as they were.
  WriteBytes(setup, "MZ setup program body ending in 3bff");
  WriteBytes(dir_.File("registr.aff"), "earlier");
  WriteBytes(dir_.File("registr.htm"), "earlier page");
  Call(setup, Target());
  EXPECT_EQ(ReadBytes(dir_.File("registr.aff")), "earlier");
  EXPECT_EQ(ReadBytes(dir_.File("registr.htm")), "earlier page");
}

TEST_F(Dll, TargetDirWithTrailingBackslash) {
  // With or without the final backslash, the files must land in the same directory.
  Call(SetupWith("trail"), Target() + "\\");
  EXPECT_EQ(ReadBytes(dir_.File("registr.aff")), "trail");
  EXPECT_EQ(ReadBytes(dir_.File("registr.htm")), ExpectedOrderPage("trail"));
}

TEST_F(Dll, SecondCallWithShorterIdLeavesNothingOfTheLongerOne) {
  // Without truncation on the second call the ID file would read "ab3456789".
  Call(SetupWith("123456789"), Target());
  Call(SetupWith("ab"), Target());
  EXPECT_EQ(ReadBytes(dir_.File("registr.aff")), "ab");
  EXPECT_EQ(ReadBytes(dir_.File("registr.htm")), ExpectedOrderPage("ab"));
}

TEST_F(Dll, TwoCallsLeaveTheSameFilesAsOne) {
  const std::string setup = SetupWith("same");
  Call(setup, Target());
  const auto first_page = ReadBytes(dir_.File("registr.htm"));
  Call(setup, Target());
  EXPECT_EQ(ReadBytes(dir_.File("registr.aff")), "same");
  EXPECT_EQ(ReadBytes(dir_.File("registr.htm")), first_page);
}

TEST_F(Dll, LeavesNoHandleOpen) {
  const std::string setup = SetupWith("handle");
  Call(setup, Target());
  EXPECT_TRUE(OpensExclusively(setup));
  EXPECT_TRUE(OpensExclusively(dir_.File("registr.aff")));
  EXPECT_TRUE(OpensExclusively(dir_.File("registr.htm")));

  // An unstamped file takes the path that writes nothing, and the setup file must be closed on
  // that path as well.
  const std::string unstamped = dir_.File("plain.exe");
  WriteBytes(unstamped, "no stamp here");
  Call(unstamped, Target());
  EXPECT_TRUE(OpensExclusively(unstamped));
}

TEST_F(Dll, SetupFileThatCannotBeOpenedWritesNothing) {
  const std::string setup = SetupWith("locked");
  // Share mode 0 makes other opens of the file fail until CloseHandle, so the DLL cannot reach the
  // stamp although a valid one is there.
  HANDLE lock = CreateFileA(setup.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  Call(setup, Target());
  CloseHandle(lock);
  EXPECT_FALSE(Exists(dir_.File("registr.aff")));
  EXPECT_FALSE(Exists(dir_.File("registr.htm")));
}

TEST_F(Dll, MissingTargetDirIsLeftMissing) {
  // The DLL must not create the target directory itself; callers have to provide it.
  const std::string missing = dir_.File("not-there");
  Call(SetupWith("x"), missing);
  EXPECT_FALSE(Exists(missing));
}

TEST_F(Dll, NullArgumentsWriteNothing) {
  const std::string setup = SetupWith("x");
  // Called through the pointer directly because Call takes std::string and cannot pass null. Each
  // argument is null once alone, then both together.
  library_.on_installation()(nullptr, Target().c_str());
  library_.on_installation()(setup.c_str(), nullptr);
  library_.on_installation()(nullptr, nullptr);
  EXPECT_FALSE(Exists(dir_.File("registr.aff")));
}

// Beside the over-long directory lies the one it would be cut to: a copy that
// truncated instead of refusing would write there.
TEST_F(Dll, OverLongTargetDirIsRefusedNotCut) {
  const std::string setup = SetupWith("x");
  const std::string base = Target() + "\\";
  // Padding brings the path to 248 characters however long the scratch path is; "\registr.aff"
  // adds 12 and makes 260. The subtraction is unsigned, so base must stay shorter than 248. One
  // more 'd' gives the 249 characters that have to be refused.
  const std::string longest = base + std::string(248 - base.size(), 'd');
  ASSERT_TRUE(CreateDirectoryA(longest.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((longest + "d").c_str(), nullptr));
  Call(setup, longest + "d");
  EXPECT_FALSE(Exists(longest + "\\registr.aff"));
  EXPECT_FALSE(Exists(longest + "d\\registr.aff"));
  // The longest accepted length must work, which shows that the refusal above came from the length
  // and not from the directories made here.
  Call(setup, longest);
  EXPECT_EQ(ReadBytes(longest + "\\registr.aff"), "x");
}

TEST_F(Dll, OverLongSetupPathIsRefused) {
  const std::string base = Target() + "\\";
  // The stamped file sits at exactly 260 characters and the call asks for 261. A DLL that cut the
  // path would find this file and write the ID "cut".
  const std::string longest = base + std::string(260 - base.size(), 's');
  WriteBytes(longest, Stamped("body", "cut"));
  Call(longest + "s", Target());
  EXPECT_FALSE(Exists(dir_.File("registr.aff")));
}

// "\registr.aff" would be the root of the current drive.
TEST_F(Dll, EmptyTargetDirIsRefusedAndWritesNothing) {
  const std::string setup = SetupWith("root");
  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  // The current directory decides which drive "\registr.aff" falls on and where a bare
  // "registr.aff" would go, so both places can be checked below.
  ASSERT_TRUE(SetCurrentDirectoryA(Target().c_str()));
  const std::string root = Target().substr(0, 3);  // "C:\"
  // Nothing may lie at the root beforehand, or the checks after the call could not tell who wrote
  // it.
  ASSERT_FALSE(Exists(root + "registr.aff"));
  Call(setup, "");
  // Restored at once, because the current directory belongs to the whole process and would
  // otherwise carry over into later tests.
  SetCurrentDirectoryA(previous);
  EXPECT_FALSE(Exists(root + "registr.aff"));
  EXPECT_FALSE(Exists(root + "registr.htm"));
  EXPECT_FALSE(Exists(dir_.File("registr.aff")));
  // Clears up after a failed run, so that the check for an empty root does not stop the next one.
  // EXPECT does not return, so these lines are reached either way.
  DeleteFileA((root + "registr.aff").c_str());
  DeleteFileA((root + "registr.htm").c_str());
}

// A sparse file: its size needs more than 32 bits, its disk space does not.
TEST_F(Dll, FindsTheStampAtTheEndOfASetupFileOver4GiB) {
  const std::string setup = dir_.File("huge.exe");
  HANDLE file = CreateFileA(setup.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  // The result is not checked: if the file cannot be made sparse, its size and contents are meant
  // to be the same, at the cost of disk space.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  const std::string stamp = Stamped("", "huge5G");
  LARGE_INTEGER position;
  // The stamp is 10 bytes (six of ID, the digit, the marker), so it starts at 5368709110 and the
  // file ends at exactly 5 GiB. A size cut to 32 bits would come out as 1 GiB, where there are
  // only zeros.
  position.QuadPart = (5LL << 30) - static_cast<LONGLONG>(stamp.size());
  ASSERT_TRUE(SetFilePointerEx(file, position, nullptr, FILE_BEGIN));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, stamp.data(), static_cast<DWORD>(stamp.size()), &written, nullptr));
  CloseHandle(file);

  Call(setup, Target());
  EXPECT_EQ(ReadBytes(dir_.File("registr.aff")), "huge5G");
}

// The library shares nothing between calls: 8 threads of 100 calls each,
// each thread into its own directory with its own ID, all at once.
TEST_F(Dll, ManyCallsAtOnceEachLeaveTheirOwnFiles) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 100;
  struct Job {
    std::string id, setup, target;
    // Written by the job's own thread alone and read after the join, so it needs no lock or
    // atomic.
    int wrong = 0;
  };
  // Sized in full before any thread starts and not resized later, so the references the threads
  // capture stay valid.
  std::vector<Job> jobs(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    Job& job = jobs[static_cast<size_t>(t)];
    // "thread-0" to "thread-7" are eight characters, within the nine an ID can hold, and encode to
    // themselves, so the same string serves for the expected page.
    job.id = "thread-" + std::to_string(t);
    job.target = dir_.File(job.id);
    CreateDirectoryA(job.target.c_str(), nullptr);
    job.setup = dir_.File(job.id + ".exe");
    WriteBytes(job.setup, Stamped("setup body", job.id));
  }
  OnInstallationFunction on_installation = library_.on_installation();
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (Job& job : jobs) {
    threads.emplace_back([&job, on_installation] {
      const std::string page = ExpectedOrderPage(job.id);
      for (int call = 0; call < kCallsPerThread; ++call) {
        on_installation(job.setup.c_str(), job.target.c_str());
        // Checked after each call, not just at the end, so a passing mix-up between threads is
        // counted too.
        if (ReadBytes(job.target + "\\registr.aff") != job.id ||
            ReadBytes(job.target + "\\registr.htm") != page) {
          ++job.wrong;
        }
      }
    });
  }
  // All threads must be joined before the counts are read and before the fixture unloads the DLL.
  for (std::thread& thread : threads) thread.join();
  for (const Job& job : jobs) EXPECT_EQ(job.wrong, 0) << job.id;
}

#ifndef _WIN64
// Calls `function(first, second)` as cdecl and returns by how much the stack
// pointer moved: 0 when the callee left the arguments for the caller to pop.
extern "C" int EspDeltaOfCdeclCall(OnInstallationFunction function, const char* first,
                                   const char* second);
// After the prologue, 8(%ebp) is the function and 12 and 16(%ebp) its arguments, pushed right to
// left. esi keeps the stack pointer from before the pushes. A cdecl callee leaves the 8 bytes,
// addl removes them and the difference is 0; a callee that popped them itself would give 8.
// Restoring esp from esi lets the pops and ret work even then. The leading underscore is how
// 32-bit Windows decorates C names.
asm(".globl _EspDeltaOfCdeclCall\n"
    "_EspDeltaOfCdeclCall:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  movl %esp, %esi\n"  // esi survives the call: callee-saved
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  addl $8, %esp\n"
    "  movl %esp, %eax\n"
    "  subl %esi, %eax\n"
    "  movl %esi, %esp\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

// A compiled caller with a frame pointer could hide a wrong convention, hence the measured call.
// The ID file shows that the arguments arrived as well.
TEST_F(Dll, LeavesTheCallersStackBalancedAsCdecl) {
  const std::string setup = SetupWith("stack");
  const std::string target = Target();
  EXPECT_EQ(EspDeltaOfCdeclCall(library_.on_installation(), setup.c_str(), target.c_str()), 0);
  EXPECT_EQ(ReadBytes(dir_.File("registr.aff")), "stack");
}
#endif

}  // namespace
}  // namespace affiliate::testing
