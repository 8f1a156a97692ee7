// Wholesale pairs and the consolidated position through the exports, against a logged-on API
// object whose requests are recorded instead of sent.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/diag/ErrorLog.h"
#include "core/diag/Trace.h"
#include "core/events/Callbacks.h"
#include "core/session/ClassAPI.h"
#include "core/trading/TraderPosition.h"
#include "core/util/DateTime.h"
#include "core/util/Text.h"
#include "support/CallbackRecorder.h"
#include "support/FakeClock.h"
#include "support/HostText.h"
#include "support/RecordBytes.h"
#include "support/TempDir.h"
#include "support/TradingFixture.h"
#include "vornintf.h"

namespace vorn {
namespace {

// The ID, previous ID and status taken from one queued order callback, so that tests can compare
// events as plain strings.
struct TEvent {
  std::string ID, OldID;
  int Status;
};

// Each test starts logged on through TradingTest, with callbacks held in the queue and host order
// IDs 1001 and 1002 ready for the first pair.
class WholesaleOrdersTest : public TradingTest {
 protected:
  void SetUp() override {
    TradingTest::SetUp();
    // With the callback thread stopped, order events stay queued until OrderEvents delivers them,
    // and CallbackQueueCount can prove that a failed call queued nothing.
    StopCallbackThread();
    // A pair takes two IDs, so the primary is expected as "1001" and the secondary as "1002".
    AddHostOrderIDs(1001, 2);
  }

  // Delivers everything queued and keeps only the order callbacks, in queue order; callbacks of
  // any other kind are dropped and are not seen again.
  static std::vector<TEvent> OrderEvents() {
    std::vector<TEvent> events;
    for (const auto& delivery : TCallbackRecorder::DeliverQueued()) {
      if (delivery.Id != VN_CB_ORDER) continue;
      OrderUpdateStruct update;
      // Copies sizeof update bytes out of the payload, so every order payload must be at least
      // that long; copying also avoids reading the struct in place from an unaligned buffer.
      std::memcpy(&update, delivery.Payload.data(), sizeof update);
      events.push_back({GetFixed(update.OrderID), GetFixed(update.OldOrderID), update.Status});
    }
    return events;
  }

  // A primary buy and a secondary sell of the future.
  static NewOrderStruct Primary() { return LimitOrder(); }
  // Identical to the primary except for the side, so any field a case changes on one record is the
  // only difference between the two.
  static NewOrderStruct Secondary() {
    NewOrderStruct record = LimitOrder();
    record.BuySell = 'S';
    return record;
  }

