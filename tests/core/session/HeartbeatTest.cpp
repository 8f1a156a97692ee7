/*
 * Tests THeartbeat's once-a-second tick against a fake host that records each posted event as
 * text, either "id payload" or "id old>new". Each test sets host state (logon, download, reset
 * request, watch lists, memory figures, bandwidth period), calls Tick to move the fake clock a
 * second and run one beat, then checks the events, subscriptions sent, link calls and bandwidth
 * reports. beat_ lives for the whole test, while some tests swap in a fresh host_ between cases.
 * The last two tests check TBandwidthMonitor's rounding and period clamping on their own.
 */
#include "core/session/Heartbeat.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/events/Callbacks.h"
#include "core/refdata/ContractItem.h"
#include "core/session/ClassAPI.h"
#include "core/trading/OrderWatch.h"
#include "platform/Thread.h"
#include "support/CallbackRecorder.h"
#include "support/FakeClock.h"
#include "support/OrderFixture.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// Link double that keeps each address IP set on it and counts timer calls; with throwOnTimer set
// it throws after counting, so a test can end a tick partway.
class TFakeLink : public IHeartbeatLink {
 public:
  void SetAddress(const TAddressItem& address) override { addresses.push_back(address.IP); }
  void ProcessTimer() override {
    ++timerCalls;
    if (throwOnTimer) throw std::runtime_error("socket gone");
  }
  std::vector<std::string> addresses;
  int timerCalls = 0;
  bool throwOnTimer = false;
};

// Always reports connected and logs each subscription as "code text", so a test can compare the
// exact lines the heartbeat sent, such as "202 EX\COM\MAR24".
class TCountingSender : public ISubscriptionSender {
 public:
  bool Connected() override { return true; }
  bool SendPriceSubscription(int code, const TContractKey& contract) override {
    sent.push_back(std::to_string(code) + " " + contract.Text());
    return true;
  }
  bool SendMarketSubscription(int code, const TContractKey& commodity) override {
    sent.push_back(std::to_string(code) + " " + commodity.Text());
    return true;
  }
  bool SendBroadcastSubscription(int code, std::string_view exchange) override {
    sent.push_back(std::to_string(code) + " " + std::string(exchange));
    return true;
  }
  void SendHandshake() override {}
  std::vector<std::string> sent;
};

// The API object as the tick sees it, with every event recorded as text.
class TFakeHost : public IHeartbeatHost {
 public:
  // The host link gets two addresses and the price feed only one, so an index of 1 is valid for
  // the first and past the end for the second.
  TFakeHost() {
    links[psHost] = std::make_unique<TFakeLink>();
    links[psPriceFeed] = std::make_unique<TFakeLink>();
    addresses[psHost] = {{"h0", "1"}, {"h1", "2"}};
    addresses[psPriceFeed] = {{"p0", "3"}};
  }

  bool ResetLinksRequested() override { return resetLinks; }
  bool LoggedOn() override { return loggedOn; }
  bool DownloadInProgress() override { return downloading; }
  // std::exchange empties the slot and returns whether a link was there, so a second free of the
  // same kind returns false.
  bool FreeLink(TLinkKind kind) override {
    return static_cast<bool>(std::exchange(links[kind], {}));
  }
  std::shared_ptr<IHeartbeatLink> Link(TLinkKind kind) override { return links[kind]; }
  std::vector<TAddressItem> Addresses(TLinkKind kind) override { return addresses[kind]; }
  // Returned by reference, so the heartbeat can write a corrected index back; the stale-index test
  // expects 4 to become 0.
  std::atomic<std::int32_t>& AddressIndex(TLinkKind kind) override { return indices[kind]; }
  TSubscriptions* Subscriptions() override { return &book; }
  ISubscriptionSender& SubscriptionSender() override { return sender; }
  std::shared_ptr<TContractItem> FindContract(const TContractKey& key) override {
    const auto it = contracts.find(key.Text());
    return it == contracts.end() ? nullptr : it->second;
  }
  std::vector<std::string> CountDownWatchList(TWatchList list) override {
    // Ticks the matching list and returns the ids whose countdown ran out; the amending list is
    // kept apart because it holds requests, not orders.
    return list == TWatchList::Amending ? amending.Tick() : WatchList(list).Tick();
  }
  std::int32_t MemoryWarningThreshold() override { return threshold; }
  TMemoryStatus MemoryStatus() override { return memory; }
  std::int32_t BandwidthPeriod() override { return period; }
  TBandwidthMonitor& Bandwidth() override { return bandwidth; }
  void SendBandwidthReport(const TBandwidthReport& report) override { reports.push_back(report); }

