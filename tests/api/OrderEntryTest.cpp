// Order entry through the exports, against a logged-on API object whose order requests are
// recorded instead of sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/diag/Trace.h"
#include "core/events/Callbacks.h"
#include "core/session/ClassAPI.h"
#include "core/util/DateTime.h"
#include "core/util/Text.h"
#include "links/LinkLayer.h"
#include "support/CallbackRecorder.h"
#include "support/FakeClock.h"
#include "support/HostText.h"
#include "support/TimeZone.h"
#include "support/TradingFixture.h"
#include "vornintf.h"

namespace vorn {
namespace {

// One order event as queued: the order's id, the id it had before (equal to its id unless the
// order was renamed, as S1 becomes 1002 on release) and its status.
struct TEvent {
  std::string ID, OldID;
  int Status;
};

// Local time is Europe/London (GMT in winter, BST in summer); "now" is a winter day.
class OrderEntryTest : public TradingTest {
 protected:
  // The base fixture's set-up runs first. With the callback thread stopped, posted events stay
  // queued, so the tests can count them with CallbackQueueCount and read them in order through
  // OrderEvents.
  void SetUp() override {
    TradingTest::SetUp();
    StopCallbackThread();
  }

  // The order events queued so far, in posting order.
  static std::vector<TEvent> OrderEvents() {
    // DeliverQueued hands over everything queued so far, so each call sees only events posted
    // since the previous one; events of any other callback id are skipped.
    std::vector<TEvent> events;
    for (const auto& delivery : TCallbackRecorder::DeliverQueued()) {
      if (delivery.Id != VN_CB_ORDER) continue;
      OrderUpdateStruct update;
      // memcpy copies exactly sizeof update bytes, so each order payload must hold at least a
      // whole OrderUpdateStruct.
      std::memcpy(&update, delivery.Payload.data(), sizeof update);
      events.push_back({GetFixed(update.OrderID), GetFixed(update.OldOrderID), update.Status});
    }
    return events;
  }
  // The fixture future's key, used to look up its price subscriber count and its
  // synthetic-contract entry.
  TContractKey FutureKey() const { return Future()->Key(); }

  // Fixed "now": 12 January 2027, 10:15:30 local, which orders stamp as DateClientSent 20270112
  // and TimeClientSent 101530.
  TFakeClock clock_{EncodeDate(2027, 1, 12) + EncodeTime(10, 15, 30, 0)};
  // Declared after clock_, so it is constructed after the clock it installs and destroyed before
  // it.
  TClockInstaller installer_{clock_};