  // installer_ is declared after clock_, so it is built after the clock and destroyed before it,
  // and the exports never see a clock that is already gone.
  TFakeClock clock_{EncodeDate(2027, 1, 12) + EncodeTime(10, 15, 30, 0)};
  TClockInstaller installer_{clock_};
};

// One of the four exports on a pair of records.
using TPairExport =
    std::function<std::int32_t(const NewOrderStruct&, const NewOrderStruct&, OrderIDPair*)>;

// Both strings are NUL-terminated in the first two leg slots; the other slots stay zeroed.
LegPriceStruct LegPrices(const char* first, const char* second) {
  LegPriceStruct prices{};
  PutTextAndNul(prices.LegPrice[0], first);
  PutTextAndNul(prices.LegPrice[1], second);
  return prices;
}

BasisStruct Basis() {
  BasisStruct basis{};
  PutTextAndNul(basis.ISINCode, "GB0001");
  PutTextAndNul(basis.CashPrice, "99.5");
  basis.Methodology = 'M';
  PutTextAndNul(basis.BasisRef, "REF7");
  return basis;
}

// The second leg price is empty, so tests of the leg prices check only the first.
const LegPriceStruct kLegs = LegPrices("1.5", "");
const BasisStruct kBasis = Basis();

struct TPairCase {
  const char* name;
  TPairExport enter;
  const char* batchType;
  bool sharesBatch;  // the secondary joins the primary's batch
};

// The three crossing rows differ only in the last argument: 'N' gives batch type "42", while both
// 'k' and 'K' give "46". Only basis ("43") and against-actual ("45") give the secondary its own
// batch.
const TPairCase kPairs[] = {
    {"crossing",
     [](const auto& p, const auto& s, auto* ids) { return vnAddCrossingOrder(&p, &s, &kLegs, ids, 'N'); },
     "42", true},
    {"crossing fill and kill",
     [](const auto& p, const auto& s, auto* ids) { return vnAddCrossingOrder(&p, &s, &kLegs, ids, 'k'); },
     "46", true},
    {"crossing fill and kill, capital",
     [](const auto& p, const auto& s, auto* ids) { return vnAddCrossingOrder(&p, &s, &kLegs, ids, 'K'); },
     "46", true},
    {"block", [](const auto& p, const auto& s, auto* ids) { return vnAddBlockOrder(&p, &s, &kLegs, ids); },
     "44", true},
    {"basis", [](const auto& p, const auto& s, auto* ids) { return vnAddBasisOrder(&p, &s, &kBasis, ids); },
     "43", false},
    {"against actual",
     [](const auto& p, const auto& s, auto* ids) { return vnAddAAOrder(&p, &s, "ALICE", "BOB", ids); },
     "45", false},
};

// Each row enters one pair and checks the list, the sent request and the queued events. At the end
// of the loop body, the orders, the request recorder and IDs 1001 and 1002 are reset, so every row
// starts from the same state.
TEST_F(WholesaleOrdersTest, EachExportListsBothOrdersAnnouncesThemAndSendsOnePairRequest) {
  for (const TPairCase& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    NewOrderStruct secondary = Secondary();
    secondary.BuySell = 'X';  // any side but 'B' sells
    PutTextAndNul(secondary.BatchID, "777");
    OrderIDPair ids;
    // Filling the IDs with 'x' makes the string checks prove that the export wrote both IDs with
    // their terminators.
    std::memset(&ids, 'x', sizeof ids);
    // The primary and secondary are passed by reference and the lambda takes their addresses, so
    // each export receives valid pointers here.
    ASSERT_EQ(pair.enter(Primary(), secondary, &ids), 0);
    EXPECT_STREQ(ids.PrimaryOrderID, "1001");
    EXPECT_STREQ(ids.SecondaryOrderID, "1002");

    const auto primaryOrder = Api().Orders.FindOrder("1001");
    const auto secondaryOrder = Api().Orders.FindOrder("1002");
    ASSERT_NE(primaryOrder, nullptr);
    ASSERT_NE(secondaryOrder, nullptr);
    EXPECT_EQ(primaryOrder->Status, osQueued);
    EXPECT_EQ(secondaryOrder->Status, osQueued);
    EXPECT_EQ(primaryOrder->BuySell, Buy);
    EXPECT_EQ(secondaryOrder->BuySell, Sell);
    EXPECT_EQ(secondaryOrder->UserName, "USER1");
    EXPECT_EQ(primaryOrder->BatchType(), pair.batchType);
    EXPECT_EQ(secondaryOrder->BatchType(), pair.batchType);
    EXPECT_EQ(primaryOrder->BatchID(), "1001");
    EXPECT_EQ(secondaryOrder->BatchID(), pair.sharesBatch ? "1001" : "1002")
        << "the record's batch ID is never taken";

    // A pair goes out as exactly one wholesale request and never as two single-order requests.
    const auto requests = requests_->WholesaleRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests_->OrderRequests().empty());
    const auto& request = requests[0];
    EXPECT_EQ(request.Primary->ID, "1001");
    EXPECT_EQ(request.Secondary->ID, "1002");
    EXPECT_EQ(request.Secondary->BatchType(), pair.batchType);
    // Leg prices travel only with the batch types whose secondary shares the primary's batch,
    // which are crossing and block.
    EXPECT_EQ(request.HasLegPrices, pair.sharesBatch);
    if (request.HasLegPrices) {
      EXPECT_STREQ(request.LegPrices.LegPrice[0], "1.5");
    }
    // The basis and against-actual flags are tied to their batch types, so each row checks that
    // the other flags stay off.
    EXPECT_EQ(request.HasBasis, std::string(pair.batchType) == "43");
    EXPECT_EQ(request.AgainstActual, std::string(pair.batchType) == "45");
    if (request.HasBasis) {
      // The basis fields are copied onto both listed orders and onto the order the request
      // carries.
      for (const auto& order : {primaryOrder, secondaryOrder, request.Secondary}) {
        EXPECT_EQ(order->ISINCode(), "GB0001");
        EXPECT_EQ(order->CashPrice(), "99.5");
        EXPECT_EQ(order->Methodology, 'M');
        EXPECT_EQ(order->BasisRef(), "REF7");
      }
    }

    // Exactly two events are queued, primary first, both queued; the primary's old ID is its own
    // ID.
    const auto events = OrderEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].ID, "1001");
    EXPECT_EQ(events[0].OldID, "1001");
    EXPECT_EQ(events[0].Status, osQueued);
    EXPECT_EQ(events[1].ID, "1002");
    EXPECT_EQ(events[1].Status, osQueued);

