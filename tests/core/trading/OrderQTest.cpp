/*
 * Tests TOrderQ, which holds one history of order states per order ID, against fake host and
 * sender objects that record each call made to them. A table of cases checks the state rules
 * applied when a new state reaches a history, including which of the sent, queued and cancel watch
 * lists still hold the order afterwards. Further tests cover parked amend and cancel requests
 * being reissued or dropped as the head changes, matching a host order to a local one, margin,
 * held synthetic orders released at a trigger price, the ID index, saving and loading, and the
 * open-lot index. Each test starts and ends with the callback queue cleared, so event counts
 * measure only what the test caused, and the last test drives adds, host states and ticks from
 * several threads at once.
 */
#include "core/trading/OrderQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/diag/Trace.h"
#include "core/events/Callbacks.h"
#include "core/refdata/Commodity.h"
#include "core/refdata/ContractItem.h"
#include "core/refdata/OrderType.h"
#include "core/store/ObjStream.h"
#include "core/util/NumberText.h"
#include "core/wire/FieldsList.h"
#include "support/OrderFixture.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

class TFakeHost : public IOrderQHost {
 public:
  // Hands out 100, 101, ... in turn; CarriesOverEntryStamps sees 100 on the first state and 101 on
  // the second.
  std::int32_t NextOrderSequence() override { return sequence++; }
  // These two delays reappear as SentTimeOut 3 and QueuedTimeOut 4 on the states added.
  std::int32_t SentFailureDelay() override { return 3; }
  std::int32_t QueuedFailureDelay() override { return 4; }
  // Only types pushed into types can be found; with the vector cleared, a synthetic order has no
  // release type and stays held.
  std::shared_ptr<TOrderTypeItem> FindOrderTypeByID(std::string_view exchange,
                                                    std::int32_t typeID) override {
    for (const auto& type : types)
      if (type->ExchangeName() == exchange && type->OrderTypeID == typeID) return type;
    return nullptr;
  }
  void UnsubscribePrice(const TContractKey& contract) override {
    // Locked because the threaded test calls into the queue from several threads at once.
    std::lock_guard guard(lock);
    unsubscribed.push_back(contract.Text());
  }
  void RaiseLocalOrderCounter(std::int32_t value) override { localCounter = value; }
  void RaiseSyntheticOrderCounter(std::int32_t value) override { syntheticCounter = value; }
  std::string LogonUserName() override { return "logon"; }
  bool DownloadInProgress() override { return downloading; }
  // Only GBP has a rate; any other currency gives 0, and the margin cases expect that to make the
  // margin 0.
  double GetExchangeRate(std::string_view currency) override {
    return currency == "GBP" ? rate : 0.0;
  }
  void OrderAccountChanged(std::string_view id, const TOrderItem& previous,
                           const TOrderItem& item) override {
    // Recorded as "id:old>new" for the test to compare as one string.
    accountChanges.push_back(std::string(id) + ":" + previous.GetTraderAccountName() + ">" +
                             item.GetTraderAccountName());
  }

  bool downloading = false;
  double rate = 2.0;
  std::vector<std::string> accountChanges;

  std::atomic<std::int32_t> sequence{100};
  std::vector<std::shared_ptr<TOrderTypeItem>> types;
  std::mutex lock;
  std::vector<std::string> unsubscribed;
  std::int32_t localCounter = 0;
  std::int32_t syntheticCounter = 0;
};

class TFakeSender : public IOrderSender {
 public:
  // Takes IDs from the front; when none are left it returns an empty string, which the synthetic
  // tests expect to keep a held order held.
  std::string GetNewOrderID() override {
    std::lock_guard guard(lock);
    if (ids.empty()) return {};
    std::string id = ids.front();
    ids.erase(ids.begin());
    return id;
  }
  void SendReleasedOrder(const TOrderItem& order, const TSyntheticRelease&) override {
    std::lock_guard guard(lock);
    // Keeps order.Copy() of each released order for the test to inspect.
    sent.push_back(order.Copy());
  }
  void AmendOrder(std::string_view id, const AmendOrderStruct&, std::string_view user) override {
    std::lock_guard guard(lock);
    // Recorded as "id/user", e.g. "900/trader".
    amends.push_back(std::string(id) + "/" + std::string(user));
  }
  void CancelOrder(std::string_view id, std::string_view user) override {
    std::lock_guard guard(lock);
    cancels.push_back(std::string(id) + "/" + std::string(user));
  }

  std::mutex lock;
  std::vector<std::string> ids;
  std::vector<std::shared_ptr<TOrderItem>> sent;
  std::vector<std::string> amends;
  std::vector<std::string> cancels;
};

// Terms of one state; braces list status, filled, target lots and actual lots in that order, so
// {osWorking, 4, 10, 8} is working with 4 filled, target 10 and actual 8.
struct TState {
  TOrderStatus Status;
  std::int32_t Filled = 0;
  std::int32_t Target = 10;
  std::int32_t Actual = 10;
};

// ID and DisplayID both take id; every other term is left at its default.
std::shared_ptr<TOrderItem> MakeState(const std::string& id, const TState& s) {
  auto item = std::make_shared<TOrderItem>();
  item->ID = id;
  item->DisplayID = id;
  item->Status = s.Status;
  item->Filled = s.Filled;
  item->TargetLots = s.Target;
  item->ActualLots = s.Actual;
  return item;
}

TAmendRequest Request(const std::string& id, TAmendAction action) {
  TAmendRequest request;
  request.OrderID = id;
  request.Action = action;
  return request;
}

class OrderQTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from an empty callback queue so that event counts taken in a test begin at zero.
    ClearCallbackQueue();
    orders.SetHost(host);
    orders.SetSender(sender);
  }
  void TearDown() override { ClearCallbackQueue(); }

  // A history with the given states, newest first.
  std::shared_ptr<TOrderList> Seed(const std::string& id, const std::vector<TState>& states) {
    // NewOrderList and history->Add bypass TOrderQ::Add, so no state rule runs on seeded states.
    auto history = orders.NewOrderList(id);
    // Walks the list backwards so the first state named ends up as the head; {{osAmendPending},
    // {osWorking}} gives an AmendPending head over a Working state.
    for (auto it = states.rbegin(); it != states.rend(); ++it)
      history->Add(MakeState(id, *it));
    return history;
  }

  std::shared_ptr<TFakeHost> host = std::make_shared<TFakeHost>();
  std::shared_ptr<TFakeSender> sender = std::make_shared<TFakeSender>();
  TOrderQ orders;
};

