/*
 * Checks the platform layer against its contracts: events that reset themselves or stay set, the
 * coarse local clock, a spin lock under contention, threads that can be stopped from outside or
 * from within, file helpers, module paths, and the parsing of a memory report. Each test builds
 * what it needs and shares no state with the others. TempFolder gives a file test a fresh
 * directory under /tmp that is removed with everything in it when the folder goes out of scope.
 * The memory cases run the parser on fixed text, and the real host's reading is checked only for
 * sane bounds.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Files.h"
#include "platform/Locks.h"
#include "platform/MemoryStatus.h"
#include "platform/Module.h"
#include "platform/Thread.h"
#include "support/TimeZone.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// An event made with false resets itself: the first wait takes the signal and a second wait times
// out. One made with true stays set through any number of waits until ResetEvent clears it.
TEST(EventTest, AutoResetWakesOneWaitThenClears) {
  TEvent automatic(false);
  automatic.SetEvent();
  EXPECT_TRUE(automatic.WaitFor(0ms));
  EXPECT_FALSE(automatic.WaitFor(1ms));

  TEvent manual(true);
  manual.SetEvent();
  EXPECT_TRUE(manual.WaitFor(0ms));
  EXPECT_TRUE(manual.WaitFor(0ms));
  manual.ResetEvent();
  EXPECT_FALSE(manual.IsSet());
}

// The coarse reading keeps its local offset for a second: once a new second has begun in a
// zone, it reads what the precise one reads, to the coarse clock's resolution.
TEST(ClockTest, TheCoarseLocalTimeIsTheLocalTime) {
  TScopedTimeZone zone("Asia/Kolkata");  // +05:30, far from UTC
  IClock& clock = Clock();
  const double first = std::floor(clock.NowLocalCoarse() * kSecondsPerDay);
  // Busy-waits instead of sleeping, so that the reads below happen right after the second
  // boundary; this spins for at most about a second.
  while (std::floor(clock.NowLocalCoarse() * kSecondsPerDay) == first) {
  }
  const TDateTime before = clock.NowLocal();
  const TDateTime coarse = clock.NowLocalCoarse();
  const TDateTime after = clock.NowLocal();
  // 50 milliseconds as a fraction of a day, since TDateTime counts days; the coarse reading must
  // fall between the two precise ones, widened by that much.
  const double toleranceDays = 0.05 / kSecondsPerDay;
  EXPECT_GE(coarse, before - toleranceDays);
  EXPECT_LE(coarse, after + toleranceDays);
}

// Threads adding to a plain counter under the lock lose no addition (and, under the thread
// sanitizer, race on nothing).
TEST(SpinLockTest, OneHolderAtATime) {
  constexpr int kThreads = 4;
  constexpr int kAdds = 20000;
  TSpinLock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) {
        std::lock_guard guard(lock);
        ++counter;
      }
    });
  for (auto& thread : threads)
    thread.join();
  // 4 threads × 20000 adds = 80000; long{} makes the product a long, the type of the counter.
  EXPECT_EQ(counter, long{kThreads} * kAdds);
  // After the joins the lock must be free. The second try_lock fails even on the thread that holds
  // it, so the lock is not reentrant.
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

TEST(StoppableThreadTest, StopWakesASleepingThreadAndJoins) {
  TStoppableThread thread;
  std::atomic<bool> ended{false};
  // The loop ends only when SleepUntil returns false; with an hour's deadline, only Stop can end
  // it within the test.
  thread.Start([&](TThreadControl& control) {
    while (control.SleepUntil(std::chrono::steady_clock::now() + 1h)) {
    }
    ended = true;
  });
  // Stop has to wake the sleep and join before it returns, so ended is already true here and the
  // thread no longer runs.
  thread.Stop();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(thread.IsRunning());
}

TEST(StoppableThreadTest, StopOnItselfHandsTheThreadOverToBeJoinedLater) {
  auto thread = std::make_unique<TStoppableThread>();
  std::atomic<bool> stopped{false};
  TEvent go(true);
  thread->Start([&](TThreadControl& control) {
    go.Wait();
    thread.reset();  // the owner goes away from the thread itself: no self-join
    // The control handed to the body stays usable after its owner is gone, and it reports the
    // thread as terminated.
    stopped = control.Terminated();
  });
  go.SetEvent();
  // Waits until the body has read Terminated, so the thread has passed the reset before the join
  // below.
  while (!stopped)
    std::this_thread::yield();
  JoinStoppedThreads();  // returns once the thread has ended
  EXPECT_TRUE(stopped);
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp rewrites the six X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/vornplatformXXXXXX";
    path_ = std::string(::mkdtemp(pattern)) + "/";
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }
  void Create(const std::string& name, const std::string& text) const {
    // Each call writes text into a new file of that name, replacing any file already there.
    std::ofstream(path_ + name) << text;
  }

 private:
  std::string path_;
};

TEST(FilesTest, RenameNeverReplacesAnExistingFile) {
  TempFolder folder;
  folder.Create("a.Log", "new");
  folder.Create("a.Bak1", "old");
  // The rename fails while the target exists, and the source is left where it was.
  EXPECT_FALSE(RenameFileNoReplace(folder.Path() + "a.Log", folder.Path() + "a.Bak1"));
  EXPECT_TRUE(FileExists(folder.Path() + "a.Log"));
  EXPECT_TRUE(DeleteFile(folder.Path() + "a.Bak1"));
  // Once the target is deleted, the same rename succeeds and moves the file.
  EXPECT_TRUE(RenameFileNoReplace(folder.Path() + "a.Log", folder.Path() + "a.Bak1"));
  EXPECT_FALSE(FileExists(folder.Path() + "a.Log"));
}

TEST(FilesTest, FindFilesMatchesWithoutRegardToCase) {
  TempFolder folder;
  for (const char* name : {"VornDLLTrace_1.Log", "vorndlltrace_2.LOG", "Other.Log", "x.Bak1"})
    folder.Create(name, "");
  // The name pattern matches both case spellings of the trace files, but not Other.Log or x.Bak1.
  // The results are sorted because their order is not fixed.
  auto found = FindFiles(folder.Path(), "VORNDLLTRACE*.Log");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"VornDLLTrace_1.Log", "vorndlltrace_2.LOG"}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(FindFiles(folder.Path() + "missing/", "*").empty());
}

TEST(ModuleTest, NamesAreAbsolutePaths) {
  EXPECT_EQ(HostProgramFileName().front(), '/');
  EXPECT_EQ(LibraryFileName().front(), '/');
  EXPECT_NE(LibraryBaseAddress(), 0u);
  // The folder part keeps its trailing slash; a bare file name has no folder part.
  EXPECT_EQ(ExtractFilePath("/a/b/c.so"), "/a/b/");
  EXPECT_EQ(ExtractFilePath("c.so"), "");
}

// The page cache counts as available: a host whose cache fills its memory is not short of it.
TEST(MemoryStatusTest, AvailableMemoryAndFreeSwapOverMemoryAndSwap) {
  // The report gives sizes in kB; the parsed status holds bytes.
  constexpr std::uint64_t kB = 1024;
  const struct {
    const char* name;
    const char* text;
    std::uint64_t total, available;  // in kB
  } cases[] = {
      {"page cache fills memory",
       "MemTotal:       16000000 kB\nMemFree:          200000 kB\nMemAvailable:   12000000 kB\n"
       "Buffers:          100000 kB\nCached:         11000000 kB\nSwapCached:            0 kB\n"
       "SwapTotal:       4000000 kB\nSwapFree:        3000000 kB\n",
       20000000, 15000000},
      {"no swap", "MemTotal: 1000 kB\nMemAvailable: 40 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n", 1000,
       40},
      {"swap lines missing, no final line end", "MemAvailable: 40 kB\nMemTotal: 1000 kB", 1000, 40},
      {"no MemAvailable", "MemTotal: 1000 kB\nMemFree: 40 kB\nSwapTotal: 10 kB\n", 0, 0},
      {"unreadable number", "MemTotal: lots kB\nMemAvailable: 40 kB\n", 0, 0},
      {"empty", "", 0, 0},
  };
  // The total is MemTotal plus SwapTotal, and the available figure is MemAvailable plus SwapFree.
  // In the first case that is 16000000 + 4000000 = 20000000 kB and 12000000 + 3000000 = 15000000
  // kB. Missing swap lines count as zero and the order of lines does not matter. A missing
  // MemAvailable, an unreadable number or empty text gives zeros.
  for (const auto& c : cases) {
    const TMemoryStatus status = ParseMemInfo(c.text);
    EXPECT_EQ(status.totalPageFile, c.total * kB) << c.name;
    EXPECT_EQ(status.availablePageFile, c.available * kB) << c.name;
  }

  // Reads the real host, so only bounds are checked: some total, and available never above it.
  const TMemoryStatus host = GetMemoryStatus();
  EXPECT_GT(host.totalPageFile, 0u);
  EXPECT_LE(host.availablePageFile, host.totalPageFile);
}

}  // namespace
}  // namespace vorn