    // Next pair on fresh ids and a fresh recorder.
    Api().Orders.Clear();
    // A fresh recorder replaces the one that holds this row's request, so the next row's size
    // check counts only its own request.
    requests_ = &TFakeLinkRequests::Install(Api());
    AddHostOrderIDs(1001, 2);
  }
}

// FirstUser names the buyer's user whatever the primary's side. With the primary selling, the
// second name given ("BOB45678901") comes first.
TEST_F(WholesaleOrdersTest, AgainstActualNamesTheBuyersUserFirst) {
  for (const char side : {'B', 'S'}) {
    SCOPED_TRACE(side);
    NewOrderStruct primary = Primary();
    primary.BuySell = side;
    NewOrderStruct secondary = Primary();
    secondary.BuySell = side == 'B' ? 'S' : 'B';
    // An 11-byte field filled to the brim is read no further.
    char second[12] = "BOB45678901";
    // Overwriting the terminator leaves no NUL in the array. The expected "BOB45678901" therefore
    // shows the export reads at most 11 bytes and never reaches the 'Z'.
    second[11] = 'Z';
    ASSERT_EQ(vnAddAAOrder(&primary, &secondary, "ALICE", second, nullptr), 0);
    const auto requests = requests_->WholesaleRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].FirstUser, side == 'B' ? "ALICE" : "BOB45678901");
    EXPECT_EQ(requests[0].SecondUser, side == 'B' ? "BOB45678901" : "ALICE");
    requests_ = &TFakeLinkRequests::Install(Api());
    // The second round enters on IDs 2001 and 2002, because the IDs of the first round are already
    // used.
    AddHostOrderIDs(2001, 2);
  }
}