// ---------------------------------------------------------------------------------------------
// The state rules: (history, incoming) -> (kept, new head, history length, watch lists).

struct TRuleCase {
  const char* Name;
  std::vector<TState> History;  // newest first
  TState Incoming;
  bool Added;
  TOrderStatus Head;
  std::int32_t HeadFilled;
  // Entries in the history after the incoming state is offered.
  int Count;
  // Whether the ID is on each watch list after the add.
  bool InSent;
  bool InQueued;
  bool InCancel;
  TOrderStatus Second = osIllegal;  // entry 1 after the add, when checked
};

class OrderQRuleTest : public OrderQTest, public ::testing::WithParamInterface<TRuleCase> {};

TEST_P(OrderQRuleTest, AppliesRule) {
  const TRuleCase& c = GetParam();
  const std::string id = "700";
  if (!c.History.empty()) {
    auto history = Seed(id, c.History);
    // Every watch list holds the order before the new state arrives.
    orders.SentWatch.Add(history->GetCurrent());
    orders.QueuedWatch.Add(history->GetCurrent());
    orders.CancelWatch.Add(history->GetCurrent());
  }
  // Count taken after seeding so that only events raised by Add are measured.
  const std::size_t events = CallbackQueueCount();
  auto item = MakeState(id, c.Incoming);

  // False means the rule refused the incoming state and the history was left as it was.
  EXPECT_EQ(orders.Add(item), c.Added);

  auto history = orders.FindOrderList(id);
  ASSERT_TRUE(history);
  auto head = history->GetCurrent();
  EXPECT_EQ(head->Status, c.Head);
  EXPECT_EQ(head->Filled, c.HeadFilled);
  EXPECT_EQ(history->Count(), c.Count);
  // osIllegal marks a case that does not check the second entry.
  if (c.Second != osIllegal) {
    EXPECT_EQ(history->At(1)->Status, c.Second);
  }
  EXPECT_EQ(orders.SentWatch.Contains(id), c.InSent);
  EXPECT_EQ(orders.QueuedWatch.Contains(id), c.InQueued);
  EXPECT_EQ(orders.CancelWatch.Contains(id), c.InCancel);
  // The rules post no event of their own.
  EXPECT_EQ(CallbackQueueCount(), events);
}

// Worked cases: in Rule3 a cancel arriving while the working state shows 8 of 10 lots actual
// becomes CancelPending; in Rule9 a repeated Part at the same fill is added and the former head is
// relabelled Working; in Rule11 a Working state with target 12 against actual 10 leaves
// AmendPending on top; in Rule21 a Filled 5 behind a Part head over ORPIFilled 7 is stored without
// becoming the head.
const TRuleCase kRuleCases[] = {
    // name, history, incoming, added, head, head filled, count, sent, queued, cancel[, second]
    {"Rule1_CancelAfterFilledIgnored",
     {{osFilled, 10}},
     {osCancelled, 0},
     false,
     osFilled,
     10,
     1,
     true,
     true,
     false},
    {"Rule2_CancelConfirmation",
     {{osWorking}},
     {osCancelled, 10, 10, 10},
     true,
     osCancelled,
     10,
     2,
     false,
     false,
     false},
    {"Rule3_MidCancelBecomesCancelPending",
     {{osWorking, 4, 10, 8}},
     {osCancelled, 4, 10, 10},
     true,
     osCancelPending,
     4,
     2,
     false,
     false,
     false},
    {"Rule4_CancelWithoutHistory",
     {},
     {osCancelled, 0, 10, 5},
     true,
     osCancelled,
     0,
     1,
     false,
     false,
     false},
    {"Rule4_CancelAfterCancel",
     {{osCancelled}},
     {osBalCancelled, 2, 10, 5},
     true,
     osBalCancelled,
     2,
     2,
     false,
     false,
     false},
    {"Rule7_WorkingAfterSent", {{osSent}}, {osWorking}, true, osWorking, 0, 2, false, false, true},
    {"Rule6_PartAfterSent", {{osSent}}, {osPart, 3}, true, osPart, 3, 2, false, false, true},
    {"Rule9_SamePartRelabelsHeadWorking",
     {{osPart, 3}},
     {osPart, 3},
     true,
     osPart,
     3,
     2,
     false,
     false,
     true,
     osWorking},
    {"Rule11_AmendStillPending",
     {{osAmendPending}, {osWorking}},
     {osWorking, 0, 12, 10},
     true,
     osAmendPending,
     0,
     3,
     false,
     false,
     true},
    {"Rule14_AmendConfirmedPartFilled",
     {{osAmendPending}, {osWorking}},
     {osWorking, 2},
     true,
     osPart,
     2,
     3,
     false,
     false,
     true},
    {"Rule15_AmendConfirmedWorking",
     {{osAmendPending}},
     {osPart, 0},
     true,
     osWorking,
     0,
     2,
     false,
     false,
     true},
    {"Rule16_SentStartsHistory", {}, {osSent}, true, osSent, 0, 1, true, false, false},
    {"Rule17_SentAfterQueued", {{osQueued}}, {osSent}, true, osSent, 0, 2, true, false, true},
    {"Rule18_SentWhileAmending",
     {{osAmendPending}},
     {osSent},
     true,
     osAmendPending,
     0,
     2,
     false,
     false,
     true},
    {"Rule20_FilledResolvesORPIFilled",
     {{osWorking}, {osORPIFilled, 5}},
     {osFilled, 5},
     true,
     osFilled,
     5,
     2,
     false,
     false,
     false,
     osWorking},
    {"Rule21_FilledHiddenBehindHead",
     {{osPart, 3}, {osORPIFilled, 7}},
     {osFilled, 5},
     true,
     osPart,
     3,
     3,
     true,
     true,
     false,
     osORPIFilled},
    {"Rule24_PartResolvesORPIPart",
     {{osWorking}, {osORPIPart, 2}},
     {osPart, 4},
     true,
     osPart,
     4,
     2,
     false,
     false,
     true,
     osWorking},
    {"Rule25_PartHiddenBehindHead",
     {{osPart, 2}, {osORPIPart, 6}},
     {osPart, 4},
     true,
     osPart,
     2,
     3,
     true,
     true,
     true,
     osORPIPart},
    {"Rule27_ORPIAfterFilledIgnored",
     {{osFilled, 10}},
     {osORPIPart, 4},
     false,
     osFilled,
     10,
     1,
     true,
     true,
     true},
    {"Rule28_ORPIPartNotAboveHeadIgnored",
     {{osPart, 3}},
     {osORPIPart, 3},
     false,
     osPart,
     3,
     1,
     true,
     true,
     true},
    {"Rule30_ORPIPartAboveHeadAdded",
     {{osWorking}},
     {osORPIPart, 2, 7, 10},
     true,
     osORPIPart,
     2,
     2,
     false,
     false,
     true},
    {"Rule30_QueuedStartsHistory", {}, {osQueued}, true, osQueued, 0, 1, false, true, false},
    {"Rule30_RejectedLeavesEveryWatchList",
     {{osQueued}},
     {osRejected},
     true,
     osRejected,
     0,
     2,
     false,
     false,
     false},
};

