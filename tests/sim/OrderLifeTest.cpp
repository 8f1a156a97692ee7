// The simulated order life in-process, through the exports as libsimapi.so runs them: the timer
// stopped after the start, the status pass, the market and the one-in-three draws driven by the
// test, each book laid out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/refdata/ContractItem.h"
#include "core/session/AmendCancel.h"
#include "core/session/ClassAPI.h"
#include "core/trading/Fill.h"
#include "core/trading/OrderList.h"
#include "core/trading/OrderQ.h"
#include "core/refdata/UserMessage.h"
#include "core/util/Conversions.h"
#include "core/util/DateTime.h"
#include "core/util/NumberText.h"
#include "core/util/Text.h"
#include "sim/AutoDemo.h"
#include "sim/SimRecorder.h"
#include "sim/SimSession.h"
#include "sim/SimTestData.h"
#include "sim/SyntheticOrders.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "vornintf.h"

namespace vorn::sim {
namespace {

namespace fs = std::filesystem;
using namespace vorn::sim::testing;

// Runs whole order lives against the simulated session, with every step under the test's control.
// SetUp logs on, takes the timer over so that the test drives each tick, and routes the pending
// draw through draw_, so the test decides whether a pending cancel or amend completes on a pass.
// Tests lay out the book with Level and enter orders through the exported calls. Each order then
// advances by explicit status passes. Enter gives the local id, EnterAndSend runs one pass and
// reads the new id from the recorded order event, and EnterWorking runs a second pass. The checks
// read the order heads, fills, user messages and the user lots held at each book level.
class OrderLifeTest : public SimSessionTest {
 protected:
  void SetUp() override {
    SimSessionTest::SetUp();
    // The order callback is registered inside Initialise, before LogOn, so the recorder already
    // holds every order event the tests look for.
    ASSERT_NO_FATAL_FAILURE(
        Initialise([] { vnRegisterOrderCallback(VN_CB_ORDER, OrderUpdate); }));
    API()->Heartbeat.SetInterval(25);
    ASSERT_EQ(LogOn(), 0);
    // The price link's connection starts the timer; from then on the test drives the ticks.
    ASSERT_NO_FATAL_FAILURE(DriveTicks());
    // The demo calls this hook each time it draws. With draw_ at its default of true, every
    // pending cancel or amend completes on the next status pass.
    demo_->SetPendingDrawForTests([this] { return draw_.load(); });
    // A fixed seed makes the demo generator's draws the same on every run.
    demo_->Random().Seed(20270319);
    EmptyBook();
  }

  // Simulated volume at a price.
  void Level(bool bid, double price, std::int32_t lots) {
    // The level is changed under the book access that WithBook gives, the same way the checks read
    // the book.
    WithBook([&](TContractOrderList& book) {
      demo_->Market().AddToDOMLevel(book, bid, lots, true, price);
    });
  }