// Each row leaves the list, the link, the event queue and the caller's IDs untouched.
TEST_F(WholesaleOrdersTest, EachFailureReturnsItsCodeInOrderAndEntersNothing) {
  // Crossing with null leg prices, which is still valid input, so only each row's change makes the
  // call fail.
  const auto crossing = [](const auto& p, const auto& s, auto* ids) {
    return vnAddCrossingOrder(&p, &s, nullptr, ids, 'N');
  };
  const auto basis = [](const auto& p, const auto& s, auto* ids) {
    return vnAddBasisOrder(&p, &s, &kBasis, ids);
  };
  // One row per failure: the change that causes it, the code expected, how many pre-allocated IDs
  // remain, and the last-error message when one is written.
  const struct {
    const char* name;
    TPairExport enter;
    std::function<void(TClassAPI&, TFakeLinks&, NewOrderStruct&, NewOrderStruct&)> change;
    std::int32_t code;
    // Only the not-logged-on and null-record rows keep both IDs; every other row expects none
    // left.
    std::size_t idsLeft;  // of the two the fixture adds
    const char* lastError;
  } cases[] = {
      {"not logged on", crossing, [](auto& api, auto&, auto&, auto&) { api.Logon.LoggedOn = false; },
       4, 2, nullptr},
      {"no order ids", crossing,
       [](auto& api, auto&, auto&, auto&) {
         api.OrderIDs.ClearNewOrderIDs();
         api.OrderIDs.SetOrderIDStatus(TOrderIDPool::kStatusNoLocalIDs);
       },
       40, 0, nullptr},
      {"host link down", crossing,
       [](auto&, auto& links, auto&, auto&) { links.Host->connected = false; }, 35, 0, nullptr},
      {"price link down while market data is required", crossing,
       [](auto& api, auto& links, auto&, auto&) {
         api.Features.MarketDataRequired = true;
         links.Price->connected = false;
       },
       36, 0, nullptr},
      {"exchanges differ", crossing,
       [](auto&, auto&, auto&, auto& s) { PutTextAndNul(s.ExchangeName, "CME"); }, 41, 0,
       nullptr},
      {"primary does not build", crossing,
       [](auto&, auto&, auto& p, auto&) { PutTextAndNul(p.TraderAccount, "NOBODY"); }, 99, 0,
       "Error Building Primary Order"},
      {"primary price not a number", basis,
       [](auto&, auto&, auto& p, auto&) { PutTextAndNul(p.Price, "1O0"); }, 99, 0,
       "Error Building Primary Order"},
      {"secondary does not build", crossing,
       [](auto&, auto&, auto&, auto& s) { PutTextAndNul(s.OrderType, "AGGR"); }, 99, 0,
       "Error Building SecondaryOrder"},
      {"basis secondary does not build", basis,
       [](auto&, auto&, auto&, auto& s) { s.Lots = 0; }, 99, 0, "Error Building Secondary Order"},
      {"a null record", [](const auto& p, const auto&, auto* ids) {
         return vnAddAAOrder(&p, nullptr, "A", "B", ids);
       },
       [](auto&, auto&, auto&, auto&) {}, 99, 2, nullptr},
  };
  // Each row changes a fresh pair of records or the API state, calls the export, and checks that
  // nothing was entered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this clear, a message left by an earlier row could satisfy this row's expected
    // message.
    ClearLastError();
    NewOrderStruct primary = Primary(), secondary = Secondary();
    c.change(Api(), links_, primary, secondary);
    OrderIDPair ids;
    std::memset(&ids, 'x', sizeof ids);
    EXPECT_EQ(c.enter(primary, secondary, &ids), c.code);
    // The ID checks compare only the first byte, which would no longer be 'x' if the export had
    // written an ID.
    EXPECT_EQ(ids.PrimaryOrderID[0], 'x');
    EXPECT_EQ(Api().Orders.Count(), 0);
    EXPECT_TRUE(requests_->WholesaleRequests().empty());
    EXPECT_EQ(CallbackQueueCount(), 0u);
    EXPECT_EQ(Api().OrderIDs.PreAllocatedIDs().size(), c.idsLeft);
    if (c.lastError) {
      EXPECT_EQ(LastError().Message, c.lastError);
    }

    // Undoes every change any row can make and refills IDs 1001 and 1002, so no row depends on the
    // rows before it.
    Api().Logon.LoggedOn = true;
    Api().Features.MarketDataRequired = false;
    links_.Host->connected = true;
    links_.Price->connected = true;
    Api().OrderIDs.SetOrderIDStatus(TOrderIDPool::kStatusNone);
    Api().OrderIDs.ClearNewOrderIDs();
    AddHostOrderIDs(1001, 2);
  }
}

// The pair builder leaves the contract's permission unchecked (order entry gives 48).
TEST_F(WholesaleOrdersTest, PairIsBuiltWithoutThePermissionCheck) {
  // A contract whose date is a spread of two months on an exchange with ticket type 'E'; a single
  // order on it is refused, while the pair builder accepts it.
  ASSERT_GE(Api().Contracts.AddFromFields("LIFFE", "FTSE", "MAR27-JUN27", Fields("X1=BC|X2=LIFFE")),
            0);
  Api().Exchanges.FindExchange("LIFFE")->TicketType = 'E';
  NewOrderStruct primary = Primary(), secondary = Secondary();
  PutTextAndNul(primary.ContractDate, "MAR27-JUN27");
  PutTextAndNul(secondary.ContractDate, "MAR27-JUN27");
  EXPECT_EQ(vnAddOrder(&primary, nullptr), VN_RC_CONTRACT_NOT_PERMITTED);
  // New IDs are added before the pair so that it has IDs to take.
  AddHostOrderIDs(1002, 2);
  // A block pair with null leg prices and null IDs still returns 0 and sends one request.
  ASSERT_EQ(vnAddBlockOrder(&primary, &secondary, nullptr, nullptr), 0);
  EXPECT_EQ(requests_->WholesaleRequests().size(), 1u);
}