// Each generated test is named after its case's Name field.
INSTANTIATE_TEST_SUITE_P(Rules, OrderQRuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OrderQTest, CarriesOverEntryStampsCountersAndSetsTimeOuts) {
  auto first = MakeState("800", {osQueued});
  // The spaces around the date are trimmed when it is copied into EntryDate.
  first->DateHostReceived = " 20240102 ";
  first->TimeHostReceived = "101112";
  first->XRef = 77;
  ASSERT_TRUE(orders.Add(first));
  EXPECT_EQ(first->EntryDate, "20240102");
  EXPECT_EQ(first->EntryTime, "101112");
  EXPECT_EQ(first->UpdateSequence, 100);
  // A queued state carries the host's queued delay of 4.
  EXPECT_EQ(first->QueuedTimeOut.load(), 4);
  // The fill count raised on this head has to carry over to the next state.
  orders.IncNoOfFills("800");

  auto sent = MakeState("800", {osSent});
  // XRef 5 on the incoming state is replaced by the 77 the history started with.
  sent->XRef = 5;
  ASSERT_TRUE(orders.Add(sent));
  EXPECT_EQ(sent->EntryDate, "20240102");
  EXPECT_EQ(sent->XRef, 77);
  EXPECT_EQ(sent->NoOfFills, 1);
  EXPECT_EQ(sent->UpdateSequence, 101);
  EXPECT_EQ(sent->SentTimeOut.load(), 3);
  // Second state of the history, so its OFSeqNumber is 2.
  EXPECT_EQ(sent->OFSeqNumber, 2);
  // Moving from Queued to Sent takes the order off the queued watch list.
  EXPECT_FALSE(orders.QueuedWatch.Contains("800"));
}

