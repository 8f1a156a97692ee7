/*
 * Builds the tagged body of an order request to the host into frame_, in two steps. WriteTexts
 * resets the message and uses TOrderTextWriter to add every field but the account figures. It also
 * copies into inputs_ what the figures need and marks in figuresAt_ where they belong.
 * WriteFigures then has TFigureWriter compute the P/L, margin and premium, appends them, moves
 * them to that mark and sets the two-byte length word. It also writes the traces from the values
 * NoteTraced kept. FillBuffer and WrittenFrame hand out the finished frame, refusing a body over
 * kMaxBodyLength.
 */
#include "links/OrderRequests.h"

#include <memory>
#include <string>
#include <string_view>

#include "core/diag/Trace.h"
#include "core/refdata/Commodity.h"
#include "core/refdata/ContractItem.h"
#include "core/refdata/OrderType.h"
#include "core/session/ClassAPI.h"
#include "core/trading/OrderItem.h"
#include "core/trading/TraderAccount.h"
#include "core/util/Conversions.h"
#include "core/util/Exceptions.h"
#include "core/util/NumberText.h"

namespace vorn {
namespace {

// Fixed formats: prices of the add request, margin figures, the P/L.
std::string Price15(double value) {
  // The add request formats its prices with this fixed format, while the amend request formats
  // them with FloatToStr.
  return FloatToStrFixed(value, 15, 8);
}
std::string Figure10(double value) {
  return FloatToStrFixed(value, 10, 8);
}
std::string Whole10(double value) {
  // Used only for the total P/L figure.
  return FloatToStrFixed(value, 10, 0);
}

// Wraps a single flag character, such as OpenOrClose, DoneForDay, APIM or Randomise, as a one-byte
// string for Add.
std::string Char(char c) {
  return std::string(1, c);
}

// Throws an Exception naming the order's ID and the missing reference. The returned reference
// stays valid only while the shared pointer held by the order keeps the item alive.
template <class T>
const T& Require(const std::shared_ptr<T>& item, const TOrderItem& order, const char* what) {
  if (!item) throw Exception("Order " + order.ID + " has no " + what);
  return *item;
}

// Signed lots of the prospective trade: buys (and two-sided and cross orders) add, sells take
// off, any other side none.
std::int32_t SignedLots(const TOrderItem& order) {
  switch (order.BuySell) {
    case Buy:
    case TwoSided:
    case Cross:
      return order.TargetLots;
    case Sell:
      // Negated with wrap-around: the lowest int32 (allowed for RFQ types) stays itself.
      return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(order.TargetLots));
    default:
      return 0;
  }
}

// The labels of the "Build Order: " trace and the fields they show.
struct TTraceField {
  const char* Label;
  const char* Field;
};
// The table's order is the trace's line order. Each Field must match a name passed to Add, or
// TracedValue finds nothing and the line shows an empty value.
constexpr TTraceField kBuildTraceFields[] = {
    {"Message ID", "Msg"},     {"VORN OrderID", "OID"},  {"Trader Accnt", "TA"},
    {"User Name", "Usr"},      {"Exchange Name", "Ex"},  {"Contract Name", "C"},
    {"Contract Date", "CD"},   {"Order Type", "OTy"},    {"Order Type ID", "TID"},
    {"Buy/Sell", "BS"},        {"Target Lots", "TLt"},   {"Price", "Pr"},
    {"Price 2", "Pr2"},        {"Total PL", "PnL"},      {"Margin Required", "Mar"},
    {"Linked Order", "LID"},   {"Client X Ref P", "XR"}, {"Date ClientSent", "CTX"},
    {"Good Till Date", "GTD"}, {"Reference", "Ref"},     {"Sender Location", "sLoc"},
    {"Raw Price", "rPr"},      {"Raw Price 2", "rPr2"},  {"Client ID", "CID"},
    {"ESA Reference", "ERf"},  {"MinClip", "MiCS"},      {"MaxClip", "MxCS"},
    {"Randomise", "RAN"},
};
// Each label is written after two spaces and padded to this width, so every value starts in column
// 18.
constexpr std::size_t kTraceLabelWidth = 16;

// The labels of a released held order's trace, as they stand, and the fields they show.
constexpr TTraceField kSyntheticTraceFields[] = {
    {"  Message ID       ", "Msg"}, {"  VORN OrderID     ", "OID"},
    {"  Trader Accnt     ", "TA"},  {"  User Name        ", "Usr"},
    {"  Exchange Name    ", "Ex"},  {"  Contract Name    ", "C"},
    {"  Contract Date    ", "CD"},  {"  Order Type       ", "OTy"},
    {"  Order Type ID    ", "TID"}, {"  Buy/Sell         ", "BS"},
    {"  Target Lots      ", "TLt"}, {"  Price            ", "Pr"},
    {"  Price 2          ", "Pr2"}, {"  Total PL         ", "PnL"},
    {"  Margin Required  ", "Mar"}, {"  Linked Order     ", "LID"},
    {"  Client X Ref P   ", "XR"},  {"  Date/Time ClientSent  ", "CTX"},
    {"  Best Bid Price   ", "Bid"}, {"  Best Offer Price ", "Ofr"},
};

}  // namespace