  static std::string Enter(const NewOrderStruct& order) {
    // The 11-byte buffer starts zeroed, so the id read back through Field always ends inside it.
    // If vnAddOrder fails, the expectation fails and whatever the buffer holds comes back.
    char id[11] = {};
    EXPECT_EQ(vnAddOrder(&order, id), 0);
    return Field(id, sizeof id);
  }
  // Enters the order and passes it to Sent; returns its new id.
  std::string EnterAndSend(const NewOrderStruct& order) {
    const std::string local = Enter(order);
    demo_->StatusPass();
    // After the pass, the local id must no longer find an order, because its history moved over to
    // the host id.
    EXPECT_FALSE(API()->Orders.FindOrder(local)) << local << " kept its local id";
    return SentId(local);
  }
  std::string EnterWorking(const NewOrderStruct& order) {
    const std::string id = EnterAndSend(order);
    demo_->StatusPass();
    return id;
  }
  // The new id of the order event that carried the local id.
  static std::string LastSentId(const std::string& local) {
    std::string id;
    // Every recorded delivery is scanned and the last Sent event that carried the local id wins.
    // The result is empty while no such event has been delivered.
    for (const TDelivery& d : recorder.Deliveries()) {
      if (d.Id != VN_CB_ORDER) continue;
      // The payload bytes are read as the OrderUpdateStruct the callback received.
      const auto* update = reinterpret_cast<const OrderUpdateStruct*>(d.Payload.data());
      if (Field(update->OldOrderID, 11) == local && update->Status == osSent)
        id = Field(update->OrderID, 11);
    }
    return id;
  }
  // The order event is queued synchronously; its delivery waits for the callback thread.
  std::string SentId(const std::string& local) {
    std::string id;
    // The assignment inside the predicate leaves the found id in id. On timeout the expectation
    // fails and an empty string is returned.
    EXPECT_TRUE(Eventually([&] { return !(id = LastSentId(local)).empty(); }));
    return id;
  }
  static std::vector<std::shared_ptr<TFill>> FillsOf(const std::string& id) {
    std::vector<std::shared_ptr<TFill>> fills;
    // Fills are matched on OrderID alone, so the result follows the snapshot's order. Callers that
    // need a fixed order sort it themselves.
    for (const auto& fill : API()->Fills.Snapshot())
      if (fill->OrderID == id) fills.push_back(fill);
    return fills;
  }
  static std::vector<std::shared_ptr<TUserMessage>> Messages() {
    std::vector<std::shared_ptr<TUserMessage>> messages;
    for (int i = 0; i < API()->UserMessages.Count(); ++i)
      messages.push_back(API()->UserMessages.At(i));
    return messages;
  }
  static bool HasMessage(const std::string& text, TAlert alert) {
    for (const auto& message : Messages())
      if (message->Content == text && message->IsAlert == alert) return true;
    return false;
  }

  // This is atomic because the test writes it while the demo reads it through the hook. Setting it
  // to false holds pending cancels and amends where they are.
  std::atomic<bool> draw_{true};
};

TEST_F(OrderLifeTest, AnOrderGoesQueuedSentWorkingOnTheTimersSchedule) {
  const std::string local = Enter(Order("Limit", 'B', "7800", 2));
  ASSERT_EQ(local.substr(0, 1), "N");
  auto waiting = API()->OrderIDs.WaitingIDs();
  ASSERT_NE(std::find(waiting.begin(), waiting.end(), local), waiting.end());
  // Ticks 1 to 5 do nothing to the order, so it must still be Queued under its local id.
  for (int tick = 1; tick < 6; ++tick)
    demo_->TimerPriceFeedTimer();
  EXPECT_EQ(Head(local)->Status, osQueued);
  demo_->TimerPriceFeedTimer();  // the 6th: the status pass

  const std::string id = SentId(local);
  ASSERT_FALSE(id.empty());
  // The local id starts with "N". After the Sent pass the order carries an id from the host pool.
  EXPECT_TRUE(TOrderIDPool::IsHostOrderID(id)) << id;
  EXPECT_FALSE(Head(local));
  const auto sent = Head(id);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Status, osSent);
  EXPECT_EQ(sent->DisplayID, id);
  EXPECT_EQ(sent->ActualLots, 2);
  // The order leaves the queued watch under both ids and leaves the pool's waiting list.
  EXPECT_FALSE(API()->Orders.QueuedWatch.Contains(local));
  EXPECT_FALSE(API()->Orders.QueuedWatch.Contains(id));
  waiting = API()->OrderIDs.WaitingIDs();
  EXPECT_EQ(std::find(waiting.begin(), waiting.end(), local), waiting.end());
  // The whole history went over to the new id.
  const auto history = API()->Orders.FindOrderList(id);
  ASSERT_TRUE(history);
  for (int i = 0; i < history->Count(); ++i)
    EXPECT_EQ(history->At(i)->ID, id);

