/*
 * Turns an incoming new-order record into an order item, with helpers that convert trigger dates
 * and times and check price texts and lots. BuildOrder looks up services, trader account, contract
 * and order type in that order and returns a specific code at the first failure; with VerifyOnly
 * it stops once the checks pass and returns no order. After the checks it fills a new item from
 * the record, the optional protection legs and the record tail, then assigns the status, ID and
 * batch. Exceptions raised along the way become result codes, and BookOrderMargin later books
 * option margin on the order's account.
 */
#include "core/trading/BuildOrder.h"

#include <exception>
#include <string>
#include <utility>

#include "core/diag/ErrorLog.h"
#include "core/diag/Trace.h"
#include "core/refdata/ContractItem.h"
#include "core/refdata/OrderType.h"
#include "core/store/IndexList.h"
#include "core/trading/OrderItem.h"
#include "core/trading/OrderList.h"
#include "core/trading/TraderAccount.h"
#include "core/trading/TraderPosition.h"
#include "core/util/Conversions.h"
#include "core/util/DateTime.h"
#include "core/util/Exceptions.h"
#include "core/util/NumberText.h"
#include "core/util/Text.h"

namespace vorn {
namespace {

// The count digits at index as a number; false when one is not a digit or the text is short.
bool ReadDigits(std::string_view text, std::size_t index, std::size_t count, int& value) {
  // Short text is refused before any digit is read, e.g. index 2 with count 4 on a 4-character
  // text gives 6 > 4 and false.
  if (index + count > text.size()) return false;
  value = 0;
  for (char c : text.substr(index, count)) {
    if (c < '0' || c > '9') return false;
    // Plain decimal accumulation, so "0912" gives 912; callers read at most 4 digits, so the int
    // cannot overflow.
    value = value * 10 + (c - '0');
  }
  return true;
}

// Digits of a fixed-width date or time text; EConvertError when they are not all digits.
int DigitsAt(const std::string& text, std::size_t index, std::size_t count) {
  int value = 0;
  if (!ReadDigits(text, index, count, value))
    throw EConvertError("'" + text + "' is not a valid date or time");
  return value;
}

// The text is trimmed first, so surrounding blanks are accepted; failure throws rather than
// returning false, which BuildOrder's catch turns into a result code.
double StrToFloatChecked(std::string_view text) {
  double value = 0;
  const std::string trimmed = Trim(text);
  if (!TryStrToFloat(trimmed, value))
    throw EConvertError("'" + trimmed + "' is not a valid floating point value");
  return value;
}

}  // namespace

void TriggerToUTC(const std::string& date, const std::string& time, std::string& utcDate,
                  std::string& utcTime) {
  // The date text is read as ddmmyyyy (day at 0, month at 2, year at 4) and the time as hhnnss;
  // any non-digit throws EConvertError.
  const TDateTime local =
      EncodeDate(DigitsAt(date, 4, 4), DigitsAt(date, 2, 2), DigitsAt(date, 0, 2)) +
      EncodeTime(DigitsAt(time, 0, 2), DigitsAt(time, 2, 2), DigitsAt(time, 4, 2), 0);
  const TDateTime utc = ConvertTimeZone(true, local);
  // The output uses yyyymmdd, the reverse field order of the input, which is the form
  // TriggerToLocal reads back.
  utcDate = FormatDateTime("yyyymmdd", utc);
  utcTime = FormatDateTime("hhnnss", utc);
}

// Never throws on bad text: every malformed or out-of-range part returns false and leaves local
// unchanged.
bool TriggerToLocal(std::string_view date, std::string_view time, TDateTime& local) {
  date = TrimView(date);
  time = TrimView(time);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (date.size() != 8 || !ReadDigits(date, 0, 4, year) || !ReadDigits(date, 4, 2, month) ||
      !ReadDigits(date, 6, 2, day))
    return false;
  // The time is optional; when it is empty, hour, minute and second stay 0, so the trigger falls
  // at the start of the day.
  if (!time.empty() && (time.size() != 6 || !ReadDigits(time, 0, 2, hour) ||
                        !ReadDigits(time, 2, 2, minute) || !ReadDigits(time, 4, 2, second)))
    return false;
  TDateTime datePart = 0, timePart = 0;
  // The Try encoders refuse impossible values such as month 13 or hour 24, which the digit checks
  // alone let through.
  if (!TryEncodeDate(year, month, day, datePart) ||
      !TryEncodeTime(hour, minute, second, 0, timePart))
    return false;
  local = ConvertTimeZone(false, datePart + timePart);
  return true;
}

// Only a missing price or bad lots come back as codes; a price that is present but not a number
// throws EConvertError instead. pricesRequired 1 checks price, 2 checks both, 0 neither.
std::int32_t CheckPricesAndLots(std::string_view price, std::string_view price2, std::int32_t lots,
                                std::int32_t orderTypeID, std::int32_t pricesRequired) {
  if (pricesRequired > 0) {
    if (TrimView(price).empty()) return VN_RC_PRICE_REQUIRED;
    StrToFloatChecked(price);
  }
  if (pricesRequired == 2) {
    if (TrimView(price2).empty()) return VN_RC_PRICE_REQUIRED;
    StrToFloatChecked(price2);
  }
  // RFQ order types may carry zero or negative lots; every other type needs at least 1.
  if (lots < 1 && orderTypeID != VN_OT_RFQI && orderTypeID != VN_OT_RFQT) return VN_RC_INVALID_LOTS;
  return VN_RC_SUCCESS;
}

// value holds def whenever false is returned. Digits and points are allowed anywhere and a sign
// only at the first position: "-1.5" passes, "1-5" fails, and "1.2.3" fails on the point count.
bool CheckPriceText(std::string_view text, double def, double& value) {
  value = def;
  if (text.empty()) return false;
  int points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      ++points;
    } else if (!(c >= '0' && c <= '9') && !(i == 0 && (c == '+' || c == '-'))) {
      return false;
    }
  }
  if (points > 1) return false;
  value = StrToFloatChecked(text);  // the characters pass, the number may still not be there
  return true;
}