// The request text is written with every field but the account figures first (WriteTexts,
// possibly under the order list's lock), then the figures are inserted where they belong
// (WriteFigures, with no lock held): the figures' trace lines keep their place after the
// order's event.
class TOrderTextWriter {
 public:
  // Holds references only, so a writer must not outlive the message or the order it reads.
  TOrderTextWriter(TMMHUBSendOrder& message, const TOrderItem& order)
      : message_(message), order_(order) {}

  // Each field goes into the frame and, when a trace is due, into tracedValues_ too.
  void Add(std::string_view name, std::string_view value) {
    message_.frame_.Add(name, value);
    message_.NoteTraced(name, value);
  }

  // The three Require calls run before any add field is written. A missing reference throws here,
  // and WriteTexts keeps the exception for WriteFigures.
  void AddRequest() {
    const TContractItem& contract = Require(order_.Contract, order_, "contract");
    const TTraderAccountItem& account = Require(order_.TraderAccount, order_, "trader account");
    const TOrderTypeItem& orderType = Require(order_.OrderType, order_, "order type");
    // When the contract has no commodity, the exchange and commodity name fall back to the
    // contract's own strings.
    const auto commodity = contract.GetCommodity();

    Add("OID", order_.ID);
    Add("Usr", order_.UserName);
    Add("TA", account.TraderAccount);
    Add("OTy", orderType.Name());
    Add("TID", IntToStr(orderType.OrderTypeID));
    Add("Ex", commodity ? commodity->ExchangeName() : contract.ExchangeStr());
    Add("C", commodity ? commodity->Name() : contract.CommodityStr());
    Add("CD", contract.ContractDate());
    Add("BS", IntToStr(order_.BuySell));
    Add("Pr", Price15(order_.Price));
    Add("Pr2", Price15(order_.Price2));
    Add("TLt", IntToStr(order_.TargetLots));
    Add("CTX", order_.DateClientSent + order_.TimeClientSent);
    // Places the P/L, margin and premium between CTX and OC. The add request writes OC itself, so
    // WriteFigures adds no OC for it.
    KeepFigureInputs(false);  // PnL, Mar and OPr
    Add("OC", Char(order_.OpenOrClose));
    Add("LID", order_.LinkedOrder());
    Add("XR", IntToStr(order_.XRefP));
    Add("Bid", FloatToStr(contract.GetPrice(0).Value));
    Add("Ofr", FloatToStr(contract.GetPrice(1).Value));
    // A non-empty good-till date gets a time part of six zeros appended; an empty one is not sent.
    if (!order_.GoodTillDate().empty()) Add("GTD", order_.GoodTillDate() + "000000");
    Add("Ref", order_.GetReference());
    Add("Pri", IntToStr(order_.Priority));
    Add("TgD", order_.TriggerDate() + order_.TriggerTime());
    Add("BtID", order_.BatchID());
    Add("BtCt", IntToStr(order_.BatchCount));
    Add("BtSt", order_.BatchStatus());
    Add("BtTy", order_.BatchType());
    Add("BgRf", order_.BigRefField());
    Add("POD", order_.ParentID());
    Add("DFD", Char(order_.DoneForDay));
    Add("sLoc", order_.SenderLocationID());
    Add("rPr", order_.Rawprice());
    Add("rPr2", order_.Rawprice2());
    Add("CID", order_.ClientID());
    Add("ERf", order_.ESARef());
    AddExecutionFields();
    // The protection levels and stop fields are sent only for a protection order.
    if (order_.IsProtectionOrder) {
      Add("L1Pr", order_.Pr1Price());
      Add("L1Vo", IntToStr(order_.Pr1Volume));
      Add("L2Pr", order_.Pr2Price());
      Add("L2Vo", IntToStr(order_.Pr2Volume));
      Add("L3Pr", order_.Pr3Price());
      Add("L3Vo", IntToStr(order_.Pr3Volume));
      Add("StOT", order_.StType());
      Add("StS1", FloatToStr(order_.StSteps1));
      Add("StS2", FloatToStr(order_.StSteps2));
      Add("StLPr", order_.StPrice());
    }
    AddLocalFields();
  }