  void PostLinkState(std::int32_t id, std::uint8_t oldState, std::uint8_t newState) override {
    // Each Post method hands the event to the base class when record is false; otherwise it
    // appends text, e.g. "1 3>4" for link 1 going from state 3 to 4.
    if (!record) return IHeartbeatHost::PostLinkState(id, oldState, newState);
    events.push_back(std::to_string(id) + " " + std::to_string(oldState) + ">" +
                     std::to_string(newState));
  }
  void PostPrice(const TContractKey& contract) override {
    if (!record) return IHeartbeatHost::PostPrice(contract);
    events.push_back("8 " + contract.Text());
  }
  void PostWatchFailure(TWatchList list, std::string_view orderID) override {
    if (!record) return IHeartbeatHost::PostWatchFailure(list, orderID);
    // Indexed by the TWatchList value, so the table follows the enum order: PendingCancel 15, Sent
    // 28, Queued 29, Amending 25, the same ids the application test expects.
    static constexpr std::array<int, 4> kIds = {15, 28, 29, 25};
    events.push_back(std::to_string(kIds[static_cast<std::size_t>(list)]) + " " +
                     std::string(orderID));
  }
  void PostMemoryWarning() override {
    if (!record) return IHeartbeatHost::PostMemoryWarning();
    events.push_back("18");
  }

  // Puts an order (or for the amending list a request) on the list with that countdown.
  void Watch(TWatchList list, const std::string& id, std::int32_t countdown) {
    if (list == TWatchList::Amending) {
      amending.AddRequest({id, TAmendAction::Cancel, {}, {}, countdown});
      return;
    }
    // All three timeout fields get the same countdown, so the order counts down whichever field
    // its list reads.
    auto order = MakeOrderState(id, osSent);
    order->CancelTimeOut = countdown;
    order->SentTimeOut = countdown;
    order->QueuedTimeOut = countdown;
    WatchList(list).Add(order);
  }
  std::size_t Watched(TWatchList list) {
    return list == TWatchList::Amending ? amending.Count() : WatchList(list).Count();
  }
  TOrderWatchList& WatchList(TWatchList list) {
    return list == TWatchList::PendingCancel ? cancelWatch
           : list == TWatchList::Sent        ? sentWatch
                                             : queuedWatch;
  }

  std::vector<std::string> TakeEvents() { return std::exchange(events, {}); }
  TFakeLink& FakeLink(TLinkKind kind) { return static_cast<TFakeLink&>(*links[kind]); }

  bool record = true;  // false: the events go to the application
  bool resetLinks = false;
  bool loggedOn = true;
  bool downloading = false;
  // These arrays have two slots and are indexed by link kind, so only psHost and psPriceFeed can
  // be used.
  std::array<std::shared_ptr<IHeartbeatLink>, 2> links;
  std::array<std::vector<TAddressItem>, 2> addresses;
  std::array<std::atomic<std::int32_t>, 2> indices{};
  TSubscriptions book;
  TCountingSender sender;
  std::map<std::string, std::shared_ptr<TContractItem>> contracts;
  TOrderWatchList cancelWatch{&TOrderFields::CancelTimeOut};
  TOrderWatchList sentWatch{&TOrderFields::SentTimeOut};
  TOrderWatchList queuedWatch{&TOrderFields::QueuedTimeOut};
  TAmendingOrdersList amending;
  // With the default 50 % load this threshold never triggers; tests lower it or raise the load.
  std::int32_t threshold = 95;
  TMemoryStatus memory{100, 50};  // 50 % load
  std::int32_t period = 0;
  TBandwidthMonitor bandwidth;
  std::vector<TBandwidthReport> reports;
  std::vector<std::string> events;
};