 private:
  // Set for the fixture's whole life, which covers SetUp and every test body; the trigger
  // conversion to UTC depends on it.
  TScopedTimeZone zone_{"Europe/London"};
};

// A protection record with the first leg's price given and fixed values elsewhere: prices "2", "3"
// and stop "4" by default, leg volume 5, stop type "TR", steps "1.5" and "0".
ProtectionStruct Protection(const char* p1, const char* p2 = "2", const char* p3 = "3",
                            const char* stop = "4") {
  ProtectionStruct protection;
  // Zeroing first leaves every unset text field empty and every unset number zero.
  std::memset(&protection, 0, sizeof protection);
  PutTextAndNul(protection.Pr1Price, p1);
  PutTextAndNul(protection.Pr2Price, p2);
  PutTextAndNul(protection.Pr3Price, p3);
  PutTextAndNul(protection.StPrice, stop);
  protection.Pr1Volume = 5;
  PutTextAndNul(protection.StType, "TR");
  PutTextAndNul(protection.StSteps1, "1.5");
  PutTextAndNul(protection.StSteps2, "0");
  return protection;
}

// One row per check, in the order the checks run; each leaves the list, the link and the event
// queue untouched.
TEST_F(OrderEntryTest, EachFailingCheckReturnsItsCodeAndEntersNothing) {
  // A spread of a strategy type the exchange's ticket type does not permit.
  ASSERT_GE(Api().Contracts.AddFromFields("LIFFE", "FTSE", "MAR27-JUN27", Fields("X1=BC|X2=LIFFE")),
            0);
  // Each row names a case, the one change it makes to the API object, the fake links, the order
  // record or the protection record, and the code vnAddProtectionOrder must return.
  const struct {
    const char* name;
    std::function<void(TClassAPI&, TFakeLinks&, NewOrderStruct&, ProtectionStruct&)> change;
    std::int32_t code;
  } cases[] = {
      {"not logged on", [](auto& api, auto&, auto&, auto&) { api.Logon.LoggedOn = false; }, 4},
      {"no order id",
       [](auto& api, auto&, auto&, auto&) {
         // Clearing the new ids and marking the pool as having no local ids leaves neither a host
         // id nor a local id to give the order, which yields 40.
         api.OrderIDs.ClearNewOrderIDs();
         api.OrderIDs.SetOrderIDStatus(TOrderIDPool::kStatusNoLocalIDs);
       },
       40},
      {"host link down", [](auto&, auto& links, auto&, auto&) { links.Host->connected = false; },
       35},
      {"price link down while market data is required",
       [](auto& api, auto& links, auto&, auto&) {
         // Both are needed: a price link that is down fails the entry only while market data is
         // required.
         api.Features.MarketDataRequired = true;
         links.Price->connected = false;
       },
       36},
      {"unknown account",
       [](auto&, auto&, auto& r, auto&) { PutTextAndNul(r.TraderAccount, "NOBODY"); }, 9},
      {"view-only account",
       [](auto&, auto&, auto& r, auto&) { PutTextAndNul(r.TraderAccount, "VIEWER"); }, 34},
      {"unknown contract",
       [](auto&, auto&, auto& r, auto&) { PutTextAndNul(r.ContractDate, "DEC99"); }, 22},
      {"contract not permitted",
       [](auto& api, auto&, auto& r, auto&) {
         // Ticket type 'E' on LIFFE together with the MAR27-JUN27 spread added above (strategy
         // type BC) gives 48; the loop sets the ticket type back to '\0' afterwards.
         api.Exchanges.FindExchange("LIFFE")->TicketType = 'E';
         PutTextAndNul(r.ContractDate, "MAR27-JUN27");
       },
       48},
      {"unknown parent", [](auto&, auto&, auto& r, auto&) { PutTextAndNul(r.ParentID, "777"); },
       25},
      {"unknown order type",
       [](auto&, auto&, auto& r, auto&) { PutTextAndNul(r.OrderType, "NOPE"); }, 21},
      {"auto-created order type",
       [](auto&, auto&, auto& r, auto&) { PutTextAndNul(r.OrderType, "AGGR"); }, 39},
      {"blank price", [](auto&, auto&, auto& r, auto&) { PutTextAndNul(r.Price, "  "); }, 24},
      {"no lots", [](auto&, auto&, auto& r, auto&) { r.Lots = 0; }, 29},
      {"protection price not a number text",
       [](auto&, auto&, auto&, auto& p) { p = Protection("1.2.3"); }, 27},
      {"price not a number", [](auto&, auto&, auto& r, auto&) { PutTextAndNul(r.Price, "1O0"); },
       99},
      {"protection price a lone sign", [](auto&, auto&, auto&, auto& p) { p = Protection("+"); },
       99},
      {"trigger date without a time",
       [](auto&, auto&, auto& r, auto&) { PutTextAndNul(r.TriggerDate, "01072027"); }, 99},
  };
  for (const auto& c : cases) {
    // Each pass starts from two fresh host ids, a fresh limit order and an all-zero protection
    // record.
    AddHostOrderIDs(1001, 2);
    NewOrderStruct record = LimitOrder();
    ProtectionStruct protection;
    std::memset(&protection, 0, sizeof protection);
    c.change(Api(), links_, record, protection);
    // Nine letters and a NUL fill the eleven bytes; the text still being there proves a failing
    // call writes no id.
    char id[11] = "unchanged";
    EXPECT_EQ(vnAddProtectionOrder(&record, &protection, id), c.code) << c.name;
    EXPECT_STREQ(id, "unchanged") << c.name;
    EXPECT_EQ(Api().Orders.Count(), 0) << c.name;
    EXPECT_TRUE(requests_->OrderRequests().empty()) << c.name;
    EXPECT_EQ(CallbackQueueCount(), 0u) << c.name;

    // Every setting a row may change is put back, so each row fails only by its own change.
    Api().Logon.LoggedOn = true;
    Api().Features.MarketDataRequired = false;
    links_.Host->connected = true;
    links_.Price->connected = true;
    Api().Exchanges.FindExchange("LIFFE")->TicketType = '\0';
    Api().OrderIDs.SetOrderIDStatus(TOrderIDPool::kStatusNone);
    Api().OrderIDs.ClearNewOrderIDs();
  }
  // A null record is refused with 99, with a null output as well.
  EXPECT_EQ(vnAddOrder(nullptr, nullptr), 99) << "a null record";
}

TEST_F(OrderEntryTest, EntersQueuedOrderSendsItAndAnnouncesIt) {
  AddHostOrderIDs(1001, 2);
  NewOrderStruct record = LimitOrder();
  PutTextAndNul(record.Price2, "100.3");
  PutTextAndNul(record.ESARef, "ESA-1");
  PutTextAndNul(record.BigRefField, "big");
  PutTextAndNul(record.RoutingID2, "R2");
  record.BuySell = 'X';
  char id[11];
  // All eleven bytes are 'x' with no terminator, so the STREQ below passes only if vnAddOrder
  // writes a NUL-terminated id.
  std::memset(id, 'x', sizeof id);
  ASSERT_EQ(vnAddOrder(&record, id), 0);
  // The first host id added, 1001, goes to the first order.
  EXPECT_STREQ(id, "1001");

  const auto order = Api().Orders.FindOrder("1001");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Status, osQueued);
  EXPECT_EQ(order->UserName, "USER1");
  EXPECT_EQ(order->Contract, Future());
  // BuySell 'X' in the record becomes Cross.
  EXPECT_EQ(order->BuySell, Cross);
  EXPECT_DOUBLE_EQ(order->Price, 100.0);
  EXPECT_DOUBLE_EQ(order->Price2, 100.3);
  EXPECT_EQ(order->ESARef(), "ESA-1");
  EXPECT_EQ(order->BigRefField(), "big");
  EXPECT_EQ(order->RoutingID2(), "R2");
  // Both stamps come from the fake clock set in the fixture.
  EXPECT_EQ(order->DateClientSent, "20270112");
  EXPECT_EQ(order->TimeClientSent, "101530");
  EXPECT_FALSE(order->IsProtectionOrder);