TEST_F(OrderQTest, QueuedStateWithoutIDStartsOneHistoryOnly) {
  EXPECT_TRUE(orders.Add(MakeState("", {osQueued})));
  // A second empty-ID history would share the key: refused, and the item stays the caller's.
  auto second = MakeState("", {osQueued});
  // Refused, so the single empty-ID history keeps its one state.
  EXPECT_FALSE(orders.Add(second));
  EXPECT_EQ(orders.Count(), 1);
  EXPECT_EQ(orders.FindOrderList("")->Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Parked amend and cancel requests

struct TParkCase {
  // Head state the request is parked behind, and the request that is parked.
  TOrderStatus Parking;
  TAmendAction Action;
};

class OrderQParkTest : public OrderQTest, public ::testing::WithParamInterface<TParkCase> {};

TEST_P(OrderQParkTest, ReissuedOnceTheHeadLeavesTheParkingStates) {
  const auto [parking, action] = GetParam();
  // The head sits in a parking state, so the request below is held back rather than sent.
  Seed("900", {{parking}});
  TAmendRequest request;
  request.OrderID = "900";
  request.Action = action;
  request.UserName = "trader";
  orders.AmendingOrders.AddRequest(request);

  // Another parking state keeps it parked.
  ASSERT_TRUE(orders.Add(MakeState("900", {parking == osSent ? osCancelPending : osSent})));
  EXPECT_TRUE(orders.AmendingOrders.Contains("900"));
  EXPECT_TRUE(sender->amends.empty());
  EXPECT_TRUE(sender->cancels.empty());

  // Working is not a parking state: the request leaves AmendingOrders and is issued once, under
  // the user name it was parked with.
  ASSERT_TRUE(orders.Add(MakeState("900", {osWorking})));
  EXPECT_FALSE(orders.AmendingOrders.Contains("900"));
  const auto& issued = action == TAmendAction::Amend ? sender->amends : sender->cancels;
  EXPECT_EQ(issued, std::vector<std::string>{"900/trader"});
}

INSTANTIATE_TEST_SUITE_P(Parking, OrderQParkTest,
                         ::testing::Values(TParkCase{osQueued, TAmendAction::Cancel},
                                           TParkCase{osSent, TAmendAction::Cancel},
                                           TParkCase{osCancelPending, TAmendAction::Cancel},
                                           TParkCase{osAmendPending, TAmendAction::Cancel},
                                           TParkCase{osQueued, TAmendAction::Amend},
                                           TParkCase{osSent, TAmendAction::Amend},
                                           TParkCase{osCancelPending, TAmendAction::Amend},
                                           TParkCase{osAmendPending, TAmendAction::Amend}));

TEST_F(OrderQTest, ParkedRequestsForClosedOrdersAreDropped) {
  Seed("901", {{osQueued}});
  Seed("902", {{osQueued}});
  orders.AmendingOrders.AddRequest(Request("901", TAmendAction::Amend));
  orders.AmendingOrders.AddRequest(Request("902", TAmendAction::Cancel));
  orders.AmendingOrders.AddRequest(Request("902", TAmendAction::Cancel));  // replaces the first
  EXPECT_EQ(orders.AmendingOrders.Count(), 2u);

  // Rejected and Filled close the orders, so their parked requests are dropped without being sent.
  ASSERT_TRUE(orders.Add(MakeState("901", {osRejected})));
  ASSERT_TRUE(orders.Add(MakeState("902", {osFilled, 10})));
  EXPECT_EQ(orders.AmendingOrders.Count(), 0u);
  EXPECT_TRUE(sender->amends.empty());
  EXPECT_TRUE(sender->cancels.empty());
}

TEST_F(OrderQTest, WatchListsCountDownToTheirTick) {
  auto now = MakeState("1", {osSent});
  auto later = MakeState("2", {osSent});
  now->SentTimeOut = 0;
  later->SentTimeOut = 2;
  orders.SentWatch.Add(now);
  orders.SentWatch.Add(later);
  // A timeout of 0 expires on the first tick and one of 2 on the second; each expired ID leaves
  // the list.
  EXPECT_EQ(orders.SentWatch.Tick(), std::vector<std::string>{"1"});
  EXPECT_EQ(orders.SentWatch.Tick(), std::vector<std::string>{"2"});
  EXPECT_EQ(orders.SentWatch.Count(), 0u);

  orders.AmendingOrders.AddRequest(Request("3", TAmendAction::Cancel));
  // A parked request returns nothing on each of the first kAmendRequestTicks - 1 ticks and expires
  // on the next one.
  for (int tick = 1; tick < kAmendRequestTicks; ++tick) {
    EXPECT_TRUE(orders.AmendingOrders.Tick().empty());
  }
  EXPECT_EQ(orders.AmendingOrders.Tick(), std::vector<std::string>{"3"});
}

// ---------------------------------------------------------------------------------------------
// Matching a host order to a local one

class OrderQMatchTest : public OrderQTest {
 protected:
  void SetUp() override {
    OrderQTest::SetUp();
    // Fixed reference data so that local and host orders built by Order agree on each term unless
    // a test changes one.
    contract = refs.AddContract("EX", "COM", "JUN24");
    type = refs.AddOrderType("EX", "Limit", otLimit);
    account = refs.AddAccount("ACC");
  }
  // A queued buy order on the fixture's contract, type and account with fixed client-sent stamps;
  // a local ID and a host ID built this way differ only in ID and price.
  std::shared_ptr<TOrderItem> Order(const std::string& id, double price) {
    auto item = MakeState(id, {osQueued});
    item->Contract = contract;
    item->OrderType = type;
    item->TraderAccount = account;
    item->BuySell = Buy;
    item->Price = price;
    item->DateClientSent = "20240102";
    item->TimeClientSent = "101010";
    return item;
  }
  TFakeOrderServices refs;
  std::shared_ptr<TContractItem> contract;
  std::shared_ptr<TOrderTypeItem> type;
  std::shared_ptr<TTraderAccountItem> account;
};

TEST_F(OrderQMatchTest, MatchesWithinTolerance) {
  struct {
    double HostPrice;
    const char* Matched;
  } const cases[] = {{100.000000005, "N1"}, {100.00000002, ""}};
  for (const auto& c : cases) {
    // Cleared each time because a match re-keys N1 to 4711.
    orders.Clear();
    ASSERT_TRUE(orders.Add(Order("N1", 100.0)));
    EXPECT_EQ(orders.MatchOrder(*Order("4711", c.HostPrice)), c.Matched) << c.HostPrice;
    // An empty Matched means no match is expected.
    const bool matched = *c.Matched != '\0';
    EXPECT_EQ(orders.FindOrder("4711") != nullptr, matched);
    EXPECT_EQ(orders.FindOrder("N1") != nullptr, !matched);
    if (matched) {
      // On a match the local history takes the host ID and shows it as its DisplayID.
      EXPECT_EQ(orders.FindOrder("4711")->DisplayID, "4711");
    }
  }
}

TEST_F(OrderQMatchTest, EachTermMustMatch) {
  // Each change alters one term of the host order, and any one of them must be enough to prevent a
  // match.
  const std::function<void(TOrderItem&)> changes[] = {
      [](TOrderItem& o) { o.TargetLots = 11; },
      [](TOrderItem& o) { o.Price2 = 1; },
      [](TOrderItem& o) { o.BuySell = Sell; },
      [](TOrderItem& o) { o.TimeClientSent = "1"; },
      [](TOrderItem& o) { o.SetLinkedOrder("5"); },
      [](TOrderItem& o) { o.XRefP = 3; },
      [this](TOrderItem& o) { o.Contract = refs.AddContract("EX", "COM", "SEP24"); },
      [](TOrderItem& o) { o.TraderAccount.reset(); }};
  ASSERT_TRUE(orders.Add(Order("N1", 100.0)));
  for (const auto& change : changes) {
    auto host = Order("4711", 100.0);
    change(*host);
    EXPECT_EQ(orders.MatchOrder(*host), "");
  }
  EXPECT_EQ(orders.MatchOrder(*Order("abc", 100.0)), "");  // not a host ID
}

TEST_F(OrderQMatchTest, NeverDropsAHistoryOnAKeyCollision) {
  ASSERT_TRUE(orders.Add(Order("N1", 100.0)));
  ASSERT_TRUE(orders.Add(Order("4711", 50.0)));
  // 4711 matches N1 on every term, but 4711 already names another history, so no match is made and
  // both histories stay.
  EXPECT_EQ(orders.MatchOrder(*Order("4711", 100.0)), "");
  EXPECT_EQ(orders.Count(), 2);
  EXPECT_TRUE(orders.FindOrder("N1"));
}

// The log of the heads tried is written with the order log on, and nothing without it.
TEST_F(OrderQMatchTest, LogsTheHeadsTriedWithTheOrderLogOn) {
  TTempDir dir;
  ResetTraceState();
  OpenTraceFile();
  ASSERT_TRUE(orders.Add(Order("N1", 100.0)));
  ASSERT_TRUE(orders.Add(Order("N2", 50.0)));
  const auto written = [&](const std::string& id, double price) {
    const std::string before = ReadFileText(TraceFileName());
    orders.MatchOrder(*Order(id, price));
    std::string text = ReadFileText(TraceFileName()).substr(before.size());
    // The first 13 characters of each written line hold the time.
    return text.size() > 13 ? text.substr(13) : text;  // without the time
  };
  // With the order log off nothing is written, not even for a non-host ID.
  EXPECT_EQ(written("abc", 50.0), "");
  EnableDebugFlags(kGenerateOrderLog);
  // Every head tried is listed in order, and the match names its position, here N2 at index 1.
  EXPECT_EQ(written("4711", 50.0), "Trying to Match 4711 : N1 N2: Matched to N2 at Index 1\r\n");
  EXPECT_EQ(written("4712", 75.0), "Trying to Match 4712 : N1: Not matched\r\n");
  EXPECT_EQ(written("abc", 50.0), "Not matching abc\r\n");
  DisableDebugFlags(kGenerateOrderLog);
  EXPECT_EQ(written("4713", 75.0), "");
  ResetTraceState();
}

TEST_F(OrderQMatchTest, WorksOutMarginAndReportsAccountChanges) {
  TFieldsList fields;
  fields.SetFields("X1=F\x01Mar=100\x01");
  contract->SetFields(fields);
  struct {
    const char* Currency;
    double Rate;
    TOrderStatus Status;
    double Margin;
  } const cases[] = {
      {"GBP", 2.0, osWorking, 300.0},  // (10 - 4) lots x 100 / 2
      {"GBP", 0.0, osWorking, 0.0},   {"", 2.0, osWorking, 0.0},
      {"GBP", 2.0, osFilled, 0.0},    {"GBP", 2.0, osCancHeldOrder, 0.0},
  };
  for (const auto& c : cases) {
    // Changed through the commodity, so every case reuses the same contract with its Mar=100
    // field.
    contract->GetCommodity()->Currency = c.Currency;
    host->rate = c.Rate;
    auto item = Order("600", 100.0);
    item->Status = c.Status;
    item->Filled = 4;
    // Every case adds to history 600, so after the loop its head is the CancHeldOrder state.
    ASSERT_TRUE(orders.Add(item));
    EXPECT_DOUBLE_EQ(item->MarginRequired, c.Margin) << c.Currency << " " << c.Rate;
  }
  EXPECT_DOUBLE_EQ(orders.GetAccountMargin(" ACC "), 0.0);  // head is cancelled
  orders.Add(Order("601", 1.0));
  EXPECT_DOUBLE_EQ(orders.GetAccountMargin("ACC"), 500.0);  // 10 queued lots x 100 / 2
  EXPECT_TRUE(host->accountChanges.empty());

  auto moved = Order("600", 100.0);
  moved->TraderAccount = refs.AddAccount("OTHER");
  // While a download is in progress an account change is not reported.
  host->downloading = true;
  orders.Add(moved->Copy());
  EXPECT_TRUE(host->accountChanges.empty());
  host->downloading = false;
  // Adding an ACC state on top of the OTHER head reports the change as "600:OTHER>ACC".
  orders.Add(Order("600", 100.0));
  EXPECT_EQ(host->accountChanges, std::vector<std::string>{"600:OTHER>ACC"});
}

// ---------------------------------------------------------------------------------------------
// Held synthetic orders

class OrderQSyntheticTest : public OrderQMatchTest {
 protected:
  // The release looks up Market and Limit2 by exchange and type ID; the synthetic order types are
  // added only in Held.
  void SetUp() override {
    OrderQMatchTest::SetUp();
    host->types.push_back(refs.AddOrderType("EX", "Market", otMarket));
    host->types.push_back(refs.AddOrderType("EX", "Limit2", otLimit));
  }
  // A held order on the fixture's contract priced at the trigger with Price2 one above it, also
  // counted as a synthetic contract.
  std::shared_ptr<TOrderItem> Held(const std::string& id, TOrderTypes kind, TPurchase side,
                                   double trigger) {
    auto item = Order(id, trigger);
    item->Status = osHeldOrder;
    item->OrderType = refs.AddOrderType("EX", "Syn" + IntToStr(kind), kind);
    item->BuySell = side;
    item->Price2 = trigger + 1;
    EXPECT_TRUE(orders.Add(item));
    EXPECT_TRUE(orders.AddSyntheticContract(*item));
    return item;
  }
  std::string Key() const { return TOrderQ::SyntheticContractKey(contract->Key()); }
};

TEST_F(OrderQSyntheticTest, ReleasedAtTheTrigger) {
  struct {
    TOrderTypes Kind;
    TPurchase Side;
    // Trigger 50: a stop buy is released at 50 or above and a stop sell at 50 or below, while a
    // MIT buy is released at or below and a MIT sell at or above.
    double Last;
    bool Released;
  } const cases[] = {
      {otSyntheticStop, Buy, 50.0, true},      {otSyntheticStop, Buy, 49.9, false},
      {otSyntheticStop, Sell, 50.0, true},     {otSyntheticStop, Sell, 50.1, false},
      {otSyntheticStopLimit, Buy, 50.5, true}, {otSyntheticMIT, Buy, 49.0, true},
      {otSyntheticMIT, Buy, 50.1, false},      {otSyntheticMIT, Sell, 50.1, true},
      {otSyntheticMIT, Sell, 49.9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(IntToStr(c.Kind) + " side " + IntToStr(c.Side) + " last " + FloatToStr(c.Last));
    orders.Clear();
    sender->ids = {"5001"};
    sender->sent.clear();
    Held("S1", c.Kind, c.Side, 50.0);
    // The second argument is the last-trade volume; NothingReleasedWithoutALastTradeVolume shows
    // that 0 releases nothing.
    contract->SetPrice(5, 1, c.Last);
    const std::size_t events = CallbackQueueCount();
    orders.CheckSyntheticOrders(*contract);
    EXPECT_EQ(sender->sent.size(), c.Released ? 1u : 0u);
    EXPECT_EQ(orders.FindOrder("S1") == nullptr, c.Released);
    // A release posts exactly one event.
    EXPECT_EQ(CallbackQueueCount(), events + (c.Released ? 1 : 0));
    if (!c.Released) {
      orders.ForgetOrder("S1");
      continue;
    }
    const auto& request = sender->sent.front();
    EXPECT_EQ(request->ID, "5001");
    EXPECT_EQ(request->Status, osQueued);
    // A stop limit is released as a limit order at the old Price2 (51) with Price2 cleared; the
    // other kinds go out as market orders at price 0.
    if (c.Kind == otSyntheticStopLimit) {
      EXPECT_EQ(request->OrderType->OrderTypeID, otLimit);
      EXPECT_EQ(request->Price, 51.0);
      EXPECT_EQ(request->Price2, 0.0);
    } else {
      EXPECT_EQ(request->OrderType->OrderTypeID, otMarket);
      EXPECT_EQ(request->Price, 0.0);
    }
    EXPECT_EQ(orders.FindOrder("5001")->ID, "5001");
    // With the held order released, its contract is no longer counted as synthetic.
    EXPECT_FALSE(orders.IsSyntheticContract(Key()));
  }
}

TEST_F(OrderQSyntheticTest, FreeAllLeavesNoWatchEntryOrHeldCountBehind) {
  ASSERT_TRUE(orders.Add(MakeState("800", {osQueued})));
  ASSERT_TRUE(orders.Add(MakeState("801", {osSent})));
  Held("S1", otSyntheticStop, Buy, 50.0);
  ASSERT_TRUE(orders.QueuedWatch.Contains("800"));
  ASSERT_TRUE(orders.SentWatch.Contains("801"));
  // FreeAll has to clear the watch lists and synthetic counts as well as the histories.
  orders.FreeAll();
  EXPECT_FALSE(orders.QueuedWatch.Contains("800"));
  EXPECT_FALSE(orders.SentWatch.Contains("801"));
  EXPECT_FALSE(orders.IsSyntheticContract(Key()));
  EXPECT_EQ(orders.SyntheticContractCount(Key()), 0);
}

TEST_F(OrderQSyntheticTest, NothingReleasedWithoutALastTradeVolume) {
  sender->ids = {"5001"};
  Held("S1", otSyntheticStop, Buy, 50.0);
  contract->SetPrice(5, 0, 60.0);
  orders.CheckSyntheticOrders(*contract);
  EXPECT_TRUE(sender->sent.empty());
  EXPECT_TRUE(orders.FindOrder("S1"));
  EXPECT_EQ(orders.SyntheticContractCount(Key()), 1);
}

TEST_F(OrderQSyntheticTest, LocalIDWaitsAndNoIDKeepsTheOrderHeld) {
  Held("S1", otSyntheticStop, Buy, 50.0);
  contract->SetPrice(5, 1, 50.0);
  // With no ID available the order stays held and the contract keeps its count.
  sender->ids = {};
  orders.CheckSyntheticOrders(*contract);
  EXPECT_EQ(orders.FindOrder("S1")->Status, osHeldOrder);
  EXPECT_EQ(orders.SyntheticContractCount(Key()), 1);

  sender->ids = {"N7"};
  // Given a local ID, the held order becomes a queued N7 history without anything sent, and the
  // contract's price is unsubscribed once.
  orders.CheckSyntheticOrders(*contract, "S1");
  EXPECT_TRUE(sender->sent.empty());
  ASSERT_TRUE(orders.FindOrder("N7"));
  EXPECT_EQ(orders.FindOrder("N7")->Status, osQueued);
  EXPECT_EQ(host->unsubscribed.size(), 1u);
}

TEST_F(OrderQSyntheticTest, CancelledHeldOrderReleasesItsContract) {
  Held("S1", otSyntheticStop, Buy, 50.0);
  Held("S2", otSyntheticMIT, Buy, 40.0);
  EXPECT_EQ(orders.SyntheticContractCount(Key()), 2);
  // Cancelling one held order counts the contract down from 2 to 1 and unsubscribes its price.
  ASSERT_TRUE(orders.Add(MakeState("S1", {osCancHeldOrder})));
  EXPECT_EQ(orders.SyntheticContractCount(Key()), 1);
  EXPECT_EQ(host->unsubscribed.size(), 1u);
  // A second cancel does not count the contract down again.
  ASSERT_TRUE(orders.Add(MakeState("S1", {osCancHeldOrder})));
  EXPECT_EQ(orders.SyntheticContractCount(Key()), 1);
}

TEST_F(OrderQSyntheticTest, ExchangeWithoutTheReleaseTypeKeepsTheOrderHeld) {
  host->types.clear();
  sender->ids = {"5001"};
  Held("S1", otSyntheticStop, Buy, 50.0);
  contract->SetPrice(5, 1, 55.0);
  orders.CheckSyntheticOrders(*contract);
  EXPECT_EQ(orders.FindOrder("S1")->Status, osHeldOrder);
  // The release type is looked up before an ID is taken, so the sender still holds its one ID.
  EXPECT_EQ(sender->ids.size(), 1u);  // no id taken
}

// ---------------------------------------------------------------------------------------------
// Index and store

TEST_F(OrderQTest, IndexFollowsAddReKeyRemoveAndLoad) {
  for (const char* id : {"300", "100", "N2", "S3", "200"})
    ASSERT_TRUE(orders.Add(MakeState(id, {osQueued})));
  auto history = orders.FindOrderList("100");
  // ReKeyOrderList moves the history to the new key; the old key no longer finds it.
  ASSERT_TRUE(ReKeyOrderList(orders, history, "150"));
  EXPECT_FALSE(orders.FindOrder("100"));
  EXPECT_EQ(orders.FindOrderList("150"), history);
  // After re-keying, 150 sits at index 0, ahead of the other IDs.
  EXPECT_EQ(orders.IndexOfOrder("150"), 0);
  ASSERT_TRUE(orders.ReKeyOrder(orders.FindOrderList("N2"), "160"));
  // Re-keying moves the order's watch entry to the new ID.
  EXPECT_TRUE(orders.QueuedWatch.Contains("160"));
  EXPECT_FALSE(orders.QueuedWatch.Contains("N2"));
  // A re-key onto an ID already in use is refused.
  EXPECT_FALSE(orders.ReKeyOrder(orders.FindOrderList("160"), "300"));
  orders.RemoveItem(orders.FindOrderList("200").get());
  EXPECT_FALSE(orders.FindOrder("200"));
  // An unknown ID gives null rather than a match.
  EXPECT_EQ(orders.FindOrderList("12345678901"), nullptr);

  ASSERT_TRUE(orders.Add(MakeState("150", {osWorking})));
  TStream stream;
  orders.SaveToStream(stream);
  stream.SetPosition(0);
  TOrderQ loaded;
  loaded.SetHost(host);
  ASSERT_TRUE(loaded.LoadFromStream(stream, true));
  // Local and held histories are not stored.
  EXPECT_EQ(loaded.Count(), 3);
  EXPECT_FALSE(loaded.FindOrder("N2"));
  EXPECT_FALSE(loaded.FindOrder("S3"));
  ASSERT_TRUE(loaded.FindOrderList("150"));
  // The stored history keeps both of its states.
  EXPECT_EQ(loaded.FindOrderList("150")->Count(), 2);
  EXPECT_EQ(loaded.FindOrder("150")->Status, osWorking);
  EXPECT_EQ(loaded.FindOrder("300")->Status, osQueued);
}

// The host sequence a history holds its states against: the highest of the states taken, read
// back from the store, and forgotten on demand.
TEST_F(OrderQTest, AppliedSequenceIsTheHighestTakenAndIsReadBackFromTheStore) {
  auto sequenced = [](TOrderStatus status, std::int32_t sequence) {
    auto item = MakeState("500", {status});
    item->LastSequence = sequence;
    return item;
  };
  // AppliedSequence follows the highest LastSequence among the states taken: 7, then 9.
  ASSERT_TRUE(orders.Add(sequenced(osWorking, 7)));
  ASSERT_TRUE(orders.Add(sequenced(osFilled, 9)));
  EXPECT_FALSE(orders.Add(sequenced(osCancelled, 12)));  // rule 1: not taken, raises nothing
  EXPECT_EQ(orders.FindOrderList("500")->AppliedSequence(), 9);

  TStream stream;
  orders.SaveToStream(stream);
  stream.SetPosition(0);
  TOrderQ loaded;
  loaded.SetHost(host);
  ASSERT_TRUE(loaded.LoadFromStream(stream, true));
  EXPECT_EQ(loaded.FindOrderList("500")->AppliedSequence(), 9);
  // Sets each history's applied sequence back to 0.
  loaded.ForgetAppliedSequences();
  EXPECT_EQ(loaded.FindOrderList("500")->AppliedSequence(), 0);
}

// ---------------------------------------------------------------------------------------------
// Threads: application threads enter orders while a socket thread applies host states, the
// heartbeat counts the watch lists down and prices check held orders.

// ---------------------------------------------------------------------------------------------
// The open-lot index follows every way a head changes.

TEST_F(OrderQSyntheticTest, OpenLotIndexFollowsEveryHeadChange) {
  // A listed order of the account on the contract, in that state.
  auto state = [&](const std::string& id, TState terms, TPurchase side = Buy) {
    // A state of the fixture's account on the fixture's contract, on the given side.
    auto item = MakeState(id, terms);
    item->Contract = contract;
    item->TraderAccount = account;
    item->BuySell = side;
    return item;
  };
  auto seed = [&](const std::string& id, const std::vector<TState>& states) {
    auto history = Seed(id, states);
    for (int i = 0; i < history->Count(); ++i) {
      history->At(i)->Contract = contract;
      history->At(i)->TraderAccount = account;
      history->At(i)->BuySell = Buy;
    }
    orders.NoteHead(*history);  // the states went in behind Add
    return history;
  };
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    TOpenLots Margin;  // the account's lots on the contract afterwards
    // Queued lots afterwards; a queued buy of 4 gives {4, 0}, while a sell working 5 with 2 filled
    // gives margin lots of 3 on the sell side.
    TOpenLots Queued;
  };
  const TCase cases[] = {
      {"a state through the rules",
       [&] {
         orders.Add(state("1", {osWorking, 2, 5}, Sell));
       },
       {0, 3},
       {}},
      {"a queued state",
       [&] {
         orders.Add(state("1", {osQueued, 0, 4}));
       },
       {},
       {4, 0}},
      {"rule 9 in place while rule 25 hides the new state",
       [&] {
         seed("1", {{osPart, 1, 5}, {osORPIPart, 3, 5}});
         orders.Add(state("1", {osPart, 1, 5}));  // the head is now working, 0 filled
       },
       {5, 0},
       {}},
      {"an ORPI fill resolved",
       [&] {
         seed("1", {{osORPIPart, 2, 5}, {osWorking, 0, 5}});
         // The Part state resolves the ORPI fill: 3 of 5 filled leaves 2 buy lots open.
         orders.Add(state("1", {osPart, 3, 5}));
       },
       {2, 0},
       {}},
      {"a state behind the head of a new history",
       [&] {
         // AddToHistory starts a new history, and its state still has to count in the index.
         orders.AddToHistory(state("1", {osWorking, 0, 6}));
       },
       {6, 0},
       {}},
      {"expiry's closing state",
       [&] {
         orders.Add(state("1", {osWorking, 0, 6}));
         TOrderQServices services(orders, {});
         // The aliasing constructor with an empty owner gives a shared_ptr that points at the
         // local services without owning them.
         SetOrderServices(
             std::shared_ptr<IOrderServices>(std::shared_ptr<IOrderServices>(), &services));
         // Expiry closes the order, so none of its lots remain open.
         orders.FindOrder("1")->Expire();
         SetOrderServices(nullptr);
       },
       {},
       {}},
      {"a held order released",
       [&] {
         sender->ids = {"5001"};
         Held("S1", otSyntheticStop, Buy, 50.0);
         contract->SetPrice(5, 1, 50.0);
         orders.CheckSyntheticOrders(*contract);
       },
       {},
       {10, 0}},
      {"a held order released to an id listed already (not re-keyed)",
       [&] {
         // The sender hands out 99, the ID of the order listed throughout.
         sender->ids = {"99"};
         Held("S1", otSyntheticStop, Buy, 50.0);
         contract->SetPrice(5, 1, 50.0);
         orders.CheckSyntheticOrders(*contract);
       },
       {},
       {10, 0}},
      {"re-keyed",
       [&] {
         orders.Add(state("N1", {osQueued, 0, 4}));
         orders.ReKeyOrder(orders.FindOrderList("N1"), "7");
       },
       {},
       {4, 0}},
      {"a history outside the list noted",
       [&] {
         // A history never added to the queue; noting it must not put its lots in the index.
         auto loose = std::make_shared<TOrderList>("77");
         loose->Add(state("77", {osWorking, 0, 5}));
         orders.NoteHead(*loose);
       },
       {},
       {}},
      {"taken out, then noted",
       [&] {
         orders.Add(state("1", {osWorking, 0, 5}));
         auto history = orders.FindOrderList("1");
         orders.RemoveItem(history.get());
         // Noting a history already removed from the queue must not bring its lots back.
         orders.NoteHead(*history);
       },
       {},
       {}},
      {"removed",
       [&] {
         orders.Add(state("1", {osSent}));
         orders.RemoveItem(orders.FindOrderList("1").get());
       },
       {},
       {}},
      {"removed by key",
       [&] {
         orders.Add(state("1", {osSent}));
         orders.RemoveKey("1");
       },
       {},
       {}},
      {"deleted by key",
       [&] {
         orders.Add(state("1", {osSent}));
         orders.DeleteKey("1");
       },
       {},
       {}},
      {"freed at its index",
       [&] {
         orders.Add(state("1", {osSent}));
         orders.FreeAt(0);
       },
       {},
       {}},
      {"all freed",
       [&] {
         orders.Add(state("1", {osSent}));
         orders.FreeAll();
       },
       {},
       {}},
      {"saved and loaded",
       [&] {
         orders.Add(state("1", {osWorking, 1, 4}));
         orders.Add(state("2", {osSent, 0, 3}, Sell));
         TStream stream;
         orders.SaveToStream(stream);
         stream.SetPosition(0);
         // The references are read back through the services.
         TOrderServiceLookups lookups;
         // Loading looks up accounts and contracts through these, so the reloaded states point at
         // the fixture's account and contract.
         lookups.FindAccount = [&](std::string_view name) { return refs.FindAccount(name); };
         lookups.FindContract = [&](std::string_view e, std::string_view c, std::string_view d) {
           return refs.FindContract(e, c, d);
         };
         SetOrderServices(std::make_shared<TOrderQServices>(orders, std::move(lookups)));
         ASSERT_TRUE(orders.LoadFromStream(stream, true));
         SetOrderServices(nullptr);
       },
       {3, 3},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A working sell of 1 lot is present in every case, so each case checks the index alongside
    // another order.
    orders.Add(state("99", {osWorking, 0, 1}, Sell));  // listed throughout
    c.Change();
    ASSERT_TRUE(orders.OpenLotsConsistent());
    TOpenLotsByKey margin, queued;
    orders.GatherOpenLots(*account, margin, &queued);
    TOpenLots expected = c.Margin;
    // Its sell lot counts only if the change left order 99 in the queue.
    if (orders.FindOrder("99")) expected.Sell += 1;
    EXPECT_EQ(margin[contract->NameKey()], expected);
    EXPECT_EQ(queued[contract->NameKey()], c.Queued);
    // Clearing must leave the index empty as well, checked before the next case.
    orders.Clear();
    ASSERT_TRUE(orders.OpenLotsConsistent());
    margin.clear();
    queued.clear();
    orders.GatherOpenLots(*account, margin, &queued);
    EXPECT_TRUE(margin.empty() && queued.empty());
  }
}

TEST_F(OrderQSyntheticTest, ConcurrentAddApplyAndTick) {
  constexpr int kOrders = 200;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // Two threads add 200 queued orders each, under IDs 10000 + i and 20000 + i.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOrders; ++i)
        orders.Add(MakeState(IntToStr(10000 * (t + 1) + i), {osQueued}));
    });
  }
  // A third thread applies Sent, Working and Filled to every order in turn, parking a cancel
  // during the Working round.
  threads.emplace_back([&] {
    for (int round = 0; round < 3; ++round) {
      for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kOrders; ++i) {
          const std::string id = IntToStr(10000 * (t + 1) + i);
          orders.Add(MakeState(id, {round == 0 ? osSent : round == 1 ? osWorking : osFilled}));
          if (round == 1) orders.AmendingOrders.AddRequest(Request(id, TAmendAction::Cancel));
        }
      }
    }
  });
  // A fourth thread ticks the watch lists, checks held orders and reads margin until the others
  // finish.
  threads.emplace_back([&] {
    while (!done.load()) {
      orders.SentWatch.Tick();
      orders.QueuedWatch.Tick();
      orders.AmendingOrders.Tick();
      orders.CheckSyntheticOrders(*contract);
      orders.GetAccountMargin("ACC");
    }
  });
  for (int i = 0; i < 3; ++i)
    threads[static_cast<std::size_t>(i)].join();
  // Set only after the adders and the state thread have joined, so the ticking thread runs
  // throughout.
  done = true;
  threads.back().join();
  // Each ID ends up with exactly one history: none is lost or doubled by the interleaving.
  EXPECT_EQ(orders.Count(), 2 * kOrders);
}

}  // namespace
}  // namespace vorn