// The orders of a pair whose type needs no price carry no second price either, where an order
// entered alone takes its second price whatever its type.
TEST_F(WholesaleOrdersTest, PairOfATypeWithoutPricesCarriesNoPrices) {
  // Both records are market orders with a second price set, to compare the pair builder with
  // single entry.
  NewOrderStruct primary = Primary(), secondary = Secondary();
  for (NewOrderStruct* record : {&primary, &secondary}) {
    PutTextAndNul(record->OrderType, "MARKET");
    PutTextAndNul(record->Price2, "100.3");
  }
  ASSERT_EQ(vnAddBlockOrder(&primary, &secondary, &kLegs, nullptr), 0);
  for (const char* id : {"1001", "1002"}) {
    EXPECT_DOUBLE_EQ(Api().Orders.FindOrder(id)->Price, 0.0) << id;
    EXPECT_DOUBLE_EQ(Api().Orders.FindOrder(id)->Price2, 0.0) << id;
  }
  // One more ID for the single order, which keeps 100.3 as its second price while its first price
  // stays 0.
  AddHostOrderIDs(1003, 1);
  ASSERT_EQ(vnAddOrder(&primary, nullptr), 0);
  EXPECT_DOUBLE_EQ(Api().Orders.FindOrder("1003")->Price, 0.0);
  EXPECT_DOUBLE_EQ(Api().Orders.FindOrder("1003")->Price2, 100.3);
}

// A held primary holds the pair: nothing is sent, and the held order waits for its trigger like
// any held order, keyed and subscribed; a failed secondary lists nothing at all.
TEST_F(WholesaleOrdersTest, HeldPrimarySendsNothingAndAFailedSecondaryListsNothing) {
  // Margin mode is on so that kept orders book margin, which is checked for both orders below.
  Api().SetMarginMode(true);
  const TContractKey option = Option()->Key();
  NewOrderStruct primary = Primary(), secondary = Secondary();
  for (NewOrderStruct* record : {&primary, &secondary})
    PutTextAndNul(record->ContractDate, "JUN27 C6500");
  PutTextAndNul(primary.OrderType, "SYNSTOP");
  // The primary is a held SYNSTOP while the secondary's account cannot be built, so the call
  // returns 99. None of the held order's subscription, synthetic contract, margin or event may
  // remain.
  PutTextAndNul(secondary.TraderAccount, "NOBODY");
  EXPECT_EQ(vnAddCrossingOrder(&primary, &secondary, nullptr, nullptr, 'N'), 99);
  EXPECT_EQ(Api().Orders.Count(), 0);
  EXPECT_EQ(Api().Subscriptions.PriceSubscriberCount(option), 0);
  EXPECT_FALSE(Api().Orders.IsSyntheticContract(TOrderQ::SyntheticContractKey(option)));
  EXPECT_TRUE(Api().Accounts.FindAccount("TRADER1")->GetMarginOrders(option).empty());
  EXPECT_EQ(CallbackQueueCount(), 0u);

  // Fresh host IDs from 2001 and a valid account for the second attempt.
  AddHostOrderIDs(2001, 2);
  PutTextAndNul(secondary.TraderAccount, "TRADER1");
  OrderIDPair ids;
  ASSERT_EQ(vnAddCrossingOrder(&primary, &secondary, nullptr, &ids, 'N'), 0);
  // The held primary takes an "S" ID instead of a host ID. The secondary takes a host ID and joins
  // the primary's batch under "S2".
  EXPECT_STREQ(ids.PrimaryOrderID, "S2") << "the failed pair used S1";
  EXPECT_STREQ(ids.SecondaryOrderID, "2002");
  EXPECT_EQ(Api().Orders.FindOrder("S2")->Status, osHeldOrder);
  EXPECT_EQ(Api().Orders.FindOrder("2002")->Status, osQueued) << "waits without being sent";
  EXPECT_EQ(Api().Orders.FindOrder("2002")->BatchID(), "S2");
  EXPECT_TRUE(requests_->WholesaleRequests().empty());
  EXPECT_TRUE(requests_->OrderRequests().empty());
  EXPECT_EQ(Api().Subscriptions.PriceSubscriberCount(option), 1);
  // The held order registers one synthetic contract and one price subscription on the option, the
  // same as a held order entered alone.
  EXPECT_EQ(Api().Orders.SyntheticContractCount(TOrderQ::SyntheticContractKey(option)), 1);
  const auto margins = Api().Accounts.FindAccount("TRADER1")->GetMarginOrders(option);
  ASSERT_EQ(margins.size(), 2u) << "both kept orders book their margin";
  const auto events = OrderEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].ID, "S2");
  EXPECT_EQ(events[0].Status, osHeldOrder);
  EXPECT_EQ(events[1].ID, "2002");
}