  const auto requests = requests_->OrderRequests();
  ASSERT_EQ(requests.size(), 1u);
  // 3301 is the add-order request, the same Message ID the trace test shows.
  EXPECT_EQ(requests[0].Code, 3301);
  EXPECT_EQ(requests[0].Order->ID, "1001");
  EXPECT_EQ(requests[0].Order->BuySell, Cross);
  EXPECT_EQ(requests[0].Order->TargetLots, 1);

  // The sixteen-letter user name is kept as its first eleven letters, ABCDEFGHIJK.
  ASSERT_EQ(vnAddOrderEx(&record, nullptr, "ABCDEFGHIJKLMNOP"), 0) << "a nil output is allowed";
  EXPECT_EQ(Api().Orders.FindOrder("1002")->UserName, "ABCDEFGHIJK");

  const auto events = OrderEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].ID, "1001");
  // A newly entered order's event carries its own id as the old id too.
  EXPECT_EQ(events[0].OldID, "1001");
  EXPECT_EQ(events[0].Status, osQueued);
  EXPECT_EQ(events[1].ID, "1002");
}

TEST_F(OrderEntryTest, WithoutHostIDsOrdersWaitUnderLocalIDsAndStaySeparate) {
  // No host ids are added, so the orders get local ids N1 and N2 and no request is sent.
  const NewOrderStruct record = LimitOrder();
  char first[11], second[11];
  ASSERT_EQ(vnAddOrder(&record, first), 0);
  ASSERT_EQ(vnAddOrder(&record, second), 0);
  EXPECT_STREQ(first, "N1");
  EXPECT_STREQ(second, "N2");
  EXPECT_EQ(Api().Orders.Count(), 2) << "identical orders in the same second stay two orders";
  EXPECT_TRUE(requests_->OrderRequests().empty());
  const auto events = OrderEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].ID, "N1");
  EXPECT_EQ(events[0].OldID, "N1");
  EXPECT_EQ(events[1].ID, "N2");
  EXPECT_EQ(events[1].OldID, "N2");
}

