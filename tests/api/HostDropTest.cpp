// The host drops the link at points that matter, through the exports against the fake host: between
// frames, inside a frame (even inside its length word), by a reset in the middle of a send, before
// the order's first state and in the middle of the download after a re-logon. Each time the client
// logs on again by itself and the host downloads the order's states and fills again, as a host
// resends an order's history: the order entered before the drop is there once, each of its states
// and fills is applied once (its history holds each state once), and the position holds each lot
// once. A re-logon after a drop resumes where the session stood: it asks for no second download,
// so the application is never told of an order, a fill or a message twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/OrderRoad.h"
#include "vornintf.h"

namespace vorn {
namespace {

constexpr const char* kLogon = R"(include prelude-logon-market.conv
include prelude-order-ids.conv
ignore host 3341
ignore host 3364
timeout 20000
expect host 3301 OID=101
)";

constexpr const char* kSent =
    "send host Msg=3601|OID=101|Sts=2|Seq=1|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|OTy=LIMIT|"
    "BS=1|Pr=6500|TLt=3|Fil=0|Usr=trader1|GUID=G-O-101\n";
constexpr const char* kWorking =
    "send host Msg=3601|OID=101|Sts=3|Seq=2|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|OTy=LIMIT|"
    "BS=1|Pr=6500|TLt=3|Fil=0|Usr=trader1|EID=X-1\n";
constexpr const char* kFill1 =
    "send host Msg=3602|FID=F1|OID=101|Ex=LIFFE|C=FTSE|CD=MAR27|BS=1|Fil=1|Pr=6500|FTy=1|"
    "TA=TRADER1|Usr=trader1|DF=20261209093000|HRx=20261209093001|EID=X-1|GUID=G-F-1\n";
constexpr const char* kPart =
    "send host Msg=3601|OID=101|Sts=7|Seq=3|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|OTy=LIMIT|"
    "BS=1|Pr=6500|TLt=3|Fil=1|AvP=6500|Usr=trader1|EID=X-1\n";
constexpr const char* kFill2 =
    "send host Msg=3602|FID=F2|OID=101|Ex=LIFFE|C=FTSE|CD=MAR27|BS=1|Fil=2|Pr=6502|FTy=1|"
    "TA=TRADER1|Usr=trader1|DF=20261209093500|HRx=20261209093501|EID=X-1|GUID=G-F-2\n";
constexpr const char* kFilled =
    "send host Msg=3601|OID=101|Sts=10|Seq=4|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|OTy=LIMIT|"
    "BS=1|Pr=6500|TLt=3|Fil=3|AvP=6501.3333|Usr=trader1|EID=X-1\n";

// "send host TEXT" cut to its first `bytes` bytes of the frame.
std::string Partial(const char* send, int bytes) {
  const std::string line = send;
  return "send host partial " + std::to_string(bytes) + line.substr(std::strlen("send host"));
}

// The re-logon resumes (logged on, no full download asked for): "Flg" 124 + 128.
constexpr const char* kRelogon = R"(accept host
expect host 3362 Usr=trader1 Flg=252
send host Msg=3625|Txt=Welcome|TA=TRADER1|Usr=trader1|Flg=000000
include prelude-market.conv
)";

// The whole download of a re-logon, the order's states and fills from the first, and its end.
std::string FinalDownload() {
  return std::string(kRelogon) + kSent + kWorking + kFill1 + kPart + kFill2 + kFilled +
         "send host Msg=3620\nexpect host 3363\n";
}

std::string PartFilledThenDropped(const std::string& drop) {
  return std::string(kSent) + kWorking + kFill1 + kPart + drop;
}

struct TDropCase {
  const char* Name;
  std::string Script;  // between the order's add request and the last re-logon
};

// The case's name in test names, not its bytes.
void PrintTo(const TDropCase& drop, std::ostream* out) { *out << drop.Name; }

