// The host's group actions (3701) and a contract's own actions on an order that moved on after it
// joined its group and its contract with its Sent state: each acts on the order's current state.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/events/Callbacks.h"
#include "core/session/ClassAPI.h"
#include "core/util/DateTime.h"
#include "support/CallbackRecorder.h"
#include "support/Eventually.h"
#include "support/ReceiverFixture.h"
#include "support/TradingMarket.h"

namespace vorn {
namespace {

constexpr const char* kID = "101";
constexpr const char* kExchangeID = "E-101";

// How far the order got after Sent. Every state after Sent carries the exchange's order id.
enum class TPast {
  Working,     // 5 lots working
  PartFilled,  // 2 of 5 filled
  Filled,      // all 5 filled
  WorkingGTC,  // working under a good-till-cancelled order type, Sent under one that is not
};

// Who acts: the host's group message (3701) for the order's UUID, or the order's contract
// (Purge: the contract expires, then purges).
enum class TActor { Group, Contract };

struct TCase {
  const char* Name;
  TActor Actor;
  char Action;  // 'A' activate, 'E' expire, 'I' deactivate, 'P' purge
  TPast Past;
  // The order afterwards: its head (none: purged), the head's filled lots and UUID state, and
  // the number of states in its history.
  std::optional<TOrderStatus> Head;
  std::int32_t Filled = 0;
  std::int32_t State = TUUIDStreamable::usActive;
  int Entries = 0;
  std::optional<TOrderStatus> Event;  // the order event posted, if any
};

void PrintTo(const TCase& c, std::ostream* os) {
  *os << c.Name;
}

constexpr auto usActive = TUUIDStreamable::usActive;
constexpr auto usInactive = TUUIDStreamable::usInactive;
constexpr auto usExpired = TUUIDStreamable::usExpired;

// Filled orders keep their head; open ones are closed by a copy of their current state.
const TCase kCases[] = {
    {"GroupExpireFilled", TActor::Group, 'E', TPast::Filled, osFilled, 5, usExpired, 3, osFilled},
    {"GroupExpirePartFilled", TActor::Group, 'E', TPast::PartFilled, osBalCancelled, 2, usExpired,
     4, osBalCancelled},
    {"GroupExpireWorking", TActor::Group, 'E', TPast::Working, osCancelled, 0, usExpired, 3,
     osCancelled},
    {"GroupDeactivateFilled", TActor::Group, 'I', TPast::Filled, osFilled, 5, usInactive, 3,
     osFilled},
    {"GroupDeactivatePartFilled", TActor::Group, 'I', TPast::PartFilled, osExternalCancelled, 2,
     usInactive, 4, osExternalCancelled},
    {"GroupDeactivateGoodTillCancelled", TActor::Group, 'I', TPast::WorkingGTC, osWorking, 0,
     usActive, 2, std::nullopt},
    {"GroupActivateFilled", TActor::Group, 'A', TPast::Filled, osFilled, 5, usActive, 3, osFilled},
    {"GroupActivateWorking", TActor::Group, 'A', TPast::Working, osWorking, 0, usActive, 2,
     osWorking},
    {"ContractExpireFilled", TActor::Contract, 'E', TPast::Filled, osFilled, 5, usExpired, 3,
     osFilled},
    {"ContractExpirePartFilled", TActor::Contract, 'E', TPast::PartFilled, osBalCancelled, 2,
     usExpired, 4, osBalCancelled},
    {"ContractDeactivateFilled", TActor::Contract, 'I', TPast::Filled, osFilled, 5, usInactive, 3,
     osFilled},
    {"ContractDeactivateWorking", TActor::Contract, 'I', TPast::Working, osExternalCancelled, 0,
     usInactive, 3, osExternalCancelled},
    {"ContractDeactivateGoodTillCancelled", TActor::Contract, 'I', TPast::WorkingGTC, osWorking, 0,
     usActive, 2, std::nullopt},
    {"ContractActivatePartFilled", TActor::Contract, 'A', TPast::PartFilled, osPart, 2, usActive, 3,
     osPart},
    {"ContractPurgeExpiredFilled", TActor::Contract, 'P', TPast::Filled, std::nullopt, 0, usActive,
     0, osFilled},
    // The closing copy keeps the expiry time, so the purge takes the order.
    {"ContractPurgeExpiredWorking", TActor::Contract, 'P', TPast::Working, std::nullopt, 0,
     usActive, 0, osCancelled},
};

// Reached by the message thread after the messages posted before its own.
class TMarker : public TUUIDStreamable {
 public:
  TMarker() { SetUUID("{MARK}"); }
  void Activate(bool) override { Reached = true; }
  void Deactivate(bool) override {}
  void Expire() override {}
  void Purge(TDateTime) override {}
  std::atomic<bool> Reached{false};
};

class OrderGroupActionsTest : public HostReceiverTest, public ::testing::WithParamInterface<TCase> {
 protected:
  OrderGroupActionsTest() {
    AddTradingOrderType(Api(), "LIMIT", otLimit, 1);
    AddTradingOrderType(Api(), "GTC", otLimit, 1);
    Api().OrderTypes.FindOrderType("LIFFE", "GTC")->GTCFlag = 'Y';
  }