TEST_F(OrderEntryTest, SyntheticOrderIsHeldSubscribedAndNotSent) {
  // The held order takes S1 and its own id series, yet host id 1001 is still used up, leaving only
  // 1002.
  AddHostOrderIDs(1001, 2);
  NewOrderStruct record = LimitOrder();
  PutTextAndNul(record.OrderType, "SYNSTOP");
  char id[11];
  ASSERT_EQ(vnAddOrder(&record, id), 0);
  EXPECT_STREQ(id, "S1");
  EXPECT_EQ(Api().Orders.FindOrder("S1")->Status, osHeldOrder);
  EXPECT_TRUE(requests_->OrderRequests().empty());
  // Holding the order subscribes to the future's prices once and registers the future as a
  // synthetic contract.
  EXPECT_EQ(Api().Subscriptions.PriceSubscriberCount(FutureKey()), 1);
  EXPECT_EQ(Api().Orders.SyntheticContractCount(TOrderQ::SyntheticContractKey(FutureKey())), 1);
  EXPECT_EQ(Api().OrderIDs.PreAllocatedIDs(), std::vector<std::string>{"1002"})
      << "a held order uses up a host id all the same";
  const auto events = OrderEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ID, "S1");
  EXPECT_EQ(events[0].Status, osHeldOrder);
}

TEST_F(OrderEntryTest, CheckAtOnceReleasesAtTheTriggerWithTheSubscriptionsBalanced) {
  AddHostOrderIDs(1001, 2);
  // This subscription belongs to the application; the held order adds and drops its own on top of
  // it.
  Api().Subscriptions.SubscribePrice(FutureKey());  // the application's own subscription
  // A last trade of 101 lies above the stop, so CheckNow 'Y' releases the order at entry.
  ASSERT_TRUE(Future()->SetPrice(5, 3, 101));       // last trade above the stop
  NewOrderStruct record = LimitOrder();
  PutTextAndNul(record.OrderType, "SYNSTOP");
  record.CheckNow = 'Y';
  char id[11];
  ASSERT_EQ(vnAddOrder(&record, id), 0);
  EXPECT_STREQ(id, "S1");

  // The released order is entered under 1002, because 1001 was used up when S1 was held.
  const auto released = Api().Orders.FindOrder("1002");
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(released->Status, osQueued);
  const auto requests = requests_->OrderRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Order->ID, "1002");
  EXPECT_EQ(Api().Subscriptions.PriceSubscriberCount(FutureKey()), 1)
      << "the application keeps its subscription";
  // Once released, the order no longer keeps the future registered as a synthetic contract.
  EXPECT_FALSE(Api().Orders.IsSyntheticContract(TOrderQ::SyntheticContractKey(FutureKey())));
  const auto events = OrderEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].ID, "S1");
  EXPECT_EQ(events[0].Status, osHeldOrder);
  EXPECT_EQ(events[1].ID, "1002");
  // The released order's event links the new id 1002 to the held id S1.
  EXPECT_EQ(events[1].OldID, "S1");
  EXPECT_EQ(events[1].Status, osQueued);
}