  // Six more ticks bring the next status pass, which moves the order from Sent to Working.
  for (int tick = 0; tick < 6; ++tick)
    demo_->TimerPriceFeedTimer();
  EXPECT_EQ(Head(id)->Status, osWorking);
  // The two working lots now show as user lots at bid 7800.
  EXPECT_EQ(UsersAt(true, 7800), 2);
  EXPECT_TRUE(HasMessage("Order received for Order " + id, alNormal));
  ASSERT_TRUE(Eventually([&] {
    for (const TDelivery& d : recorder.Deliveries()) {
      const auto* update = reinterpret_cast<const OrderUpdateStruct*>(d.Payload.data());
      // The Working event names the new id as both OrderID and OldOrderID, unlike the Sent event,
      // whose OldOrderID was the local id.
      if (d.Id == VN_CB_ORDER && Field(update->OrderID, 11) == id &&
          Field(update->OldOrderID, 11) == id && update->Status == osWorking)
        return true;
    }
    return false;
  }));
  // A second order gets the next number.
  const std::string second = EnterAndSend(Order("Limit", 'B', "7800", 1));
  // Host ids are numeric, and the next order entered gets the next number.
  EXPECT_EQ(SafeStrToInt(second, 0), SafeStrToInt(id, 0) + 1);
}

TEST_F(OrderLifeTest, LimitsRejectWithTheirTexts) {
  struct TCase {
    std::int32_t Lots;
    TOrderStatus Status;
    const char* Reason;
  };
  // 100 lots is still within the maximum and rests. 101 lots rejects with the MAX lots text.
  for (const TCase& c : {TCase{100, osWorking, ""},
                         TCase{101, osRejected, "Order Rejected.  MAX lots (100) exceeded"}}) {
    SCOPED_TRACE(c.Lots);
    const std::string id = EnterWorking(Order("Limit", 'B', "7700", c.Lots));
    ASSERT_TRUE(Head(id));
    EXPECT_EQ(Head(id)->Status, c.Status);
    EXPECT_EQ(Head(id)->NonExecReason(), c.Reason);
    if (c.Status == osRejected) {
      EXPECT_TRUE(HasMessage(c.Reason, alAlert));
      EXPECT_FALSE(HasMessage("Order received for Order " + id, alNormal));
      // The level still shows the 100 lots from the first case. The rejected order adds none, and
      // no received message was posted for it.
      EXPECT_EQ(UsersAt(true, 7700), 100);
    }
  }

  // The account's lots bought and sold above the trader limit reject every further order.
  const auto head = Head(EnterWorking(Order("Limit", 'S', "8100", 1)));
  auto fill = std::make_shared<TFill>();
  fill->FillID = "LIMIT1";
  fill->OrderID = "LIMIT";
  fill->Contract = head->Contract;
  fill->Account = head->TraderAccount;
  fill->BuySell = Buy;
  // 10001 lots bought on the trader's account is one over the limit of 10000 named in the reject
  // text.
  fill->Lots = 10001;
  fill->Price = 7900;
  ASSERT_TRUE(API()->Positions.AddFill(fill).Added);
  const std::string rejected = EnterWorking(Order("Limit", 'B', "7700", 1));
  EXPECT_EQ(Head(rejected)->Status, osRejected);
  EXPECT_EQ(Head(rejected)->NonExecReason(), "Order Rejected.  Trader limit (10000) exceeded");
  EXPECT_TRUE(HasMessage("Order Rejected.  Trader limit (10000) exceeded", alAlert));
  // Unlike the lot-limit reject, this rejection comes after a received message for the order.
  EXPECT_TRUE(HasMessage("Order received for Order " + rejected, alNormal));
}

TEST_F(OrderLifeTest, AMarketOrderFillsAcrossTwoLevelsWithTheFillsFields) {
  // The asks are 1 lot at 7900 and 4 lots at 7900.5. A market buy of 3 takes 1 at 7900 and 2 at
  // 7900.5, so the average is (7900 + 15801) / 3.
  Level(false, 7900, 1);
  Level(false, 7900.5, 4);
  const std::int32_t sequence = API()->Logon.LogonSequence;
  const std::int32_t counter = demo_->FillNumber();
  const std::string id = EnterWorking(Order("Market", 'B', "", 3));
  ASSERT_EQ(Head(id)->Status, osWorking);
  // The Working pass leaves the order unfilled. This third pass matches it against the asks.
  demo_->StatusPass();

  const auto head = Head(id);
  EXPECT_EQ(head->Status, osFilled);
  EXPECT_EQ(head->Filled, 3);
  EXPECT_EQ(head->NoOfFills, 2);
  EXPECT_DOUBLE_EQ(head->AveragePrice, (7900 + 2 * 7900.5) / 3);
  EXPECT_DOUBLE_EQ(demo_->AveragePrice(id), head->AveragePrice);
  // The logon sequence rises by one for each of the two fills.
  EXPECT_EQ(API()->Logon.LogonSequence, sequence + 2);
  // The test expects -1 for the 7900 level, which the fill emptied, and 0 for 7900.5, which keeps
  // 2 lots that are not the user's.
  EXPECT_EQ(UsersAt(false, 7900), -1);
  EXPECT_EQ(UsersAt(false, 7900.5), 0);

  auto fills = FillsOf(id);
  ASSERT_EQ(fills.size(), 2u);
  // Sorting by price puts the 1-lot fill at 7900 first and the 2-lot fill at 7900.5 second.
  std::sort(fills.begin(), fills.end(), [](const auto& a, const auto& b) { return a->Price < b->Price; });
  const std::string today = FormatDateTime("yyyymmdd", Now());
  // Digits, a blank, then "dd/dd/dddd dd:dd:dd" ('9' stands for a digit).
  const auto shaped = [](const std::string& id) {
    // A blank at position 0, or no blank at all, fails at once.
    const std::size_t blank = id.find(' ');
    if (blank == 0 || blank == std::string::npos) return false;
    const std::string shape = "99/99/9999 99:99:99";
    const std::string when = id.substr(blank + 1);
    if (when.size() != shape.size()) return false;
    // Take an id whose blank sits at index 4. Characters 0 to 3 must be digits and index 4 is the
    // blank itself. Each later index 5+k is checked against shape[k], where '9' needs a digit and
    // any other character must match exactly.
    for (std::size_t i = 0; i < id.size(); ++i) {
      const char c = id[i];
      const bool digit = c >= '0' && c <= '9';
      if (i < blank ? !digit : i > blank && (shape[i - blank - 1] == '9' ? !digit
                                                                         : c != shape[i - blank - 1]))
        return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < fills.size(); ++i) {
    SCOPED_TRACE(i);
    const TFill& fill = *fills[i];
    EXPECT_TRUE(shaped(fill.FillID)) << fill.FillID;
    // The counter, then 1000 to 10998.
    const std::string number = fill.FillID.substr(0, fill.FillID.find(' '));
    // Fill i's number starts with counter + i. For example, with a counter of 57 the second fill's
    // number starts "58", and the digits after it are the drawn part.
    const std::string prefix = IntToStr(counter + static_cast<std::int32_t>(i));
    ASSERT_EQ(number.substr(0, prefix.size()), prefix);
    // A tail that is not a number parses as -1, which fails the lower bound.
    const std::int32_t drawn = SafeStrToInt(number.substr(prefix.size()), -1);
    EXPECT_GE(drawn, 1000);
    EXPECT_LE(drawn, 10998);
    EXPECT_EQ(fill.Lots, i == 0 ? 1 : 2);
    EXPECT_EQ(fill.BuySell, Buy);
    EXPECT_EQ(fill.Status, flNORMAL);
    EXPECT_EQ(fill.FillType, fltpFILL);
    EXPECT_EQ(fill.DateFilled, today);
    EXPECT_EQ(fill.DateHostReceived, today);
    EXPECT_EQ(fill.TimeFilled.size(), 6u);
    // Host-received time equals fill time, and fill time is six characters long.
    EXPECT_EQ(fill.TimeHostReceived, fill.TimeFilled);
    EXPECT_EQ(fill.GetAccountName(), "TRADER1");
    EXPECT_EQ(fill.UserName, head->UserName);
    EXPECT_EQ(fill.Contract, head->Contract);
  }
  EXPECT_NE(fills[0]->FillID, fills[1]->FillID);
  double pl = 0;
  std::int32_t buys = 0, sells = 0;
  API()->Positions.GetContractPos(*head->Contract, "TRADER1", pl, buys, sells, false);
  // All 3 bought lots are on the TRADER1 position, with nothing sold.
  EXPECT_EQ(buys, 3);
  EXPECT_EQ(sells, 0);
  EXPECT_TRUE(HasMessage("Fill received for Order " + id, alNormal));
}

TEST_F(OrderLifeTest, AMarketOrderAgainstAnEmptySideEndsBalanceCancelledUnfilled) {
  // Only a bid level exists, so a market buy finds no asks. It ends balance-cancelled with nothing
  // filled.
  Level(true, 7800, 5);
  const std::string id = EnterWorking(Order("Market", 'B', "", 2));
  demo_->StatusPass();
  EXPECT_EQ(Head(id)->Status, osBalCancelled);
  EXPECT_EQ(Head(id)->Filled, 0);
  EXPECT_TRUE(FillsOf(id).empty());
}

TEST_F(OrderLifeTest, ACancelCompletesOnADrawAndTakesTheLotsOutOfTheBook) {
  const std::string id = EnterWorking(Order("Limit", 'B', "7800", 3));
  ASSERT_EQ(UsersAt(true, 7800), 3);
  ASSERT_EQ(vnCancelOrder(id.c_str()), 0);
  ASSERT_EQ(Head(id)->Status, osCancelPending);
  // With the draw failing, the pass leaves the cancel pending. The next pass, with the draw
  // succeeding, completes it.
  draw_ = false;
  demo_->StatusPass();
  EXPECT_EQ(Head(id)->Status, osCancelPending);
  draw_ = true;
  demo_->StatusPass();
  EXPECT_EQ(Head(id)->Status, osCancelled);
  // The cancel took all 3 lots out, so the 7900 bid level is gone.
  EXPECT_EQ(UsersAt(true, 7800), -1);
  EXPECT_TRUE(HasMessage("Cancellation Received for " + id, alNormal));

  // After a part fill: balance cancelled, the lots all the filled ones.
  Level(false, 7900, 1);
  const std::string part = EnterWorking(Order("Limit", 'B', "7900", 3));
  ASSERT_EQ(Head(part)->Status, osPart);
  ASSERT_EQ(UsersAt(true, 7900), 2);
  ASSERT_EQ(vnCancelOrder(part.c_str()), 0);
  demo_->StatusPass();
  const auto head = Head(part);
  EXPECT_EQ(head->Status, osBalCancelled);
  EXPECT_EQ(head->Filled, 1);
  // After the balance cancel, both the target and the actual lots shrink to the 1 lot filled.
  EXPECT_EQ(head->TargetLots, 1);
  EXPECT_EQ(head->ActualLots, 1);
  EXPECT_EQ(UsersAt(true, 7900), -1);
}

TEST_F(OrderLifeTest, AmendingDownToTheFilledLotsEndsTheOrderFilledOutOfTheBook) {
  // Two ask lots fill 2 of 5, and 3 rest. Amending to 2 lots, the number already filled, leaves
  // nothing to work.
  Level(false, 7900, 2);
  const std::string id = EnterWorking(Order("Limit", 'B', "7900", 5));
  ASSERT_EQ(Head(id)->Status, osPart);
  ASSERT_EQ(UsersAt(true, 7900), 3);
  AmendOrderStruct amend = AmendRecordOf(*Head(id));
  amend.Lots = 2;
  ASSERT_EQ(vnAmendOrder(id.c_str(), &amend), 0);
  ASSERT_EQ(Head(id)->Status, osAmendPending);
  demo_->StatusPass();
  const auto head = Head(id);
  EXPECT_EQ(head->Status, osFilled);
  EXPECT_EQ(head->Filled, 2);
  EXPECT_EQ(head->TargetLots, 2);
  EXPECT_EQ(UsersAt(true, 7900), -1);
  // Besides the level, the order's own entry leaves the book's user-order list.
  WithBook([](TContractOrderList& book) { EXPECT_TRUE(book.UserOrders.empty()); });

  // An amend of price and lots moves the resting lots.
  const std::string moved = EnterWorking(Order("Limit", 'B', "7800", 2));
  amend = AmendRecordOf(*Head(moved));
  // Both fields change in one amend. The 2 lots leave 7800 and 4 lots appear at 7790.
  PutFixed(amend.Price, "7790");
  amend.Lots = 4;
  ASSERT_EQ(vnAmendOrder(moved.c_str(), &amend), 0);
  demo_->StatusPass();
  EXPECT_EQ(Head(moved)->Status, osWorking);
  EXPECT_EQ(UsersAt(true, 7800), -1);
  EXPECT_EQ(UsersAt(true, 7790), 4);
}

TEST_F(OrderLifeTest, StopsTriggerOnTheTradedRangeAndFillAgainstTheBook) {
  // An ask of 7906 and a bid of 7890 give the stops something to fill against once triggered.
  Level(false, 7906, 5);
  Level(true, 7890, 5);
  const std::string buyStop = EnterWorking(Order("Stop", 'B', "7905", 2));
  const std::string sellStop = EnterWorking(Order("Stop", 'S', "7800", 1));
  ASSERT_EQ(Head(buyStop)->Status, osWorking);
  WithBook([](TContractOrderList& book) { EXPECT_EQ(book.Stops.size(), 2u); });
  // A trade at 7904 is under the buy stop's 7905, so it stays working. The trade at 7905 triggers
  // it.
  TradeAt(7904);
  EXPECT_EQ(Head(buyStop)->Status, osWorking);
  TradeAt(7905);
  EXPECT_EQ(Head(buyStop)->Status, osFilled);
  const auto fills = FillsOf(buyStop);
  ASSERT_EQ(fills.size(), 1u);
  // The stop fills at the resting ask of 7906, not at its own stop price.
  EXPECT_DOUBLE_EQ(fills[0]->Price, 7906);
  // A trade at 7905 is far above the sell stop at 7800, so that stop stays in the list.
  EXPECT_EQ(Head(sellStop)->Status, osWorking);
  WithBook([](TContractOrderList& book) { EXPECT_EQ(book.Stops.size(), 1u); });
  // A cancelled stop leaves the list.
  ASSERT_EQ(vnCancelOrder(sellStop.c_str()), 0);
  demo_->StatusPass();
  EXPECT_EQ(Head(sellStop)->Status, osCancelled);
  WithBook([](TContractOrderList& book) { EXPECT_TRUE(book.Stops.empty()); });
}

TEST_F(OrderLifeTest, ATrailingStopMovesOnlyProtectively) {
  // The parent's trailing figures as a bracket would set them: price 7900, distance 50, a step
  // every 2 points.
  const std::string parent = EnterWorking(Order("Limit", 'B', "7700", 1));
  // This parent gets a distance but no step size, for comparison with the stepped parent.
  const std::string flat = EnterWorking(Order("Limit", 'B', "7700", 1));
  {
    // The heads are written directly, so the order-list guard is held while they change.
    TOrderQGuard guard(API()->Orders);
    const auto head = Head(parent);
    head->Price = 7900;
    head->SetStPrice("50");
    head->StSteps2 = 2;
    Head(flat)->SetStPrice("50");
  }
  NewOrderStruct order = Order("TrStop!", 'S', "7800", 1);
  // Every stop gets 7790 as its second price. Only the first stop's parent has steps; the last
  // stop has no parent at all.
  PutFixed(order.Price2, "7790");
  PutFixed(order.ParentID, parent);
  const std::string stop = EnterWorking(order);
  PutFixed(order.ParentID, flat);
  const std::string noStep = EnterWorking(order);
  PutFixed(order.ParentID, "");
  const std::string orphan = EnterWorking(order);
  for (const std::string& id : {stop, noStep, orphan}) {
    TOrderQGuard guard(API()->Orders);
    ASSERT_EQ(Head(id)->Status, osWorking) << id;
    ASSERT_DOUBLE_EQ(Head(id)->Price2, 7790) << id;
    // Each stop's trailing figure is set to 7900, the parent's price, so trades are measured from
    // there.
    Head(id)->SetStPrice("7900");
  }

  // Up 10: 5 steps of a tick up from 7850.
  TradeAt(7910);
  ASSERT_EQ(Head(stop)->Status, osAmendPending);
  // A trade at 7910 is 10 above 7900, or 5 steps of 2 points. At the 0.5 tick that 7852.5 implies,
  // that is 2.5 above 7850, which is 7900 less the distance of 50.
  EXPECT_DOUBLE_EQ(Head(stop)->Price, 7852.5);
  // Amended as the bracket amends its legs: second price 0, marked as the manager's own.
  EXPECT_DOUBLE_EQ(Head(stop)->Price2, 0);
  EXPECT_EQ(Trim(Head(stop)->BigRefField()), "DEMO MARLO AMEND");
  // With no step size, or with no parent, the stop does not move.
  EXPECT_EQ(Head(noStep)->Status, osWorking);
  EXPECT_EQ(Head(orphan)->Status, osWorking);
  // This pass completes the amend, and the book's stop entry carries the new price and keeps its
  // type name.
  demo_->StatusPass();
  ASSERT_EQ(Head(stop)->Status, osWorking);
  WithBook([&](TContractOrderList& book) {
    for (const TUserOrder& held : book.Stops)
      if (held.OrderID == stop) {
        EXPECT_DOUBLE_EQ(held.Price, 7852.5);
        EXPECT_EQ(held.TypeName, "TrStop!");
      }
  });
  // Down again: a sell stop never moves down.
  TradeAt(7890);
  EXPECT_EQ(Head(stop)->Status, osWorking);
  EXPECT_DOUBLE_EQ(Head(stop)->Price, 7852.5);
  EXPECT_DOUBLE_EQ(Head(noStep)->Price, 7800);
  EXPECT_DOUBLE_EQ(Head(orphan)->Price, 7800);
}

TEST_F(OrderLifeTest, AnOrderUnderAnOrdinaryParentFills) {
  const std::string parent = EnterWorking(Order("Limit", 'B', "7700", 1));
  // The child buys 2 of the 3 ask lots. With no synthetic manager set, its parent does not hold it
  // back.
  Level(false, 7900, 3);
  NewOrderStruct order = Order("Limit", 'B', "7900", 2);
  PutFixed(order.ParentID, parent);
  const std::string child = EnterWorking(order);
  EXPECT_EQ(Head(child)->Status, osFilled);
  EXPECT_EQ(FillsOf(child).size(), 1u);
}

// The synthetic-order manager hears of the children of the parents it works, and only of those.
class TFakeSyntheticOrders : public ISyntheticOrders {
 public:
  explicit TFakeSyntheticOrders(std::string parent) : parent_(std::move(parent)) {}
  void Dispatch(const std::shared_ptr<TOrderList>&) override {}
  bool Manages(std::string_view parentId) const override { return parentId == parent_; }
  void ChildUpdate(std::string_view parentId, const TOrderItem& child) override {
    Calls.push_back("update " + std::string(parentId) + " " + IntToStr(child.Status));
  }
  void ChildAmended(std::string_view parentId, const TOrderItem&) override {
    Calls.push_back("amended " + std::string(parentId));
  }
  void ChildCancelled(std::string_view parentId, const TOrderItem&) override {
    Calls.push_back("cancelled " + std::string(parentId));
  }
  // Returns 0 for every child.
  char ProtectionLevel(std::string_view, const TOrderItem&) const override { return 0; }
  std::vector<std::string> Calls;

 private:
  std::string parent_;
};

TEST_F(OrderLifeTest, TheSyntheticManagerHearsOnlyOfItsOwnChildren) {
  const std::string managed = EnterWorking(Order("Limit", 'B', "7700", 1));
  const std::string other = EnterWorking(Order("Limit", 'B', "7700", 1));
  auto manager = std::make_shared<TFakeSyntheticOrders>(managed);
  demo_->SetSyntheticOrders(manager);
  // One ask lot fills 1 of the child's 2, leaving it part-filled. That gives one update and, after
  // the cancel, one cancelled notice.
  Level(false, 7900, 1);
  NewOrderStruct order = Order("Limit", 'B', "7900", 2);
  PutFixed(order.ParentID, managed);
  const std::string child = EnterWorking(order);
  ASSERT_EQ(Head(child)->Status, osPart);
  ASSERT_EQ(vnCancelOrder(child.c_str()), 0);
  demo_->StatusPass();
  // The ask is laid again so the second child also part-fills, this time under a parent the fake
  // does not manage.
  Level(false, 7900, 1);
  PutFixed(order.ParentID, other);
  EXPECT_EQ(Head(EnterWorking(order))->Status, osPart);
  // The manager is detached before the calls are compared. The expected list has no notice for the
  // second child and no amended notice.
  demo_->SetSyntheticOrders(nullptr);
  EXPECT_EQ(manager->Calls, (std::vector<std::string>{"update " + managed + " " + IntToStr(osPart),
                                                     "cancelled " + managed}));
}

TEST_F(OrderLifeTest, AStatusQueryPostsTheStateTheOrderHolds) {
  const std::string id = EnterWorking(Order("Limit", 'B', "7700", 1));
  // Clearing the recorder first means only the two query events are counted.
  recorder.Clear();
  // Each query posts the order's current state as an event. The order itself does not change and
  // gets no fills.
  demo_->AdvanceQueriedOrder(id);
  demo_->AdvanceQueriedOrder(id);
  EXPECT_EQ(Head(id)->Status, osWorking);
  EXPECT_TRUE(FillsOf(id).empty());
  ASSERT_TRUE(recorder.WaitFor(VN_CB_ORDER, 2));
  for (const TDelivery& d : recorder.Deliveries()) {
    if (d.Id != VN_CB_ORDER) continue;
    const auto* update = reinterpret_cast<const OrderUpdateStruct*>(d.Payload.data());
    EXPECT_EQ(Field(update->OrderID, 11), id);
    EXPECT_EQ(update->Status, osWorking);
  }
}

// The application enters and cancels on its own thread while the simulation ticks.
TEST_F(OrderLifeTest, ApplicationThreadsEnterAndCancelWhilePassesRun) {
  // Asks of 20 at 7950 and bids of 20 at 7850 give one in three orders an ask to take. The other
  // orders rest at 7840, under the best bid.
  Level(false, 7950, 20);
  Level(true, 7850, 20);
  std::atomic<bool> done{false};
  std::thread application([&] {
    for (int i = 0; i < 60; ++i) {
      const char* price = i % 3 == 0 ? "7950" : "7840";
      // Every fifth order is a market order, and lots cycle through 1, 2 and 3.
      const std::string id = Enter(Order(i % 5 == 0 ? "Market" : "Limit", 'B', price, 1 + i % 3));
      // Even-numbered orders are cancelled straight after entry, often while still under their
      // local id. The return value is not checked.
      if (i % 2 == 0 && !id.empty()) vnCancelOrder(id.c_str());
      std::this_thread::yield();
    }
    done = true;
  });
  // The test thread keeps ticking the timer until the application thread has entered all 60
  // orders.
  while (!done)
    demo_->TimerPriceFeedTimer();
  application.join();
  // Later cancels of orders that were still in transit were parked; let every order settle.
  for (int pass = 0; pass < 40; ++pass) {
    demo_->StatusPass();
  }

  std::int32_t resting = 0;
  {
    // The market's locks come before the order list's: the book is read after this scope.
    TOrderQGuard guard(API()->Orders);
    for (int i = 0; i < API()->Orders.Count(); ++i) {
      const auto head = API()->Orders.At(i)->GetCurrent();
      ASSERT_TRUE(head);
      EXPECT_FALSE(StatusIn(head->Status, {osQueued, osSent, osCancelPending, osAmendPending}))
          << head->ID << " " << int(head->Status);
      // The lots still resting for an order are its target less its filled lots.
      if (StatusIn(head->Status, {osWorking, osPart})) resting += head->TargetLots - head->Filled;
    }
  }
  std::int32_t users = 0;
  WithBook([&](TContractOrderList& book) {
    // Only bid levels are summed, because every order in this test buys. Their user lots must
    // equal the resting lots counted above.
    for (const auto& [key, level] : book.Bids.Levels())
      users += level.Users;
  });
  EXPECT_EQ(users, resting);
}

}  // namespace
}  // namespace vorn::sim