  // Unlike the add request, the order type is not required here. Premium checks it later, and only
  // when a premium is sent.
  void AmendRequest() {
    const TContractItem& contract = Require(order_.Contract, order_, "contract");
    const TTraderAccountItem& account = Require(order_.TraderAccount, order_, "trader account");
    const auto commodity = contract.GetCommodity();

    Add("OID", order_.ID);
    Add("EID", order_.ExchangeID);
    Add("TA", account.TraderAccount);
    Add("Usr", order_.UserName);
    Add("Pr", FloatToStr(order_.Price));
    Add("Pr2", FloatToStr(order_.Price2));
    Add("TLt", IntToStr(order_.TargetLots));
    Add("Bid", FloatToStr(contract.GetPrice(0).Value));
    Add("Ofr", FloatToStr(contract.GetPrice(1).Value));
    // PnL, OC, Mar and OPr. The order's own margin is replaced by the amended one, not counted
    // twice.
    KeepFigureInputs(true);
    Add("Ref", order_.GetReference());
    Add("Pri", IntToStr(order_.Priority));
    Add("TgD", order_.TriggerDate() + order_.TriggerTime());
    Add("sLoc", order_.SenderLocationID());
    Add("rPr", order_.Rawprice());
    Add("rPr2", order_.Rawprice2());
    Add("CID", order_.ClientID());
    Add("ERf", order_.ESARef());
    Add("POD", order_.ParentID());
    Add("DFD", Char(order_.DoneForDay));
    AddExecutionFields();
    AddLocalFields();
    // The amend request takes the exchange from the order itself, not from the contract's
    // commodity.
    Add("Ex", order_.ExchangeName);
    Add("C", commodity ? commodity->Name() : contract.CommodityStr());
  }

  // A cancel or status query names the order by its own ID and the exchange's ID only.
  void OrderReference() {
    Add("OID", order_.ID);
    Add("EID", order_.ExchangeID);
  }

 private:
  // The shared pointers are copied so that the contract, account and order type stay alive after
  // WriteTexts returns, even when the order does not. The frame already holds the length word and
  // "Msg", so figuresAt_ is above zero once this runs; it stays 0 for requests without figures.
  void KeepFigureInputs(bool amend) {
    TMMHUBSendOrder::TFigureInputs& inputs = message_.inputs_;
    inputs.Contract = order_.Contract;
    inputs.Account = order_.TraderAccount;
    inputs.OrderType = order_.OrderType;
    inputs.ID = order_.ID;
    inputs.Amend = amend;
    inputs.SignedLots = SignedLots(order_);
    inputs.Price = order_.Price;
    inputs.BuySell = static_cast<std::uint8_t>(order_.BuySell);
    inputs.OpenOrClose = order_.OpenOrClose;
    message_.figuresAt_ = message_.frame_.Size();
  }

  // From "APIM" to "TicV": the same run in the add and the amend request.
  void AddExecutionFields() {
    Add("APIM", Char(order_.APIM));
    Add("APUr", order_.APIMUser());
    Add("YDSP", order_.YDSPAudit());
    Add("INLg", order_.ICSNearLegPrice());
    Add("IFLg", order_.ICSFarLegPrice());
    Add("MiCS", IntToStr(order_.MinClipSize));
    Add("MxCS", IntToStr(order_.MaxClipSize));
    Add("RAN", Char(order_.Randomise));
    Add("TicT", order_.TicketType());
    Add("TicV", order_.TicketVersion());
  }