// With extra trace detail on (any vnEnable, whatever its flags), a held order released at its
// trigger is traced once: its add request's fields as written, the last trade that released it
// and the prices it held.
TEST_F(OrderEntryTest, ReleasedHeldOrderIsTracedWithItsRequest) {
  // The real link layer builds and sends the requests on the fake host link, so the recorder is no
  // longer used and requests_ is cleared.
  AttachLinkLayer(Api());  // the requests are built and sent on the fake host link
  requests_ = nullptr;
  // Every flag is cleared first; vnEnable(0) then turns on only the extra detail.
  vnDisable(0xFF);
  vnEnable(0);  // no flag, only the extra detail
  AddHostOrderIDs(1001, 2);
  Api().Subscriptions.SubscribePrice(FutureKey());  // the prices stay once the stop is released
  // Bid 100.5, offer 101.5 and last trade 101 are the prices that appear in the trace below as
  // best bid, best offer and last trade.
  ASSERT_TRUE(Future()->SetPrice(0, 5, 100.5));
  ASSERT_TRUE(Future()->SetPrice(1, 6, 101.5));
  ASSERT_TRUE(Future()->SetPrice(5, 3, 101));  // last trade above the stop
  NewOrderStruct record = LimitOrder();
  PutTextAndNul(record.OrderType, "SYNSTOP");
  PutTextAndNul(record.Price2, "99.5");
  record.CheckNow = 'Y';
  // Only text written after this point is compared, which assumes the trace file only grows.
  const std::string before = ReadFileText(TraceFileName());
  ASSERT_EQ(vnAddOrder(&record, nullptr), 0);
  const std::string written = ReadFileText(TraceFileName()).substr(before.size());

  const std::string expected =
      "10:15:30.000 TOrderQ.SendSyntheticOrder \r\n"
      "  Message ID       3301\r\n"
      "  VORN OrderID     1002\r\n"
      "  Trader Accnt     TRADER1\r\n"
      "  User Name        USER1\r\n"
      "  Exchange Name    LIFFE\r\n"
      "  Contract Name    FTSE\r\n"
      "  Contract Date    MAR27\r\n"
      "  Order Type       MARKET\r\n"
      "  Order Type ID    1\r\n"
      "  Buy/Sell         1\r\n"
      "  Target Lots      1\r\n"
      "  Price            0.00000000\r\n"
      "  Price 2          99.50000000\r\n"
      "  Total PL         0\r\n"
      "  Margin Required  0.00000000\r\n"
      "  Linked Order     \r\n"
      "  Client X Ref P   0\r\n"
      "  Date/Time ClientSent  20270112101530\r\n"
      "  Best Bid Price   100.5\r\n"
      "  Best Offer Price 101.5\r\n"
      "  Last Trade Price 101\r\n"
      "  Entered Price    100\r\n"
      "  Entered Price2   99.5\r\n";
  // The block must start at the release's header and match byte for byte, with its CR LF line ends
  // and eight-decimal prices.
  const auto at = written.find("10:15:30.000 TOrderQ.SendSyntheticOrder ");
  ASSERT_NE(at, std::string::npos) << written;
  EXPECT_EQ(written.substr(at, expected.size()), expected);
  // No second SendSyntheticOrder after the block: the release is traced once.
  EXPECT_EQ(written.find("TOrderQ.SendSyntheticOrder", at + expected.size()), std::string::npos);
  EXPECT_EQ(written.find("Build Order: "), std::string::npos) << "Debugging is off";
  // The host link's sent list is read under its lock; exactly one 3301 went out for the released
  // order.
  std::lock_guard guard(links_.Host->lock);
  EXPECT_EQ(std::count(links_.Host->sent.begin(), links_.Host->sent.end(), "3301"), 1);
}

TEST_F(OrderEntryTest, RequestForQuoteMayHaveNoLots) {
  AddHostOrderIDs(1001, 1);
  NewOrderStruct record = LimitOrder();
  // RFQI takes no price, so the record's price 100 is stored as 0 and zero lots are accepted.
  PutTextAndNul(record.OrderType, "RFQI");
  record.Lots = 0;
  EXPECT_EQ(vnAddOrder(&record, nullptr), 0);
  EXPECT_DOUBLE_EQ(Api().Orders.FindOrder("1001")->Price, 0.0) << "the type takes no price";
}