class HeartbeatTest : public ::testing::Test {
 protected:
  // The clock goes in before the heartbeat and the bandwidth monitor read it.
  HeartbeatTest() : install_(clock_), host_(std::make_unique<TFakeHost>()) {}

  // One tick a second, as the timer runs it.
  void Tick() {
    // The clock moves before the beat so every tick sees one more second, which the per-minute and
    // per-period tests depend on.
    clock_.AdvanceMs(1000);
    beat_.Tick(*host_);
  }

  TFakeClock clock_{45000.0, 1'000'000};
  TClockInstaller install_;
  std::unique_ptr<TFakeHost> host_;
  THeartbeat beat_;
};

// delay 0 fires on the first tick, like delay 1; e.g. with delay 3, 101 fires at tick 3 and 102 at
// tick 4, and the two extra ticks show neither fires again.
TEST_F(HeartbeatTest, EachCountdownFiresItsEventOnceAtItsTick) {
  struct TCase {
    TWatchList list;
    int eventId;
  };
  const TCase lists[] = {{TWatchList::PendingCancel, 15},
                         {TWatchList::Sent, 28},
                         {TWatchList::Queued, 29},
                         {TWatchList::Amending, 25}};
  for (const TCase& c : lists) {
    for (const int delay : {0, 1, 3}) {
      SCOPED_TRACE("event " + std::to_string(c.eventId) + " delay " + std::to_string(delay));
      // A fresh host per case keeps earlier lists and events out, while beat_ carries on.
      host_ = std::make_unique<TFakeHost>();
      host_->Watch(c.list, "101", delay);
      host_->Watch(c.list, "102", delay + 1);
      const int firesAt = delay < 1 ? 1 : delay;
      for (int tick = 1; tick <= firesAt + 2; ++tick) {
        Tick();
        // The list is walked from its last entry.
        std::vector<std::string> expected;
        if (tick == delay + 1) expected.push_back(std::to_string(c.eventId) + " 102");
        if (tick == firesAt) expected.push_back(std::to_string(c.eventId) + " 101");
        EXPECT_EQ(host_->TakeEvents(), expected) << "tick " << tick;
      }
      EXPECT_EQ(host_->Watched(c.list), 0u);
    }
  }
}

// Logged off, then logged on but downloading: neither subscriptions nor watch events may go out,
// and the watched order must stay listed.
TEST_F(HeartbeatTest, PriceWorkWaitsForLogonAndTheEndOfTheDownload) {
  host_->book.SubscribePrice({"EX", "COM", "MAR24"});
  host_->Watch(TWatchList::Sent, "101", 0);
  for (const auto& [loggedOn, downloading] : {std::pair{false, false}, std::pair{true, true}}) {
    host_->loggedOn = loggedOn;
    host_->downloading = downloading;
    Tick();
    EXPECT_TRUE(host_->sender.sent.empty());
    EXPECT_TRUE(host_->TakeEvents().empty());
    EXPECT_EQ(host_->Watched(TWatchList::Sent), 1u);
  }
  // The links run all the same.
  EXPECT_EQ(host_->FakeLink(psHost).timerCalls, 2);

  // Once both conditions clear, the queued price subscription and the watch event both go out on
  // the same tick.
  host_->downloading = false;
  Tick();
  EXPECT_EQ(host_->sender.sent, (std::vector<std::string>{"202 EX\\COM\\MAR24"}));
  EXPECT_EQ(host_->TakeEvents(), (std::vector<std::string>{"28 101"}));
}

