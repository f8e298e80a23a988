// When a changed product file is opened again: at once when its writer is
// done, after the settling time otherwise, once per version.
#include "tools/affiliate-serve/catalog/file_change.h"

#include <gtest/gtest.h>

namespace affiliate::serve {
namespace {

using Next = FileChange::Next;
using Clock = FileChange::Clock;

// The four identities differ from one another. kWritten and kRewritten share their first two
// numbers with kServed, while kRenamedIn has another second number and the same third and fourth.
const FileIdentity kServed{1, 10, 100, 1000, 1000, 1};
const FileIdentity kWritten{1, 10, 200, 2000, 2000, 1};
const FileIdentity kRewritten{1, 10, 300, 3000, 3000, 1};
const FileIdentity kRenamedIn{1, 11, 100, 1000, 1500, 1};

TEST(FileChange, ServesOnWhileThePathNamesTheServedFileOrNothing) {
  FileChange change(kServed);
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(change.Look(kServed, false, now), Next::kNothing);
  EXPECT_EQ(change.Look(std::nullopt, true, now), Next::kNothing);  // removed
  // Neither a finished writer nor a long wait causes a load while the identity is the served one.
  EXPECT_EQ(change.Look(kServed, true, now + std::chrono::hours(1)), Next::kNothing);
}

TEST(FileChange, LoadsAtOnceWhenTheWriterIsDoneAndOnceSettledOtherwise) {
  // Look is given the time as an argument, so the test steps through the settling without
  // sleeping.
  const Clock::time_point start = Clock::now();
  FileChange renamed(kServed);
  EXPECT_EQ(renamed.Look(kRenamedIn, true, start), Next::kLoad);

  FileChange written(kServed);
  EXPECT_EQ(written.Look(kWritten, false, start), Next::kWait);
  EXPECT_EQ(written.settled_at(), start + FileChange::kSettleTime);
  const Clock::time_point almost = start + FileChange::kSettleTime - std::chrono::milliseconds(1);
  EXPECT_EQ(written.Look(kWritten, false, almost), Next::kWait);
  // Written again just before it settled: the settling starts over.
  EXPECT_EQ(written.Look(kRewritten, false, almost), Next::kWait);
  // Only 1 ms has passed since kRewritten was first seen, so the first version's deadline no
  // longer counts. The load comes a full kSettleTime after almost.
  EXPECT_EQ(written.Look(kRewritten, false, start + FileChange::kSettleTime), Next::kWait);
  EXPECT_EQ(written.Look(kRewritten, false, almost + FileChange::kSettleTime), Next::kLoad);
}

TEST(FileChange, LoadsOnceAtATimeAndAFailedVersionNotAgain) {
  const Clock::time_point start = Clock::now();
  FileChange change(kServed);
  ASSERT_EQ(change.Look(kWritten, true, start), Next::kLoad);
  change.LoadStarted();
  // While a load is running, even a finished writer has to wait.
  EXPECT_EQ(change.Look(kWritten, true, start), Next::kWait);
  // An empty result means the load failed. That version is remembered, so an hour later it is
  // still not tried again.
  change.LoadEnded(std::nullopt);
  EXPECT_EQ(change.Look(kWritten, true, start + std::chrono::hours(1)), Next::kNothing);
  // Changed once more: tried again.
  EXPECT_EQ(change.Look(kRewritten, true, start), Next::kLoad);
  change.LoadStarted();
  // A load that succeeds hands in the identity it opened, which becomes the served one; seeing it
  // again then calls for nothing.
  change.LoadEnded(kRewritten);
  EXPECT_EQ(change.served(), kRewritten);
  EXPECT_EQ(change.Look(kRewritten, true, start), Next::kNothing);
}

}  // namespace
}  // namespace affiliate::serve