  // Closes the add request. The amend request adds Ex and C after these.
  void AddLocalFields() {
    Add("EAc", order_.ExchangeField());
    Add("BOF", order_.BOFID());
    Add("Bdg", order_.Badge());
    Add("lUsr", order_.LocalUserName());
    Add("lTA", order_.LocalTraderAccount());
    Add("lBOF", order_.LocalBOF());
    Add("lOID", order_.LocalOrderID());
    Add("lEAc", order_.LocalEAC());
    Add("rRID1", order_.RoutingID1());
    Add("rRID2", order_.RoutingID2());
  }

  TMMHUBSendOrder& message_;
  const TOrderItem& order_;
};

// The account figures of an add or amend request, from what WriteTexts kept.
class TFigureWriter {
 public:
  // in_ refers to the message's inputs_, so the writer must not outlive the message.
  TFigureWriter(TClassAPI& api, const TMMHUBSendOrder::TFigureInputs& inputs)
      : api_(api), in_(inputs) {}

  std::string TotalPL() const {
    return Whole10(api_.Positions.GetTotalPos(in_.Account->TraderAccount, false).PL);
  }

  std::string Margin() const {
    // An amend passes the order's ID so its existing margin is replaced rather than added again;
    // an add passes an empty ID. SignedLots gives the trade's direction, for example -5 for a sell
    // of 5.
    return Figure10(api_.MarginRequirement.CalcMarginReq(
        in_.Contract, *in_.Account, in_.Amend ? std::string_view(in_.ID) : std::string_view(),
        TMarginRequirement::kOrderRequest, in_.SignedLots, in_.Price, true));
  }

  // A premium is sent only in margin mode and only for an option contract.
  bool PremiumSent() const { return api_.Features.MarginMode && in_.Contract->IsOption(); }

  // The value of one lot at the order's price, or at the current offer for an order type
  // without prices. The add request's price is in tick notation.
  std::string Premium() const {
    // This check covers the amend request, whose writer did not require an order type.
    if (!in_.OrderType) throw Exception("Order " + in_.ID + " has no order type");
    const TContractItem& contract = *in_.Contract;
    std::uint8_t pricesRequired = 0;
    {
      // PricesRequired is read while the order type list is locked; the lock is released when the
      // block ends.
      TIndexListLock guard(api_.OrderTypes);
      pricesRequired = in_.OrderType->PricesRequired;
    }
    // An order type needing no prices (PricesRequired 0) is valued at the current offer,
    // GetPrice(1).
    double price = pricesRequired >= 1 ? in_.Price : contract.GetPrice(1).Value;
    // For an add, whichever price was picked is converted from tick notation using the contract's
    // ticks per point. An amend's price is used as it stands.
    if (!in_.Amend) price = TickNotationToDecimal(contract.GetTicksPerPoint(), price);
    return Figure10(api_.MarginRequirement.CalcContractValue(
        contract, 1, static_cast<TPurchase>(in_.BuySell), price));
  }

 private:
  TClassAPI& api_;
  const TMMHUBSendOrder::TFigureInputs& in_;
};

void TMMHUBSendOrder::BuildFields(TClassAPI& api, std::int32_t code, const TOrderItem& order) {
  // WriteTexts never throws; any failure it kept is thrown by WriteFigures before any figure is
  // written.
  WriteTexts(code, order);
  WriteFigures(api);
}

void TMMHUBSendOrder::BuildReleasedOrder(TClassAPI& api, const TOrderItem& order,
                                         const TSyntheticRelease& release) {
  // Without extra trace detail the release is not kept, so no synthetic trace is written.
  if (ExtraTraceDetail()) release_ = release;
  BuildFields(api, kAddOrder, order);
}

void TMMHUBSendOrder::NoteTraced(std::string_view name, std::string_view value) {
  // Values are kept only while a trace will be written, so untraced builds store nothing.
  if (buildTraced_ || release_) tracedValues_.emplace_back(name, TrimView(value));
}

// Linear search returning the first match.
std::string_view TMMHUBSendOrder::TracedValue(std::string_view name) const {
  for (const auto& [field, value] : tracedValues_)
    if (field == name) return value;
  return {};
}