  void Order(const std::string& own) {
    Host("Msg=3601|OID=" + std::string(kID) + "|" + own +
         "|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|OTy=LIMIT|BS=1|Pr=100|TLt=5|ALt=5|");
  }

  // Sent (joining group G-101 and the contract), then on as far as the case goes.
  void MoveOrderOn(TPast past) {
    Order("Sts=2|Seq=1|Flg=1|GUID=G-101|Act=1");
    const std::string working = "Sts=3|Seq=2|Flg=1|EID=" + std::string(kExchangeID);
    Order(past == TPast::WorkingGTC ? working + "|OTy=GTC" : working);
    const std::string exchangeID = "|EID=" + std::string(kExchangeID);
    if (past == TPast::PartFilled) Order("Sts=7|Seq=3|Flg=1|Fil=2|AvP=100" + exchangeID);
    if (past == TPast::Filled) Order("Sts=10|Seq=3|Flg=1|Fil=5|AvP=100" + exchangeID);
  }

  void GroupAction(char action) {
    auto marker = std::make_shared<TMarker>();
    Api().UUIDObjects->Add(marker);
    Host(std::string("Msg=3701|Act=") + action + "|GUIDL=G-101|");
    Host("Msg=3701|Act=A|GUIDL={MARK}|");
    ASSERT_TRUE(Eventually([&] { return marker->Reached.load(); }));
  }

  void ContractAction(char action) {
    const auto contract = Future();
    switch (action) {
      case 'A':
        contract->Activate(true);
        break;
      case 'E':
        contract->Expire();
        break;
      case 'I':
        contract->Deactivate(true);
        break;
      case 'P':
        contract->Expire();
        contract->Purge(Now());
        break;
    }
  }

  // The states of the order events delivered, in posting order; other events are left out.
  std::vector<int> OrderEvents() {
    std::vector<int> events;
    for (const auto& delivery : TCallbackRecorder::DeliverQueued()) {
      if (delivery.Id != VN_CB_ORDER) continue;
      OrderUpdateStruct update;
      std::memcpy(&update, delivery.Payload.data(), sizeof update);
      EXPECT_EQ(GetFixed(update.OrderID), kID);
      EXPECT_EQ(GetFixed(update.OldOrderID), kID);
      events.push_back(update.Status);
    }
    return events;
  }
};

TEST_P(OrderGroupActionsTest, ActsOnTheCurrentStateOfTheOrder) {
  const TCase& c = GetParam();
  MoveOrderOn(c.Past);
  ClearCallbackQueue();

  if (c.Actor == TActor::Group)
    GroupAction(c.Action);
  else
    ContractAction(c.Action);

  const auto head = Api().Orders.FindOrder(kID);
  const auto history = Api().Orders.FindOrderList(kID);
  if (c.Head) {
    ASSERT_TRUE(head);
    EXPECT_EQ(int{head->Status}, int{*c.Head});
    EXPECT_EQ(head->Filled, c.Filled);
    EXPECT_EQ(head->State, c.State);
    EXPECT_EQ(head->ExchangeID, kExchangeID);
    EXPECT_EQ(history->Count(), c.Entries);
  } else {
    EXPECT_FALSE(head);
    EXPECT_FALSE(history);
  }
  std::vector<int> expected;
  if (c.Event) expected.push_back(*c.Event);
  EXPECT_EQ(OrderEvents(), expected);

  // The store keeps what the action left.
  Api().ShutdownRepository();
  auto reloaded = std::make_shared<TClassAPI>();
  reloaded->StartupRepository();
  ASSERT_TRUE(reloaded->Accounts.FindAccount("TRADER1")) << "store not read";
  const auto stored = reloaded->Orders.FindOrder(kID);
  if (c.Head) {
    ASSERT_TRUE(stored);
    EXPECT_EQ(int{stored->Status}, int{*c.Head});
    EXPECT_EQ(stored->Filled, c.Filled);
    EXPECT_EQ(stored->ExchangeID, kExchangeID);
  } else {
    EXPECT_FALSE(stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, OrderGroupActionsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vorn