// Index 1 picks "h1"; index 4 on the one-entry price list must fall back to "p0" and be stored as
// 0.
TEST_F(HeartbeatTest, LinksRunWithTheCurrentAddressAndAStaleIndexStartsAgain) {
  host_->indices[psHost] = 1;
  host_->indices[psPriceFeed] = 4;  // past the end of a one-entry list
  Tick();
  EXPECT_EQ(host_->FakeLink(psHost).addresses, (std::vector<std::string>{"h1"}));
  EXPECT_EQ(host_->FakeLink(psPriceFeed).addresses, (std::vector<std::string>{"p0"}));
  EXPECT_EQ(host_->indices[psPriceFeed].load(), 0);

  // With no addresses the price link gets no timer call that tick, while the host link still runs.
  host_->addresses[psPriceFeed].clear();
  Tick();
  EXPECT_EQ(host_->FakeLink(psHost).timerCalls, 2);
  EXPECT_EQ(host_->FakeLink(psPriceFeed).timerCalls, 1);
}

// Threshold 10, period 1 and two elapsed minutes would all trigger work, so the checks show that
// the reset tick only frees both links and posts their 3>4 states.
TEST_F(HeartbeatTest, ResetLinksFreesBothOnceAndThenDoesNothing) {
  host_->resetLinks = true;
  host_->Watch(TWatchList::Sent, "101", 0);
  host_->threshold = 10;
  host_->period = 1;
  clock_.AdvanceMs(120'000);
  Tick();
  EXPECT_EQ(host_->TakeEvents(), (std::vector<std::string>{"1 3>4", "2 3>4"}));
  EXPECT_EQ(host_->links[psHost], nullptr);
  EXPECT_EQ(host_->links[psPriceFeed], nullptr);
  // Both links are gone now, so nothing is freed or posted, and the watch, memory and bandwidth
  // work stays skipped.
  Tick();
  EXPECT_TRUE(host_->TakeEvents().empty());
  EXPECT_EQ(host_->Watched(TWatchList::Sent), 1u);
  EXPECT_TRUE(host_->reports.empty());
}

// The host link throws, so the price link is never reached and no watch event fires; the next tick
// runs in full.
TEST_F(HeartbeatTest, AnExceptionEndsOnlyThatTick) {
  TTempDir dir;  // the error report goes here
  host_->FakeLink(psHost).throwOnTimer = true;
  host_->Watch(TWatchList::Sent, "101", 0);
  Tick();
  EXPECT_EQ(host_->FakeLink(psPriceFeed).timerCalls, 0);
  EXPECT_TRUE(host_->TakeEvents().empty());
  host_->FakeLink(psHost).throwOnTimer = false;
  Tick();
  EXPECT_EQ(host_->FakeLink(psPriceFeed).timerCalls, 1);
  EXPECT_EQ(host_->TakeEvents(), (std::vector<std::string>{"28 101"}));
}

// With an age counter of 2, only the contract holding prices posts event 8, on the second tick,
// and gets its bid and offer bits set in the change mask.
TEST_F(HeartbeatTest, PricesAgeOutWithOneEventPerContract) {
  auto api = std::make_shared<TClassAPI>();
  api->Monitoring.PriceAgeCounter = 2;
  const TContractKey aged{"EX", "COM", "MAR24"};
  const TContractKey quiet{"EX", "COM", "JUN24"};
  for (const TContractKey& key : {aged, quiet}) {
    auto contract = std::make_shared<TContractItem>();
    contract->SetNames(key.Exchange, key.Commodity, key.ContractDate);
    contract->SetServices(api->Contracts.Services());
    host_->contracts[key.Text()] = contract;
    host_->book.SubscribePrice(key);
  }
  host_->contracts[aged.Text()]->SetPrice(VN_PK_BID, 5, 101.5);
  host_->contracts[aged.Text()]->SetPrice(VN_PK_OFFER, 5, 102.0);
  // Clears the bits set by SetPrice, so the mask read after aging shows only what aging set.
  host_->contracts[aged.Text()]->TakeChangeMask();
  // A subscription with no contract behind it must be skipped without an event.
  host_->book.SubscribePrice({"EX", "COM", "SEP24"});  // no contract behind it

  Tick();
  EXPECT_TRUE(host_->TakeEvents().empty());
  Tick();
  EXPECT_EQ(host_->TakeEvents(), (std::vector<std::string>{"8 EX\\COM\\MAR24"}));
  EXPECT_EQ(host_->contracts[aged.Text()]->TakeChangeMask(),
            PriceKindMaskBit(VN_PK_BID) | PriceKindMaskBit(VN_PK_OFFER));
  Tick();
  EXPECT_TRUE(host_->TakeEvents().empty());
}

TEST_F(HeartbeatTest, MemoryWarningsComeAtMostOnceAMinute) {
  // 40 free of 1000 is 96 % load, above the default 95 threshold, so 150 ticks give warnings at
  // ticks 60 and 120.
  host_->memory = {1000, 40};  // 96 %
  std::vector<int> warnedAt;
  for (int tick = 1; tick <= 150; ++tick) {
    Tick();
    if (!host_->TakeEvents().empty()) warnedAt.push_back(tick);
  }
  // The gap counts from the heartbeat's start.
  EXPECT_EQ(warnedAt, (std::vector<int>{60, 120}));

  // Below the threshold, and with no figures at all, nothing comes.
  for (const TMemoryStatus status : {TMemoryStatus{1000, 60}, TMemoryStatus{0, 0}}) {
    host_->memory = status;
    for (int tick = 0; tick < 70; ++tick)
      Tick();
    EXPECT_TRUE(host_->TakeEvents().empty());
  }
  EXPECT_EQ(THeartbeat::MemoryLoad({1000, 40}), 96);
  EXPECT_EQ(THeartbeat::MemoryLoad({0, 0}), -1);
}

TEST_F(HeartbeatTest, BandwidthReportEveryPeriod) {
  // Three ticks make one period: sent 10 + 40 + 5 = 55 over 3 s averages 18, and 7 received every
  // second gives peak and average 7.
  host_->period = 3;
  const std::int64_t sentPerTick[] = {10, 40, 5};
  for (int tick = 0; tick < 3; ++tick) {
    host_->bandwidth.AddSent(sentPerTick[tick]);
    host_->bandwidth.AddReceived(7);
    EXPECT_TRUE(host_->reports.empty());
    Tick();
  }
  ASSERT_EQ(host_->reports.size(), 1u);
  const TBandwidthReport& report = host_->reports[0];
  EXPECT_EQ(report.PeriodSeconds, 3);
  EXPECT_EQ(report.PeakSent, 40);
  EXPECT_EQ(report.AverageSent, 18);  // 55 / 3
  EXPECT_EQ(report.PeakReceived, 7);
  EXPECT_EQ(report.AverageReceived, 7);

  // The next period starts empty; nothing is counted during a download or with period 0.
  host_->downloading = true;
  host_->bandwidth.AddSent(1000);
  for (int tick = 0; tick < 5; ++tick)
    Tick();
  host_->downloading = false;
  host_->period = 0;
  for (int tick = 0; tick < 5; ++tick)
    Tick();
  EXPECT_EQ(host_->reports.size(), 1u);
}

TEST_F(HeartbeatTest, TicksRunWhileTheLinksCountBytesAndOrdersAreWatched) {
  // One thread adds 400 orders and counts bytes while the ticks run, checking that no order is
  // lost or fired twice.
  host_->period = 2;
  constexpr int kOrders = 400;
  std::thread road([&] {
    for (int i = 0; i < kOrders; ++i) {
      host_->Watch(TWatchList::Sent, std::to_string(1000 + i), i % 3);
      host_->bandwidth.AddSent(100);
      host_->bandwidth.AddReceived(10);
    }
  });
  for (int tick = 0; tick < 200; ++tick)
    Tick();
  road.join();
  // Countdowns are at most 2 (i % 3), so three ticks after the join let the last orders fire.
  for (int tick = 0; tick < 3; ++tick)
    Tick();
  std::set<std::string> fired;
  for (const std::string& event : host_->TakeEvents())
    if (event.starts_with("28 ")) fired.insert(event);
  EXPECT_EQ(fired.size(), static_cast<std::size_t>(kOrders));
  EXPECT_EQ(host_->Watched(TWatchList::Sent), 0u);
  EXPECT_FALSE(host_->reports.empty());
}

TEST_F(HeartbeatTest, EventsReachTheApplicationUnderTheirIds) {
  TTempDir dir;
  ExchangeAPI(std::make_shared<TClassAPI>());
  FreeCallbackRegistrations();
  TCallbackRecorder recorder;
  ASSERT_TRUE(TCallbackRecorder::RegisterAll());
  StartCallbackThread();

  host_->record = false;
  // 1 free of 100 is 99 % load; with the clock 60 s ahead the warning is due on the first tick.
  host_->memory = {100, 1};
  const std::pair<TWatchList, const char*> watched[] = {{TWatchList::PendingCancel, "11"},
                                                        {TWatchList::Sent, "12"},
                                                        {TWatchList::Queued, "13"},
                                                        {TWatchList::Amending, "14"}};
  for (const auto& [list, id] : watched)
    host_->Watch(list, id, 0);
  clock_.AdvanceMs(60'000);
  Tick();
  host_->resetLinks = true;
  Tick();
  ASSERT_TRUE(recorder.WaitForCount(7));

  std::vector<std::int32_t> ids;
  for (const auto& delivery : recorder.Deliveries())
    ids.push_back(delivery.Id);
  // The first tick gives the four watch events in list order and then the memory warning; the
  // reset on the second tick adds link states 1 and 2.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{15, 28, 29, 25, 18, 1, 2}));
  const auto deliveries = recorder.Deliveries();
  // Each watch event carries the order id as a zero-terminated string.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_STREQ(reinterpret_cast<const char*>(deliveries[i].Payload.data()), watched[i].second);

  // Teardown stops and joins the callback thread before freeing registrations and clearing the
  // API.
  StopCallbackThread();
  JoinStoppedThreads();
  FreeCallbackRegistrations();
  ExchangeAPI(nullptr);
}

TEST(BandwidthMonitorTest, AveragesRoundHalfToEvenOverThePeriod) {
  struct TCase {
    std::int64_t bytes;
    std::int64_t seconds;
    std::int64_t average;
  };
  // Half-way values round to the even neighbour: 5/2 = 2.5 gives 2, 7/2 = 3.5 gives 4; 8/3 = 2.67
  // gives 3.
  const TCase cases[] = {{30000, 300, 100}, {5, 2, 2}, {7, 2, 4}, {8, 3, 3}, {0, 5, 0}};
  for (const TCase& c : cases) {
    TFakeClock clock{0, 0};
    TClockInstaller install(clock);
    TBandwidthMonitor monitor;
    monitor.AddSent(c.bytes);
    // The bytes are closed into a second before the clock moves, so they count toward the period's
    // total.
    monitor.CloseSecond();
    clock.AdvanceMs(c.seconds * 1000);
    const TBandwidthReport report = monitor.TakeReport();
    EXPECT_EQ(report.PeriodSeconds, c.seconds);
    EXPECT_EQ(report.AverageSent, c.average) << c.bytes << " / " << c.seconds;
  }
}

TEST(BandwidthMonitorTest, HostPeriodIsClamped) {
  // Periods are held to 1 through 86399 seconds; zero and negatives become 1, and anything from
  // 86400 up, even 2^40, becomes 86399.
  EXPECT_EQ(TBandwidthMonitor::ClampHostPeriod(-5), 1);
  EXPECT_EQ(TBandwidthMonitor::ClampHostPeriod(0), 1);
  EXPECT_EQ(TBandwidthMonitor::ClampHostPeriod(300), 300);
  EXPECT_EQ(TBandwidthMonitor::ClampHostPeriod(86400), 86399);
  EXPECT_EQ(TBandwidthMonitor::ClampHostPeriod(std::int64_t{1} << 40), 86399);
}

}  // namespace
}  // namespace vorn