// Called only when release_ is set, which the dereferences below rely on.
void TMMHUBSendOrder::DumpSyntheticOrder() const {
  std::string trace = "TOrderQ.SendSyntheticOrder ";
  for (const TTraceField& field : kSyntheticTraceFields)
    AppendDumpLine(trace, field.Label, TracedValue(field.Field));
  AppendDumpLine(trace, "  Last Trade Price ", FloatToStr(release_->LastTradePrice));
  AppendDumpLine(trace, "  Entered Price    ", FloatToStr(release_->EnteredPrice));
  AppendDumpLine(trace, "  Entered Price2   ", FloatToStr(release_->EnteredPrice2));
  WriteTraceLine(trace);
}

void TMMHUBSendOrder::WriteTexts(std::int32_t code, const TOrderItem& order) noexcept {
  try {
    // State from any earlier build is cleared before writing.
    SetCode(IntToStr(code));
    buildTraced_ = DebugFlagOn(kDebugging);
    tracedValues_.clear();
    frame_.Clear();
    // Two zero bytes reserve the length word at the frame's start.
    frame_.AppendRaw(std::string_view("\0\0", 2));  // the length word, set by WriteFigures
    TOrderTextWriter writer(*this, order);
    writer.Add("Msg", Code());
    switch (code) {
      case kAddOrder:
        writer.AddRequest();
        break;
      case kAmendOrder:
        writer.AmendRequest();
        break;
      case kCancelOrder:
      case kOrderStatusQuery:
        writer.OrderReference();
        break;
      default:
        break;
    }
  } catch (...) {
    // Any exception is stored rather than thrown, since this method is noexcept.
    failure_ = std::current_exception();
  }
}

void TMMHUBSendOrder::WriteFigures(TClassAPI& api) {
  if (failure_) std::rethrow_exception(failure_);
  // Only add and amend requests set figuresAt_, so cancels, status queries and other codes skip
  // the figures.
  if (figuresAt_ > 0) {
    const TFigureWriter figures(api, inputs_);
    // Written at the end, then moved to their place: no second buffer.
    const std::size_t written = frame_.Size();
    const auto add = [&](std::string_view name, const std::string& value) {
      frame_.Add(name, value);
      NoteTraced(name, value);
    };
    add("PnL", figures.TotalPL());
    // Only the amend request's OC is written here; the add request already wrote its own.
    if (inputs_.Amend) add("OC", Char(inputs_.OpenOrClose));
    add("Mar", figures.Margin());
    if (figures.PremiumSent()) add("OPr", figures.Premium());
    frame_.MoveTo(figuresAt_, written);
  }
  // The body length excludes the two-byte length word.
  const std::size_t body = frame_.Size() - 2;
  // A body over the limit leaves the length word as zeros, and WrittenFrame throws when the frame
  // is read. Example: a 300-byte body gives the bytes 0x01, 0x2C, high byte first.
  if (body <= kMaxBodyLength) {
    SetLength(static_cast<std::uint16_t>(body));
    frame_.Data()[0] = static_cast<char>(body >> 8);
    frame_.Data()[1] = static_cast<char>(body & 0xFF);
  }
  // The "Build Order: " trace reads the kept values, so it shows the figures too.
  if (buildTraced_) {
    std::string trace = "Build Order: ";
    for (const TTraceField& field : kBuildTraceFields)
      AppendDumpLine(trace, std::string("  ") + field.Label, TracedValue(field.Field),
                     2 + kTraceLabelWidth);
    WriteTraceLine(trace);
  }
  if (release_) DumpSyntheticOrder();
}

std::string_view TMMHUBSendOrder::WrittenFrame() {
  // A frame under two bytes means WriteTexts never ran.
  if (frame_.Size() < 2) return {};
  const std::size_t body = frame_.Size() - 2;
  if (body > kMaxBodyLength) {
    throw ERangeError("Host request body of " + IntToStr(static_cast<std::int64_t>(body)) +
                      " bytes exceeds " + IntToStr(kMaxBodyLength));
  }
  return frame_.Text();
}

void TMMHUBSendOrder::FillBuffer(TDynamicBuffer& buffer) {
  const std::string_view frame = WrittenFrame();
  if (frame.empty()) {
    // With nothing written, the base class writes the length word of an empty body instead.
    TVornMessage::FillBuffer(buffer);  // nothing written: the length word of an empty body
    return;
  }
  // The frame already starts with its length word, so it is written unchanged.
  buffer.Write(frame.data(), static_cast<std::int32_t>(frame.size()));
}

}  // namespace vorn