TEST_F(OrderEntryTest, ProtectionOrderCarriesItsLegs) {
  AddHostOrderIDs(1001, 1);
  const NewOrderStruct record = LimitOrder();
  // Leg prices are kept as the text written ("-.5", "+2"), while the steps text "1.5" is stored as
  // the number 1.5.
  const ProtectionStruct protection = Protection("-.5", "+2", "3.");
  ASSERT_EQ(vnAddProtectionOrder(&record, &protection, nullptr), 0);
  const auto order = Api().Orders.FindOrder("1001");
  EXPECT_TRUE(order->IsProtectionOrder);
  EXPECT_EQ(order->Pr1Price(), "-.5");
  EXPECT_EQ(order->Pr2Price(), "+2");
  EXPECT_EQ(order->StPrice(), "4");
  EXPECT_EQ(order->Pr1Volume, 5);
  EXPECT_EQ(order->StType(), "TR");
  EXPECT_DOUBLE_EQ(order->StSteps1, 1.5);
}

TEST_F(OrderEntryTest, BatchIsVerifiedWholeThenEnteredUnderTheFirstOrdersID) {
  AddHostOrderIDs(1001, 6);
  NewOrderStruct orders[3] = {LimitOrder(), LimitOrder(), LimitOrder()};
  // The third order's unknown account fails the batch as a whole with 9: nothing is entered,
  // nothing sent and no id taken.
  PutTextAndNul(orders[2].TraderAccount, "NOBODY");
  char ids[3][11] = {};
  EXPECT_EQ(vnAddBatchOrder(3, orders, ids), 9);
  EXPECT_EQ(Api().Orders.Count(), 0);
  EXPECT_TRUE(requests_->OrderRequests().empty());
  EXPECT_EQ(Api().OrderIDs.PreAllocatedIDs().size(), 6u) << "verification takes no ids";

  PutTextAndNul(orders[2].TraderAccount, "TRADER1");
  // The first order's BatchID is overwritten with empty text whatever it held.
  PutTextAndNul(orders[0].BatchID, "junk");
  ASSERT_EQ(vnAddBatchOrder(3, orders, ids), 0);
  EXPECT_STREQ(ids[0], "1001");
  EXPECT_STREQ(ids[1], "1002");
  EXPECT_STREQ(ids[2], "1003");
  // The batch id is written back into the caller's records as well as into the orders: empty for
  // the first, the first order's id for the rest.
  EXPECT_STREQ(orders[0].BatchID, "");
  EXPECT_STREQ(orders[2].BatchID, "1001");
  EXPECT_EQ(Api().Orders.FindOrder("1001")->BatchID(), "");
  EXPECT_EQ(Api().Orders.FindOrder("1003")->BatchID(), "1001");
  EXPECT_EQ(Api().Orders.FindOrder("1003")->BatchCount, 1001);
  EXPECT_EQ(requests_->OrderRequests().size(), 3u);

  // The second batch takes ids 1004 to 1006, bringing the list to six orders.
  EXPECT_EQ(vnAddBatchOrder(3, orders, nullptr), 0) << "a nil id array takes no output";
  EXPECT_EQ(Api().Orders.Count(), 6);
}

TEST_F(OrderEntryTest, OwnBatchTypeMakesTheOrderItsOwnBatch) {
  AddHostOrderIDs(1001, 1);
  NewOrderStruct record = LimitOrder();
  // With this batch type the order becomes its own batch, its BatchID being its own id 1001.
  PutTextAndNul(record.BatchType, "10000");
  ASSERT_EQ(vnAddOrder(&record, nullptr), 0);
  EXPECT_EQ(Api().Orders.FindOrder("1001")->BatchID(), "1001");
}