std::vector<TDropCase> DropCases() {
  return {
      {"ClosedBetweenFrames", PartFilledThenDropped("disconnect host\n")},
      {"ClosedInsideAFrame", PartFilledThenDropped(Partial(kFill2, 40) + "disconnect host\n")},
      {"ClosedInsideTheLengthWord",
       PartFilledThenDropped(Partial(kFilled, 1) + "disconnect host\n")},
      {"ResetDuringASend", PartFilledThenDropped(Partial(kFilled, 60) + "reset host\n")},
      {"ResetBetweenFrames", PartFilledThenDropped("reset host\n")},
      {"ClosedBeforeTheOrdersFirstState", "disconnect host\n"},
      {"ClosedMidDownload", PartFilledThenDropped("disconnect host\n") + kRelogon + kSent +
                                kWorking + kFill1 + Partial(kPart, 50) + "disconnect host\n"},
      {"ResetMidDownload", PartFilledThenDropped("reset host\n") + kRelogon + kSent + kWorking +
                               Partial(kFill1, 30) + "reset host\n"},
  };
}

class HostDropTest : public OrderRoadSessionTest,
                     public ::testing::WithParamInterface<TDropCase> {};

TEST_P(HostDropTest, TheOrderEnteredBeforeTheDropIsWholeAndNotDoubledAfterTheRelogon) {
  PlayText(kLogon + GetParam().Script + FinalDownload());
  LogOnAndDownload();
  ASSERT_TRUE(HostIDsArrived());
  NewOrderStruct order = Order('B', "6500", 3);
  char id[11] = {};
  ASSERT_EQ(vnAddOrder(&order, id), 0);
  EXPECT_STREQ(id, "101");
  ASSERT_TRUE(OrderEventArrived({"101", "101", VN_OS_FILLED}));

  // What the host sends again after the re-logon is known already: each state is told once.
  const std::vector<TOrderEvent> events = OrderEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (TOrderEvent{"101", "101", VN_OS_QUEUED}));
  EXPECT_EQ(events.back(), (TOrderEvent{"101", "101", VN_OS_FILLED}));
  for (const TOrderEvent& event : events)
    EXPECT_EQ(std::count(events.begin(), events.end(), event), 1) << event;

  std::int32_t count = 0;
  ASSERT_EQ(vnCountOrders(&count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(HistoryStates("101"), (std::vector<int>{VN_OSC_FILLED, VN_OSC_PART, VN_OSC_WORKING,
                                                    VN_OSC_SENT, VN_OSC_QUEUED}));

  ASSERT_EQ(vnCountFills(&count), 0);
  EXPECT_EQ(count, 2);
  std::int32_t lots = 0;
  FillStruct fill;
  for (std::int32_t i = 0; i < count; ++i) {
    ASSERT_EQ(vnGetFill(i, &fill), 0);
    lots += fill.Lots;
  }
  EXPECT_EQ(lots, 3);
  PositionStruct position;
  ASSERT_EQ(vnGetContractPosition("LIFFE", "FTSE", "MAR27", "TRADER1", &position), 0);
  // The record is packed: its fields are read by value.
  const std::int32_t bought = position.Buy, sold = position.Sell;
  EXPECT_EQ(bought, 3);
  EXPECT_EQ(sold, 0);

  ASSERT_EQ(vnLogOff(), 0);
  ExpectPlayed();
}

INSTANTIATE_TEST_SUITE_P(DropPoints, HostDropTest, ::testing::ValuesIn(DropCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A host that answers each logon as a host does: a full download ("Flg" with 2: 126 for the
// first logon of a session, 254 for a re-logon) sends the market, then the order of another
// terminal, its fill and a message; a resuming logon (124, 252) gets only the end of the
// download, since nothing happened after the point it resumes from. In the first logon's
// answer the order, its fill and the message come live, after the end of the download. The host
// drops the link when the application acknowledges the message, so the client has read
// everything before: a drop with data still on its way to the client can lose it there.
// hostWantsAll: the host answers a resuming re-logon with a full download of its own ("FDDw").
std::string DropAfterTheDownload(bool hostWantsAll = false) {
  std::string market;
  for (const char* line :
       {"Msg=3664|Ex=LIFFE|QE=Y|GUID=G-EX-1", "Msg=3667|Ex=LIFFE|TID=2|OTy=LIMIT|PrR=1",
        "Msg=3661|Cur=GBP|ER=1",
        "Msg=3655|Ex=LIFFE|C=FTSE|Cur=GBP|TPP=100|TSz=0.5|VOP=10|GUID=G-C-1",
        "Msg=3658|Ex=LIFFE|C=FTSE|CD=MAR27|XD=20270315|X1=F|GUID=G-CD-1",
        "Msg=3679|TA=TRADER1|Acs=1"})
    market += std::string("  send host ") + line + "\n";
  const std::string items =
      "  send host Msg=3601|OID=201|Sts=2|Seq=1|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|"
      "OTy=LIMIT|BS=1|Pr=6500|TLt=2|Fil=0|Usr=other|GUID=G-O-201\n"
      "  send host Msg=3601|OID=201|Sts=3|Seq=2|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|"
      "OTy=LIMIT|BS=1|Pr=6500|TLt=2|Fil=0|Usr=other|EID=X-2\n"
      "  send host Msg=3602|FID=F9|OID=201|Ex=LIFFE|C=FTSE|CD=MAR27|BS=1|Fil=2|Pr=6500|FTy=1|"
      "TA=TRADER1|Usr=other|DF=20261209093000|HRx=20261209093001|EID=X-2|GUID=G-F-9|Seq=3\n"
      "  send host Msg=3601|OID=201|Sts=10|Seq=4|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|"
      "OTy=LIMIT|BS=1|Pr=6500|TLt=2|Fil=2|AvP=6500|Usr=other|EID=X-2\n"
      "  send host Msg=3603|Seq=5|Txt=Desk closes early\n";
  const std::string accepted =
      "  send host Msg=3625|Txt=Welcome|TA=TRADER1|Usr=trader1|Flg=000000\n";
  const std::string end = "  send host Msg=3620\n";
  const auto answer = [&](const char* flags, const std::string& lines) {
    return std::string("on host 3362 Usr=trader1 Flg=") + flags + "\n" + accepted + lines + "end\n";
  };
  return "on host 3361\n  send host Msg=3624\nend\nignore host 3341\nignore host 3364\n" +
         answer("126", market + end + items) + answer("124", end) +
         answer("254", market + items + end) +
         (hostWantsAll ? std::string("on host 3362 Usr=trader1 Flg=252\n") +
                             "  send host Msg=3625|Txt=Welcome|TA=TRADER1|Usr=trader1|Flg=000000|"
                             "FDDw=Y\n" + market + items + end + "end\n"
                       : answer("252", end)) +
         "on host 3306 Seq=5\n  disconnect host\nend\n"
         "accept host\n"
         "accept host\n"
         "timeout 20000\n"
         "expect host 3363\n";
}

class RelogonEventsTest : public OrderRoadSessionTest {
 protected:
  // Logs on, waits for the re-logon's download to end, and gives what this session told of the
  // other terminal's order, its fill and the host's message, and the resets (event 30).
  std::vector<std::string> SessionAroundADrop(bool hostWantsAll = false) {
    const std::size_t before = recorder_.Count();
    const auto downloads = [&](std::ptrdiff_t count) {
      return recorder_.WaitUntil([&](const auto& deliveries) {
        return std::count_if(deliveries.begin() + before, deliveries.end(), [](const auto& d) {
                 return d.Id == VN_CB_DATA_DL_COMPLETE;
               }) == count;
      });
    };
    PlayText(DropAfterTheDownload(hostWantsAll));
    Start();
    LogonStruct logon = Logon("trader1", "secret1");
    EXPECT_EQ(vnLogOn(&logon), 0);
    EXPECT_TRUE(downloads(1));
    MessageStruct message;
    EXPECT_TRUE(Eventually([&] { return vnGetUsrMsgByID("5", &message) == 0; }));
    EXPECT_EQ(vnAcknowledgeUsrMsg("5"), 0);
    EXPECT_TRUE(downloads(2));
    std::vector<std::string> told;
    const auto deliveries = recorder_.Deliveries();
    for (auto it = deliveries.begin() + before; it != deliveries.end(); ++it) {
      const char* text = reinterpret_cast<const char*>(it->Payload.data());
      if (it->Id == VN_CB_ORDER) {
        OrderUpdateStruct update;
        std::memcpy(&update, it->Payload.data(), sizeof update);
        told.push_back(std::string("order ") + update.OrderID + " " + std::to_string(update.Status));
      } else if (it->Id == VN_CB_FILL) {
        FillUpdateStruct update;
        std::memcpy(&update, it->Payload.data(), sizeof update);
        told.push_back(std::string("fill ") + update.FillID);
      } else if (it->Id == VN_CB_MESSAGE) {
        told.push_back(std::string("message ") + text);
      } else if (it->Id == VN_CB_ORDER_BOOK_RESET) {
        told.push_back("reset");
      }
    }
    return told;
  }

  // The order, its fill and the message are held, whatever road brought them.
  static void ExpectEverythingHeld() {
    OrderDetailStruct order;
    ASSERT_EQ(vnGetOrderByID("201", &order, 0), 0);
    // The record is packed: its fields are read by value.
    const std::int32_t status = order.Status, filled = order.Filled;
    EXPECT_EQ(status, VN_OSC_FILLED);
    EXPECT_EQ(filled, 2);
    std::int32_t count = 0;
    ASSERT_EQ(vnCountFills(&count), 0);
    EXPECT_EQ(count, 1);
    MessageStruct message;
    ASSERT_EQ(vnGetUsrMsgByID("5", &message), 0);
    EXPECT_STREQ(message.MsgText, "Desk closes early");
  }
};

// A session started without a store downloads everything at its logon; what arrives after the
// download is told once, and the re-logon after the drop resumes and tells nothing again. A
// session started from the store that session saved resumes at its logon and re-logon alike.
TEST_F(RelogonEventsTest, ADropAfterTheDownloadTellsNothingTwice) {
  // After the download, live: each once.
  EXPECT_EQ(SessionAroundADrop(),
            (std::vector<std::string>{"order 201 " + std::to_string(VN_OS_SENT),
                                      "order 201 " + std::to_string(VN_OS_WORKING), "fill F9",
                                      "order 201 " + std::to_string(VN_OS_FILLED),
                                      "message 5"}));
  ExpectEverythingHeld();
  ASSERT_EQ(vnLogOff(), 0);
  ExpectPlayed();

  EXPECT_EQ(SessionAroundADrop(), std::vector<std::string>{});
  ExpectEverythingHeld();
  ASSERT_EQ(vnLogOff(), 0);
  ExpectPlayed();
}

// A host that sends everything again after a re-logon, though the client resumed, has the
// application told first that its orders and fills start afresh.
TEST_F(RelogonEventsTest, AFullDownloadTheHostSendsAfterADropIsAnnouncedFirst) {
  const std::vector<std::string> once = {"order 201 " + std::to_string(VN_OS_SENT),
                                         "order 201 " + std::to_string(VN_OS_WORKING), "fill F9",
                                         "order 201 " + std::to_string(VN_OS_FILLED), "message 5"};
  std::vector<std::string> expected = once;
  expected.push_back("reset");
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(SessionAroundADrop(true), expected);
  ExpectEverythingHeld();
  ASSERT_EQ(vnLogOff(), 0);
  ExpectPlayed();
}

}  // namespace
}  // namespace vorn