namespace {

// Unknown side characters map to Illegal without an error; BuildOrder stores that side as it is.
TPurchase SideOf(char side) {
  switch (side) {
    case VN_SIDE_BUY:
      return Buy;
    case VN_SIDE_SELL:
      return Sell;
    case VN_SIDE_TWO_SIDED:
      return TwoSided;
    case VN_SIDE_CROSS:
      return Cross;
    default:
      return Illegal;
  }
}

// The protection legs into the order; 27 for a price that is not a number text. A price of
// number characters that is still no number (a lone sign or point) throws EConvertError.
std::int32_t ReadProtection(const ProtectionStruct& record, TOrderFields& order) {
  // All four prices are checked before any order field is set, so a refused price leaves the order
  // untouched.
  const std::string prices[] = {GetFixed(record.Pr1Price), GetFixed(record.Pr2Price),
                                GetFixed(record.Pr3Price), GetFixed(record.StPrice)};
  for (const std::string& price : prices)
    if (double value = 0; !CheckPriceText(price, 0, value)) return VN_RC_INVALID_PRICE;
  order.IsProtectionOrder = true;
  order.SetPr1Price(prices[0]);
  order.SetPr2Price(prices[1]);
  order.SetPr3Price(prices[2]);
  order.SetStPrice(prices[3]);
  order.Pr1Volume = record.Pr1Volume;
  order.Pr2Volume = record.Pr2Volume;
  order.Pr3Volume = record.Pr3Volume;
  order.SetStType(GetFixed(record.StType));
  // These conversions throw on a bad step text after the legs are already set; the partly filled
  // order then never reaches the result, because BuildOrder's catch handles it.
  order.StSteps1 = StrToFloatChecked(GetFixed(record.StSteps1));
  order.StSteps2 = StrToFloatChecked(GetFixed(record.StSteps2));
  return VN_RC_SUCCESS;
}

// The record fields after the terms, in record order.
void ReadOrderRecordTail(const NewOrderStruct& record, TOrderItem& order) {
  order.SetLinkedOrder(GetFixed(record.LinkedOrder));
  order.SetGoodTillDate(GetFixed(record.GoodTillDate));
  order.SetReference(GetFixed(record.Reference));
  order.SetESARef(GetFixed(record.ESARef));
  order.Priority = record.Priority;
  const std::string triggerDate = GetFixed(record.TriggerDate);
  // The trigger is converted only when a date is given, and the stored date and time are replaced
  // by their UTC form.
  if (!triggerDate.empty()) {
    std::string utcDate, utcTime;
    TriggerToUTC(triggerDate, GetFixed(record.TriggerTime), utcDate, utcTime);
    order.SetTriggerDate(utcDate);
    order.SetTriggerTime(utcTime);
  }
  order.SetBatchID(GetFixed(record.BatchID));
  // BatchCount is the batch ID text read as an integer through SafeStrToInt with 0 given as its
  // default.
  order.BatchCount = SafeStrToInt(order.BatchID(), 0);
  order.SetBatchType(GetFixed(record.BatchType));
  order.SetBatchStatus(GetFixed(record.BatchStatus));
  order.SetParentID(GetFixed(record.ParentID));
  order.DoneForDay = record.DoneForDay;
  order.SetBigRefField(GetFixed(record.BigRefField));
  order.SetSenderLocationID(GetFixed(record.SenderLocationID));
  order.SetRawprice(GetFixed(record.Rawprice));
  order.SetRawprice2(GetFixed(record.Rawprice2));
  order.SetExecutionID(GetFixed(record.ExecutionID));
  order.SetClientID(GetFixed(record.ClientID));
  order.APIM = record.APIM;
  order.SetAPIMUser(GetFixed(record.APIMUser));
  order.SetYDSPAudit(GetFixed(record.YDSPAudit));
  order.SetICSNearLegPrice(GetFixed(record.ICSNearLegPrice));
  order.SetICSFarLegPrice(GetFixed(record.ICSFarLegPrice));
  order.MinClipSize = record.MinClipSize;
  order.MaxClipSize = record.MaxClipSize;
  order.Randomise = record.Randomise;
  order.SetTicketType(GetFixed(record.TicketType));
  order.SetTicketVersion(GetFixed(record.TicketVersion));
  order.SetExchangeField(GetFixed(record.ExchangeField));
  order.SetBOFID(GetFixed(record.BOFID));
  order.SetBadge(GetFixed(record.Badge));
  order.SetLocalUserName(GetFixed(record.LocalUserName));
  order.SetLocalTraderAccount(GetFixed(record.LocalTraderAccount));
  order.SetLocalBOF(GetFixed(record.LocalBOF));
  order.SetLocalOrderID(GetFixed(record.LocalOrderID));
  order.SetLocalEAC(GetFixed(record.LocalEAC));
  order.SetRoutingID1(GetFixed(record.RoutingID1));
  order.SetRoutingID2(GetFixed(record.RoutingID2));
}

}  // namespace