// An aggregate sell on the fixture future for TRADER1, reference "agg", cross reference 9.
AggregateOrderStruct Aggregate() {
  AggregateOrderStruct record;
  std::memset(&record, 0, sizeof record);
  PutTextAndNul(record.TraderAccount, "TRADER1");
  PutTextAndNul(record.ExchangeName, "LIFFE");
  PutTextAndNul(record.CommodityName, "FTSE");
  PutTextAndNul(record.ContractDate, "MAR27");
  record.BuySell = 'S';
  PutTextAndNul(record.Reference, "agg");
  record.XRef = 9;
  return record;
}

TEST_F(OrderEntryTest, AggregateOrderMakesItsOrderTypeWhichOrdersMayNotName) {
  AddHostOrderIDs(1001, 2);
  const AggregateOrderStruct record = Aggregate();
  char id[11];
  ASSERT_EQ(vnAddAggregateOrder(&record, id), 0);
  EXPECT_STREQ(id, "1001");
  // Entering the aggregate creates the LIFFE order type "AggOrder", marked as auto-created.
  const auto type = Api().OrderTypes.FindOrderType("LIFFE", "AggOrder");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->OrderTypeID, VN_OT_AGGREGATE_ORDER);
  EXPECT_TRUE(type->AutoCreated);
  const auto order = Api().Orders.FindOrder("1001");
  EXPECT_EQ(order->OrderType, type);
  EXPECT_EQ(order->BuySell, Sell);
  EXPECT_EQ(order->GetReference(), "agg");
  ASSERT_EQ(requests_->OrderRequests().size(), 1u);
  ASSERT_EQ(OrderEvents().size(), 1u);

  NewOrderStruct named = LimitOrder();
  PutTextAndNul(named.OrderType, "AggOrder");
  // Naming that type in an ordinary order is refused with 39, the same code as the AGGR row of the
  // checks table.
  EXPECT_EQ(vnAddOrder(&named, nullptr), 39);
}

TEST_F(OrderEntryTest, CustomerRequestNeedsAMatchingAggregateParent) {
  AddHostOrderIDs(1001, 20);
  // TRADER2 is made a known, tradable account so its row can fail only for not matching the
  // parent, not as an unknown account.
  auto trader2 = std::make_shared<TTraderAccountItem>("TRADER2");
  trader2->Tradable = true;
  Api().Accounts.Add(trader2);
  const AggregateOrderStruct aggregate = Aggregate();
  ASSERT_EQ(vnAddAggregateOrder(&aggregate, nullptr), 0);
  const NewOrderStruct limit = LimitOrder();
  // The aggregate took 1001, so this order is 1002.
  ASSERT_EQ(vnAddOrder(&limit, nullptr), 0);  // 1002, not an aggregate
  // The host's state of the aggregate names its exchange.
  auto parent = Api().Orders.FindOrder("1001");
  parent->ExchangeName = "LIFFE";

  // A request that matches parent 1001 in every field; 4 lots with 1 done, and an average price
  // text "x".
  const auto request = [] {
    CustReqStruct record;
    std::memset(&record, 0, sizeof record);
    PutTextAndNul(record.TraderAccount, "TRADER1");
    PutTextAndNul(record.ExchangeName, "LIFFE");
    PutTextAndNul(record.CommodityName, "FTSE");
    PutTextAndNul(record.ContractDate, "MAR27");
    record.BuySell = 'B';
    PutTextAndNul(record.Price, "101.5");
    PutTextAndNul(record.ParentID, "1001");
    record.Lots = 4;
    record.LotsDone = 1;
    PutTextAndNul(record.AveragePrice, "x");
    return record;
  };
  const struct {
    const char* name;
    std::function<void(CustReqStruct&)> change;
  } mismatches[] = {
      {"no such parent", [](auto& r) { PutTextAndNul(r.ParentID, "999"); }},
      {"parent not an aggregate", [](auto& r) { PutTextAndNul(r.ParentID, "1002"); }},
      {"other commodity", [](auto& r) { PutTextAndNul(r.CommodityName, "GILT"); }},
      {"other contract date", [](auto& r) { PutTextAndNul(r.ContractDate, "JUN27 C6500"); }},
      {"other trader account", [](auto& r) { PutTextAndNul(r.TraderAccount, "TRADER2"); }},
      {"other exchange", [&parent](auto&) { parent->ExchangeName = "CME"; }},
  };
  // Every row starts from a fresh record. The parent's exchange is set back after each, since the
  // last row changes the parent rather than the record.
  for (const auto& m : mismatches) {
    CustReqStruct record = request();
    m.change(record);
    EXPECT_EQ(vnAddCustRequest(&record, nullptr), 45) << m.name;
    parent->ExchangeName = "LIFFE";
  }
  // Only the aggregate and the limit order exist: no mismatch entered anything.
  EXPECT_EQ(Api().Orders.Count(), 2);

  const CustReqStruct record = request();
  char id[11];
  ASSERT_EQ(vnAddCustRequest(&record, id), 0);
  const auto order = Api().Orders.FindOrder(id);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->OrderType->Name(), "CustReq");
  // The request is entered under order type "CustReq", id 26.
  EXPECT_EQ(order->OrderType->OrderTypeID, 26);
  EXPECT_EQ(order->ParentID(), "1001");
  EXPECT_EQ(order->ExchangeName, "LIFFE");
  EXPECT_EQ(order->TargetLots, 4);
  // LotsDone becomes ActualLots, and the text "x" leaves AveragePrice at 0.
  EXPECT_EQ(order->ActualLots, 1);
  EXPECT_DOUBLE_EQ(order->Price, 101.5);
  EXPECT_DOUBLE_EQ(order->AveragePrice, 0.0);
}