// With the host IDs cleared, the pair takes local IDs N1 and N2 and sends nothing, but both order
// events are still queued.
TEST_F(WholesaleOrdersTest, LocalIDsSendNothing) {
  Api().OrderIDs.ClearNewOrderIDs();
  const NewOrderStruct primary = Primary(), secondary = Secondary();
  OrderIDPair ids;
  ASSERT_EQ(vnAddBasisOrder(&primary, &secondary, &kBasis, &ids), 0);
  EXPECT_STREQ(ids.PrimaryOrderID, "N1");
  EXPECT_STREQ(ids.SecondaryOrderID, "N2");
  EXPECT_TRUE(requests_->WholesaleRequests().empty());
  EXPECT_EQ(OrderEvents().size(), 2u);
}

// Each pair export writes its own trace line; the expected text includes the existing spacing,
// such as the missing space before "FTSE" in the crossing line.
TEST_F(WholesaleOrdersTest, TraceLines) {
  EnableDebugFlags(kTraceAppCalls);
  NewOrderStruct primary = Primary(), secondary = Secondary();
  secondary.Lots = 3;
  // A blank second leg price is left out of the trace, so the line shows "1.5," alone.
  const LegPriceStruct legs = LegPrices("1.5", "  ");
  LegPriceStruct blank{};
  // The fourth leg price is all spaces up to its last byte, which stays 0 as its terminator. A
  // struct of only blank prices leaves out the "Leg Prices" part entirely.
  std::memset(blank.LegPrice[3], ' ', sizeof blank.LegPrice[3] - 1);
  ASSERT_EQ(vnAddCrossingOrder(&primary, &secondary, &legs, nullptr, 'k'), 0);
  // The first crossing used 1001 and 1002; the four pairs after it need eight more IDs.
  AddHostOrderIDs(2001, 8);
  ASSERT_EQ(vnAddCrossingOrder(&primary, &secondary, &blank, nullptr, 'N'), 0);
  ASSERT_EQ(vnAddBlockOrder(&primary, &secondary, &legs, nullptr), 0);
  ASSERT_EQ(vnAddBasisOrder(&primary, &secondary, &kBasis, nullptr), 0);
  ASSERT_EQ(vnAddAAOrder(&primary, &secondary, "A", "B", nullptr), 0);
  DisableDebugFlags(kTraceAppCalls);
  const std::string trace = ReadFileText(TraceFileName());
  for (const char* line : {
           "  vnAddCrossingOrder: Primary Order FTSE MAR27 B 1 k, Secondary OrderFTSE MAR27 S 3 k, "
           "Leg Prices 1.5,\r\n",
           "  vnAddCrossingOrder: Primary Order FTSE MAR27 B 1 N, Secondary OrderFTSE MAR27 S 3 N\r\n",
           " vnAddBlockOrder: Primary Order FTSE MAR27 B 1, Secondary Order FTSE MAR27 S 3, Leg "
           "Prices 1.5,\r\n",
           " vnAddBasisOrder: Order FTSE MAR27 B 1, Secondary Order FTSE MAR27 S 3\r\n",
           " vnAddAAOrder: Order FTSE MAR27 B 1, Secondary Order FTSE MAR27 S 3\r\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
  // The pair builder itself writes no trace line.
  EXPECT_EQ(trace.find("vnAddOrder"), std::string::npos) << "the pair builder writes no line";
}

// ---------------------------------------------------------------------------------------------
// Consolidated position

class ConsolidatedPositionTest : public TradingTest {
 protected:
  // The default account carries a space on each side, and the start-of-day figures of TRADER1 are
  // still found; the trace repeats the account with its spaces.
  std::int32_t Consolidated(std::int32_t mode, FillStruct& record, const char* date = "MAR27",
                            const char* account = " TRADER1 ") {
    return vngetConsolidatedPosition("LIFFE", "FTSE", date, account, mode, &record);
  }

  // The five fields written, and every other byte still 0xCC.
  static void ExpectWritten(const FillStruct& record, char side, std::int32_t lots,
                            const std::string& price) {
    // Only the exchange (75 onward), commodity (86), side (148), lots (149, an int) and price text
    // (153) are written. The loop below skips just those byte ranges.
    EXPECT_EQ(TextAt(record, 75, 11), "LIFFE");
    EXPECT_EQ(TextAt(record, 86, 11), "FTSE");
    EXPECT_EQ(Bytes(record)[148], static_cast<unsigned char>(side));
    EXPECT_EQ(IntAt(record, 149), lots);
    EXPECT_EQ(TextAt(record, 153, 21), price);
    for (std::size_t i = 0; i < sizeof record; ++i) {
      if (i >= 75 && i < 97) continue;
      if (i >= 148 && i < 174) continue;
      EXPECT_EQ(Bytes(record)[i], kPrefill) << "byte " << i;
    }
  }
};

TEST_F(ConsolidatedPositionTest, StartOfDayAndEndOfSessionFiguresByMode) {
  // With this start-of-day record, mode START_OF_DAY reports buy 6 at 99.5. END_OF_SESSION reports
  // buy 0 at "0" until an end of session is applied.
  PositionOf(*Future())->SetStartOfDay("TRADER1", {"TRADER1", 10, 10, 4, 99.5, 0});
  FillStruct record = Prefilled<FillStruct>();
  ASSERT_EQ(Consolidated(VN_POSITION_START_OF_DAY, record), 0);
  ExpectWritten(record, 'B', 6, "99.5");

  record = Prefilled<FillStruct>();
  ASSERT_EQ(Consolidated(VN_POSITION_END_OF_SESSION, record), 0);
  ExpectWritten(record, 'B', 0, "0");  // no end of session yet

  ASSERT_TRUE(PositionOf(*Future())->ApplyEndOfSession("TRADER1", 2, 101.25, 5));
  record = Prefilled<FillStruct>();
  ASSERT_EQ(Consolidated(VN_POSITION_END_OF_SESSION, record), 0);
  ExpectWritten(record, 'S', 3, "101.25");

  const FillStruct untouched = Prefilled<FillStruct>();
  // Modes 2 and -1 return 0 and write no byte, and with mode 2 a null record also returns 0.
  for (const std::int32_t mode : {2, -1}) {
    record = untouched;
    EXPECT_EQ(Consolidated(mode, record), 0);
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << mode;
  }
  EXPECT_EQ(vngetConsolidatedPosition("LIFFE", "FTSE", "MAR27", "TRADER1", 2, nullptr), 0);

  record = Prefilled<FillStruct>();
  // An account without a position still gets a written record, with buy 0 at "0".
  ASSERT_EQ(Consolidated(VN_POSITION_START_OF_DAY, record, "MAR27", "NOBODY"), 0);
  ExpectWritten(record, 'B', 0, "0");  // an account without a position
}

TEST_F(ConsolidatedPositionTest, FailuresLeaveTheRecordUntouched) {
  const FillStruct untouched = Prefilled<FillStruct>();
  FillStruct record = untouched;
  // An unknown contract date returns VN_RC_NO_DATA. A null record with a known mode returns 99,
  // and being logged off returns VN_RC_NOT_LOGGED_ON; none of these writes to the record.
  EXPECT_EQ(Consolidated(VN_POSITION_START_OF_DAY, record, "DEC99"), VN_RC_NO_DATA);
  EXPECT_EQ(vngetConsolidatedPosition("LIFFE", "FTSE", "MAR27", "TRADER1", 0, nullptr), 99);
  Api().Logon.LoggedOn = false;
  EXPECT_EQ(Consolidated(VN_POSITION_START_OF_DAY, record), VN_RC_NOT_LOGGED_ON);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
}

TEST_F(ConsolidatedPositionTest, TraceLines) {
  // Both flags are needed for the Start and End lines checked below.
  EnableDebugFlags(kDebugging | kTraceAppCalls);
  FillStruct record = Prefilled<FillStruct>();
  ASSERT_EQ(Consolidated(VN_POSITION_START_OF_DAY, record), 0);
  DisableDebugFlags(kDebugging | kTraceAppCalls);
  const std::string trace = ReadFileText(TraceFileName());
  for (const char* line : {" Start : vnGetConsolidatedPosition: FTSE\\ TRADER1 \r\n",
                           " End : vnGetConsolidatedPosition: FTSE\\ TRADER1 \r\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
}

}  // namespace
}  // namespace vorn
