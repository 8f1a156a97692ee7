// The thread that reads and writes the contract store file, over the sample store's items.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/store/ContractDataThread.h"
#include "core/store/ObjStream.h"
#include "platform/Event.h"
#include "platform/Files.h"
#include "support/StoreSamples.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Fixture whose latches and flags are passed by reference into each TContractStore, so a test
// reads what the thread did from them once the latch it waits on is set.
class ContractDataThreadTest : public ::testing::Test {
 protected:
  // Builds a store over the given list and the fixture's shared state. With no record callback
  // given, one that counts into recorded_ is used, so tests can count how often the thread calls
  // it.
  TContractStore Store(TIndexList& list, std::function<void()> record = {}) {
    if (!record) record = [this] { ++recorded_; };
    return {list,         dir_.Path(),  read_, saved_, reading_, storeLoaded_,
            writeFailed_, std::move(record)};
  }
  std::string FilePath() const { return dir_.File(kContractStoreFileName); }

  TTempDir dir_;
  TTestItemList contracts_{"Contract Dates"};
  // Both latches start set, meaning no read or save is under way; tests reset read_ to stand for a
  // read in progress.
  TLatch read_{true};
  TLatch saved_{true};
  std::atomic<bool> reading_{false};
  // Starts true; the read tests check whether the thread leaves it set or clears it.
  std::atomic<bool> storeLoaded_{true};
  std::atomic<bool> writeFailed_{false};
  int recorded_ = 0;  // written by the thread before it sets the latch
};

TEST_F(ContractDataThreadTest, WritesEveryContractThenReadsThemBack) {
  AddAll(contracts_, SampleItems());
  {
    // The writer lives only in this block, so it is gone before the directory and the file are
    // inspected.
    TContractDataThread writer(Store(contracts_), TContractDataThread::cdaWrite);
    writer.Start();
    ASSERT_TRUE(saved_.WaitFor(10s));
  }
  EXPECT_EQ(dir_.Files(), std::vector<std::string>{kContractStoreFileName});
  const TSampleStore sample = MakeSampleStore();
  // The file must equal the sample store's bytes up to the end of its last item.
  EXPECT_EQ(ReadFileText(FilePath()), sample.Bytes.substr(0, sample.ItemEnds.back()));

  TTestItemList loaded("Contract Dates");
  // The list to read into starts with one item and must end up holding exactly the sample items.
  AddAll(loaded, FirstItems(1));
  // Cleared so that the read has to set it back to true.
  storeLoaded_ = false;
  TContractDataThread reader(Store(loaded), TContractDataThread::cdaRead);
  reader.Start();
  ASSERT_TRUE(read_.WaitFor(10s));
  EXPECT_FALSE(reading_);
  EXPECT_TRUE(storeLoaded_);
  // The record callback runs once for the whole read, not once per item.
  EXPECT_EQ(recorded_, 1);
  ExpectItems(loaded, SampleItems(), "read back");
}

// With no file the latch is still released, nothing is loaded, record never runs and storeLoaded_
// stays true.
TEST_F(ContractDataThreadTest, MissingFileReleasesWaitersAndLoadsNothing) {
  TContractDataThread reader(Store(contracts_), TContractDataThread::cdaRead);
  reader.Start();
  ASSERT_TRUE(read_.WaitFor(10s));
  EXPECT_EQ(contracts_.Count(), 0);
  EXPECT_EQ(recorded_, 0);
  EXPECT_TRUE(storeLoaded_);
}

TEST_F(ContractDataThreadTest, FileOfAnotherBuildIsDeletedAndTheStoreMarkedNotLoaded) {
  std::string other = MakeSampleStore().Bytes;
  // The header now differs from StoreHeaderText() in its last character, so the reader must refuse
  // the file.
  other[StoreHeaderText().size() - 1] = '8';
  WriteFileText(FilePath(), other);
  TContractDataThread reader(Store(contracts_), TContractDataThread::cdaRead);
  reader.Start();
  ASSERT_TRUE(read_.WaitFor(10s));
  EXPECT_FALSE(FileExists(FilePath()));
  EXPECT_FALSE(storeLoaded_);
  EXPECT_EQ(contracts_.Count(), 0);
}

TEST_F(ContractDataThreadTest, FailedReadKeepsWhatPrecedesTheDamageAndReleasesEveryWaiter) {
  const TSampleStore sample = MakeSampleStore();
  // The file ends 3 bytes short of the third item's end, so the first two items are whole and the
  // third is cut.
  WriteFileText(FilePath(), sample.Bytes.substr(0, sample.ItemEnds[2] - 3));
  TEvent go(true);
  // The record callback blocks on go, holding the thread in the middle of the read while the
  // waiters queue on read_.
  TContractDataThread reader(Store(contracts_, [&go] { go.Wait(); }), TContractDataThread::cdaRead);
  reader.Start();  // the latch is re-armed before Start returns
  // Seen as true because the thread is parked inside the callback.
  EXPECT_TRUE(reading_);
  std::vector<std::thread> waiters;
  std::atomic<int> released{0};
  // Three threads wait on the same latch, and each must be released when the failed read finishes.
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (read_.WaitFor(10s)) ++released;
    });
  go.SetEvent();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(released, 3);
  EXPECT_TRUE(read_.IsSet());
  EXPECT_FALSE(reading_);
  EXPECT_FALSE(storeLoaded_);  // the next logon asks for everything
  ExpectItems(contracts_, FirstItems(2), "damaged");
  // Unlike the file of another build, a damaged file is left in place.
  EXPECT_TRUE(FileExists(FilePath()));
}

TEST_F(ContractDataThreadTest, WriterWaitsForTheReader) {
  AddAll(contracts_, FirstItems(2));
  // With read_ reset the writer must not touch the file until the latch is set again.
  read_.Reset();  // a read in progress
  TContractDataThread writer(Store(contracts_), TContractDataThread::cdaWrite);
  writer.Start();
  // A short wait that has to time out while the read latch is still closed.
  EXPECT_FALSE(saved_.WaitFor(100ms));
  EXPECT_FALSE(FileExists(FilePath()));
  read_.Set();
  ASSERT_TRUE(saved_.WaitFor(10s));
  EXPECT_TRUE(FileExists(FilePath()));
}

TEST_F(ContractDataThreadTest, StoppedWriterWritesNothingAndReleasesWaiters) {
  AddAll(contracts_, FirstItems(2));
  read_.Reset();
  TContractDataThread writer(Store(contracts_), TContractDataThread::cdaWrite);
  writer.Start();
  // Stopping the writer while it waits on read_ still has to set saved_, and no file may appear.
  writer.Stop();
  EXPECT_TRUE(saved_.IsSet());
  EXPECT_FALSE(FileExists(FilePath()));
}

}  // namespace
}  // namespace vorn