// The offset is the one in force at the trigger's own date, not today's (a winter day).
TEST_F(OrderEntryTest, TriggerIsConvertedToUTCWithTheOffsetAtItsDate) {
  AddHostOrderIDs(1001, 2);
  NewOrderStruct record = LimitOrder();
  // The date is given day first: 01072027 is stored as 20270701.
  PutTextAndNul(record.TriggerDate, "01072027");
  PutTextAndNul(record.TriggerTime, "103000");
  ASSERT_EQ(vnAddOrder(&record, nullptr), 0);
  EXPECT_EQ(Api().Orders.FindOrder("1001")->TriggerDate(), "20270701");
  // 10:30 on 1 July is BST, one hour ahead, so it becomes 09:30 UTC although "now" is in winter.
  EXPECT_EQ(Api().Orders.FindOrder("1001")->TriggerTime(), "093000");

  // "Now" moves to a summer morning; a trigger on 1 February is in GMT, so its 10:30 stays 10:30.
  clock_.SetNow(EncodeDate(2027, 7, 1) + EncodeTime(8, 0, 0, 0));
  PutTextAndNul(record.TriggerDate, "01022027");
  ASSERT_EQ(vnAddOrder(&record, nullptr), 0);
  EXPECT_EQ(Api().Orders.FindOrder("1002")->TriggerTime(), "103000");
}

// Application threads enter orders while the host's id batches release the orders waiting
// under local ids.
TEST_F(OrderEntryTest, ThreadsEnterOrdersWhileHostIDsArrive) {
  // Four threads enter 25 orders each, 100 in all.
  constexpr int kThreads = 4;
  constexpr int kOrders = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&failures] {
      const NewOrderStruct record = LimitOrder();
      for (int i = 0; i < kOrders; ++i)
        if (vnAddOrder(&record, nullptr) != 0) ++failures;
    });
  // Ten batches of ten host ids run from 1001 to 1100, one per order; each batch is followed by a
  // check that releases orders waiting under local ids.
  threads.emplace_back([this] {
    for (int batch = 0; batch < 10; ++batch) {
      AddHostOrderIDs(1001 + batch * 10, 10);
      Api().OrderIDs.CheckQueuedMHUBOrders();
    }
  });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures, 0);
  // Every order is entered once, whether it got a host id at entry or waited under a local id.
  EXPECT_EQ(Api().Orders.Count(), kThreads * kOrders);
}

}  // namespace
}  // namespace vorn