TBuildOrderResult TOrderItem::BuildOrder(const NewOrderStruct& record, std::string_view id,
                                         std::string_view userName,
                                         const TBuildOrderOptions& options) {
  TBuildOrderResult result;
  // Starts as the unexpected-error code, so the early return when no order services exist reports
  // that.
  result.Code = VN_RC_UNEXPECTED_ERROR;
  try {
    auto services = GetOrderServices();
    if (!services) return result;

    auto account = services->FindAccount(Trim(GetFixed(record.TraderAccount)));
    if (!account) {
      result.Code = VN_RC_TRADER_ACCOUNT_NOT_FOUND;
      return result;
    }
    if (!account->Tradable) {
      result.Code = VN_RC_ACCOUNT_VIEW_ONLY;
      return result;
    }
    // Only real single adds are traced; the side is appended only when set, so no NUL character
    // enters the trace line.
    if (!options.VerifyOnly && !options.WholesalePair && TracingAppCalls()) {
      std::string line = "vnAddOrder " + GetFixed(record.CommodityName) + " " +
                         GetFixed(record.ContractDate) + " ";
      if (record.BuySell != '\0') line += record.BuySell;
      WriteTraceLine(line + " " + IntToStr(record.Lots));
    }
    auto contract =
        services->FindContract(GetFixed(record.ExchangeName), GetFixed(record.CommodityName),
                               GetFixed(record.ContractDate));
    if (!contract) {
      result.Code = VN_RC_UNKNOWN_CONTRACT;
      return result;
    }
    // Wholesale pairs skip the permission check on the contract.
    if (!options.WholesalePair && !contract->IsPermitted()) {
      result.Code = VN_RC_CONTRACT_NOT_PERMITTED;
      return result;
    }
    if (options.CheckParent && !options.VerifyOnly) {
      const std::string parent = Trim(GetFixed(record.ParentID));
      if (!parent.empty()) {
        // The order index stays locked while the parent's order list is searched and is released
        // at the end of this block.
        TIndexListLock orders(services->Orders());
        if (!services->FindOrderList(parent)) {
          result.Code = VN_RC_INVALID_ORDER_ID;
          return result;
        }
      }
    }
    auto orderType =
        services->FindOrderType(ContractExchange(*contract), GetFixed(record.OrderType));
    if (!orderType) {
      result.Code = VN_RC_UNKNOWN_ORDER_TYPE;
      return result;
    }
    // Automatically created order types exist but cannot be used for new orders.
    if (orderType->AutoCreated) {
      result.Code = VN_RC_ORDER_TYPE_NOT_ALLOWED;
      return result;
    }
    const std::string price = GetFixed(record.Price);
    const std::string price2 = GetFixed(record.Price2);
    const std::int32_t check = CheckPricesAndLots(
        price, price2, record.Lots, orderType->OrderTypeID, orderType->PricesRequired);
    // In verify mode the check's code is returned either way, so success there means the record is
    // valid and no order is built.
    if (check != VN_RC_SUCCESS || options.VerifyOnly) {
      result.Code = check;
      return result;
    }

    auto order = NewOrderItem();
    // Protection legs are read only when a protection record is given and its first price is
    // non-empty.
    if (options.Protection && options.Protection->Pr1Price[0] != '\0') {
      const std::int32_t protection = ReadProtection(*options.Protection, *order);
      if (protection != VN_RC_SUCCESS) {
        result.Code = protection;
        return result;
      }
    }
    order->Checked = false;
    order->UserName = userName;
    order->TraderAccount = account;
    order->OrderType = orderType;
    order->Contract = contract;
    // A wholesale pair is forced to Buy or Sell, with any non-buy side becoming Sell; otherwise
    // SideOf may give Illegal.
    order->BuySell = options.WholesalePair ? (record.BuySell == VN_SIDE_BUY ? Buy : Sell)
                                           : SideOf(record.BuySell);
    const std::int32_t ticksPerPoint = contract->GetTicksPerPoint();
    if (orderType->PricesRequired != 0) order->Price = PriceStrToFloat(price, ticksPerPoint);
    // Price2 is converted whenever the type takes prices or the order is not wholesale, so only a
    // wholesale order of a price-less type keeps its default Price2.
    if (orderType->PricesRequired != 0 || !options.WholesalePair)
      order->Price2 = PriceStrToFloat(price2, ticksPerPoint);
    order->TargetLots = record.Lots;
    order->OpenOrClose = record.OpenOrClose;
    // One reading of the clock keeps the sent date and time consistent with each other.
    const TDateTime now = Now();
    order->DateClientSent = FormatDateTime("yyyymmdd", now);
    order->TimeClientSent = FormatDateTime("hhnnss", now);
    order->XRef = record.XRef;
    order->XRefP = record.XRefP;
    ReadOrderRecordTail(record, *order);

    // Every check has passed: only now is a synthetic ID taken.
    if (orderType->IsSynthetic()) {
      // Synthetic orders are held under an ID from the services; other orders are queued under the
      // caller's ID.
      order->Status = osHeldOrder;
      order->ID = services->NewSyntheticOrderID();
    } else {
      order->Status = osQueued;
      order->ID = id;
    }
    order->DisplayID.clear();
    // Batch type "10000" without a batch ID makes the order its own batch; a wholesale order
    // always is.
    if (options.WholesalePair ||
        (order->BatchID().empty() && order->BatchType() == "10000"))
      order->SetBatchID(order->ID);
    result.Order = std::move(order);
    result.Code = VN_RC_SUCCESS;
  } catch (const EListError&) {
    // Any failure clears the order, so a non-success code never comes with an order. Index errors
    // get their own code, and other exceptions are passed to HandleUnexpectedError with the
    // calling routine's name.
    result.Order.reset();
    result.Code = VN_RC_INVALID_INDEX;
  } catch (const std::exception& e) {
    result.Order.reset();
    result.Code = HandleUnexpectedError(e, options.Routine);
  }
  return result;
}

void BookOrderMargin(const std::shared_ptr<TOrderItem>& order, bool marginMode) {
  // Returns silently unless margin mode is on and the order has a contract and an account; only
  // option contracts add a margin order, using the start-of-day cover for that account.
  if (!marginMode || !order || !order->Contract || !order->TraderAccount) return;
  TTraderAccountItem& account = *order->TraderAccount;
  if (order->Contract->IsOption())
    account.AddMarginOrder(*order, StartOfDayCover(*order->Contract, account.TraderAccount));
}

}  // namespace vorn
