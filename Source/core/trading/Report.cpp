/*
 * Formats a trading day's orders into a fixed-width text trade report and keeps report items in a
 * sorted list keyed by type and sequence. Orders arrive through TReportQ::AddTradeReportOrder,
 * which picks or makes the report for the order's day. The report routes each order to its trader
 * account's section, which turns it into one formatted line and updates its bought and sold
 * totals. CompleteReports then has every report that holds sections rebuild its Text, with sorted
 * lines and a totals row per account. Host reports only store the text passed to SetReportText,
 * and each list operation holds the list's lock.
 */
#include "core/trading/Report.h"

#include <algorithm>
#include <cctype>

#include "core/refdata/Commodity.h"
#include "core/refdata/ContractItem.h"
#include "core/refdata/Exchange.h"
#include "core/trading/TraderAccount.h"
#include "core/util/CompareKeys.h"
#include "core/util/Conversions.h"
#include "core/util/DateTime.h"
#include "core/util/Exceptions.h"
#include "core/util/NumberText.h"
#include "core/util/Text.h"

namespace vorn {
namespace {

constexpr const char* kLineEnd = "\r\n";
// The column titles sit over the fields TradeReportLine pads to 9, 1, 10, 9, 20, 6, 9, 15, 2, 12,
// 10 and 25 characters.
constexpr const char* kColumnHeader =
    "Order ID  Exchange  Contract Maturity            Side      Fills  Average Price    Date "
    "Fill Time Fill Reference                ";
// 39 is 15 for the price, 2 for the gap, 12 for the date and 10 for the time, so a line without
// fills keeps its reference in the same column.
constexpr std::size_t kNoFillsWidth = 39;  // average price, gap, date and time of the fills
// Upper bound of the clamp in AveragePriceDecimals, so a long tick text never asks FloatToStrFixed
// for more than 18 decimals.
constexpr int kMaxDecimals = 18;

// Always writes exactly width characters: a longer text is cut to its first width characters, and
// a shorter one is followed by spaces.
void PadRight(std::string& out, std::string_view text, std::size_t width) {
  out.append(text.substr(0, std::min(text.size(), width)));
  if (text.size() < width) out.append(width - text.size(), ' ');
}

// Right-aligns the text in exactly width characters; a longer text keeps its first width
// characters, so a number wider than its column loses its last digits.
void PadLeft(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text.substr(0, std::min(text.size(), width)));
}

// "dd-mmm-yyyy" of a "yyyymmdd" text; empty when it is not a date.
std::string ShowDate(std::string_view ymd) {
  // When the parts do not form a date, YMDToDate throws EConvertError, and the column shows
  // blanks.
  try {
    return FormatDateTime("dd-mmm-yyyy", YMDToDate(ymd));
  } catch (const EConvertError&) {
    return {};
  }
}

// "hh:nn.ss" of a "hhnnss" text; empty when it is not a time.
std::string ShowTime(std::string_view hns) {
  // The time parts are read from positions 1, 3 and 5, with a part that is not a number counting
  // as 0. When TryEncodeTime rejects a part, such as hour 25, the column stays blank.
  TDateTime time = 0;
  if (!TryEncodeTime(SafeStrToInt(Copy(hns, 1, 2), 0), SafeStrToInt(Copy(hns, 3, 2), 0),
                     SafeStrToInt(Copy(hns, 5, 2), 0), 0, time))
    return {};
  return FormatDateTime("hh:nn.ss", time);
}

// Buy, TwoSided and Cross count toward a section's bought lots; every other side counts as sold.
bool Bought(TPurchase side) {
  return side == Buy || side == TwoSided || side == Cross;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lines

TTradeReportOrder TradeReportOrderOf(const TOrderItem& order) {
  TTradeReportOrder line;
  line.ID = order.ID;
  line.ExchangeName = order.ExchangeName;
  line.AccountName = order.GetTraderAccountName();
  // Without a contract, HasContract stays false and the line shows the commodity and contract date
  // given to TradeReportLine instead. Decimals stays 0 when the commodity or its exchange is
  // missing.
  if (const auto& contract = order.Contract) {
    line.HasContract = true;
    line.CommodityName = contract->CommodityStr();
    line.ContractDate = contract->ContractDate();
    line.TickSize = contract->GetTickSize();
    if (auto commodity = contract->GetCommodity()) {
      if (const auto& exchange = commodity->Exchange()) line.Decimals = exchange->Decimals;
    }
  }
  line.BuySell = order.BuySell;
  line.Filled = order.Filled;
  line.AveragePrice = order.AveragePrice;
  line.DateFilled = order.DateFilled();
  line.TimeFilled = order.TimeFilled();
  line.Reference = order.GetReference();
  return line;
}

TDateTime YMDToDate(std::string_view text) {
  return EncodeDate(SafeStrToInt(Copy(text, 1, 4), 0), SafeStrToInt(Copy(text, 5, 2), 0),
                    SafeStrToInt(Copy(text, 7, 2), 0));
}

int AveragePriceDecimals(double tickSize, std::int32_t exchangeDecimals) {
  const std::string text = FloatToStr(tickSize);
  int decimals = 0;
  // The size is widened to a signed 64-bit value so the comparison is signed; a negative
  // exchangeDecimals always takes this branch.
  if (static_cast<std::int64_t>(text.size()) >= exchangeDecimals) {
    // In exponent form only the last character is read: a text ending in "E-5" gives 5 decimals,
    // and a non-digit ending gives 0.
    if (text.find('E') != std::string::npos) {
      const unsigned char last = static_cast<unsigned char>(text.back());
      decimals = std::isdigit(last) ? last - '0' : 0;
    } else {
      // Taking 2 off the length drops the leading "0.": with the text "0.25" and exchangeDecimals
      // 2, 4 >= 2 gives 2 decimals. A whole tick such as "1" gives -1, which the clamp raises to
      // 0.
      decimals = static_cast<int>(text.size()) - 2;
    }
  } else {
    // For example, the text "0.5" (3 characters) with exchangeDecimals 5 gives 4 decimals.
    decimals = exchangeDecimals - 1;
  }
  return std::clamp(decimals, 0, kMaxDecimals);
}

std::string TradeReportLine(const TTradeReportOrder& order, std::string_view commodity,
                            std::string_view contractDate) {
  std::string line;
  line.reserve(128);
  PadRight(line, order.ID, 9);
  line += ' ';
  PadRight(line, order.ExchangeName, 10);
  // HasContract picks the contract's own names over the commodity and contractDate passed in.
  if (order.HasContract) {
    PadRight(line, order.CommodityName, 9);
    PadRight(line, order.ContractDate, 20);
  } else {
    PadRight(line, commodity, 9);
    PadRight(line, contractDate, 20);
  }
  // Only Buy shows as "Buy"; every other side, TwoSided and Cross included, shows "Sell".
  PadRight(line, order.BuySell == Buy ? "Buy" : "Sell", 6);
  PadLeft(line, IntToStr(order.Filled), 9);
  // With 0 or fewer fills, the price, date and time columns are all blanks.
  if (order.Filled > 0) {
    const int decimals =
        order.HasContract ? AveragePriceDecimals(order.TickSize, order.Decimals) : 0;
    PadLeft(line, FloatToStrFixed(order.AveragePrice, decimals), 15);
    line += "  ";
    PadRight(line, ShowDate(order.DateFilled), 12);
    PadRight(line, ShowTime(order.TimeFilled), 10);
  } else {
    line.append(kNoFillsWidth, ' ');
  }
  PadRight(line, order.Reference, 25);
  return line;
}

// ---------------------------------------------------------------------------------------------
// TTraderReportItem

void TTraderReportItem::AddOrder(const TTradeReportOrder& order, std::string_view commodity,
                                 std::string_view contractDate) {
  // An order of another account is dropped, leaving the lines and totals unchanged.
  if (UpperCase(order.AccountName) != UpperCase(Account)) return;
  TLine line;
  line.OrderID = order.ID;
  line.Text = TradeReportLine(order, commodity, contractDate);
  line.Lots = order.Filled;
  line.Bought = Bought(order.BuySell);
  auto same = lines_.end();
  // An empty order ID never matches, so each such order gets its own line and adds its lots again
  // on every call.
  if (!line.OrderID.empty())
    same = std::find_if(lines_.begin(), lines_.end(),
                        [&](const TLine& l) { return l.OrderID == line.OrderID; });
  // Replacing takes the old lots off the old side's total before the new lots are added below. An
  // order added as bought 5 and again as bought 7 takes TotalBought through 5, 0 and 7, and an
  // order whose side changed moves its lots between the totals. The line keeps its position.
  if (same != lines_.end()) {
    (same->Bought ? TotalBought : TotalSold) -= same->Lots;
    *same = line;
  } else {
    lines_.push_back(line);
  }
  (line.Bought ? TotalBought : TotalSold) += line.Lots;
}

std::vector<std::string> TTraderReportItem::Lines() const {
  std::vector<std::string> texts;
  texts.reserve(lines_.size());
  for (const auto& line : lines_)
    texts.push_back(line.Text);
  return texts;
}

// ---------------------------------------------------------------------------------------------
// TReportItem

const TStreamClass& TReportItem::Class() {
  using T = TReportItem;
  // Only these four fields are streamed, so a trade report read back has its Text but no sections
  // until orders are added again.
  static const TStreamClass& description =
      MakeStreamClass<T>("TReportItem", &TStreamable::Class(),
                         TPropertyTable<T>()
                             .String("ReportType", &T::ReportType)
                             .Integer("Sequence", &T::Sequence)
                             .String("Text", &T::Text)
                             .String("ReportDate", &T::ReportDate));
  return description;
}

void TReportItem::AddOrder(const TTradeReportOrder& order, std::string_view commodity,
                           std::string_view contractDate) {
  // Sections are found by a linear scan comparing account names with SameText; a new section is
  // appended, so sections keep the order they were first seen in.
  auto section = std::find_if(traderAccReportQ_.begin(), traderAccReportQ_.end(),
                              [&](const std::unique_ptr<TTraderReportItem>& s) {
                                return SameText(s->Account, order.AccountName);
                              });
  if (section == traderAccReportQ_.end()) {
    traderAccReportQ_.push_back(std::make_unique<TTraderReportItem>(order.AccountName));
    // The iterator from find_if is end(), which push_back invalidates, so the new section is
    // fetched again as the last element.
    section = traderAccReportQ_.end() - 1;
  }
  (*section)->AddOrder(order, commodity, contractDate);
}

void TReportItem::BuildTradeReport() {
  const std::string rule(100, '=');
  std::string text;
  // Each call appends its part and a CRLF; a call with no argument writes an empty line.
  auto line = [&text](std::string_view part = {}) {
    text += part;
    text += kLineEnd;
  };
  line(rule);
  // When ReportDate is not a date, the title becomes an empty line, so the heading keeps its three
  // lines between the rules.
  try {
    line("Trade Report for " + ReportType + " " +
         FormatDateTime("dd-mmm-yyyy", YMDToDate(ReportDate)));
  } catch (const EConvertError&) {
    line();
  }
  line(rule);
  line();
  for (const auto& section : traderAccReportQ_) {
    line("TRADER ACCOUNT: " + UpperCase(section->Account));
    line();
    line(kColumnHeader);
    line();
    std::vector<std::string> lines = section->Lines();
    // Lines begin with the order ID, so CompareKeys on the whole text orders them mainly by ID;
    // stable_sort keeps lines that compare equal in the order they were added.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
      return CompareKeys(a, b) < 0;
    });
    for (const auto& l : lines)
      line(l);
    line();
    // The position is bought less sold, both 64-bit: 10 bought and 4 sold shows 6.
    line("Total Bought = " + IntToStr(section->TotalBought) +
         "  Total Sold = " + IntToStr(section->TotalSold) + "  Todays Position = " +
         IntToStr(section->TotalBought - section->TotalSold));
    line();
    line(rule);
    line();
  }
  line("==== End of Report ====");
  line();
  line("==== Produced: " + FormatDateTime("dd-mmm-yyyy hh:nn.ss ", Now()) + "====");
  // Text is replaced only after the whole report is built, so the earlier text stays until then.
  Text = std::move(text);
}

// ---------------------------------------------------------------------------------------------
// TReportQ

TReportQ::TReportQ() : TIndexListOf<TReportItem>("Report", &TReportItem::Class()) {
  // Kept sorted by KeyOf, and it owns its items.
  SetSorted(true);
  SetOwnsObjects(true);
}

std::string TReportQ::ReportKey(std::string_view type, std::int32_t sequence) {
  // The magnitude is taken in 64 bits because negating INT32_MIN overflows a 32-bit int, and its
  // 10 digits still fit the padding. Sequence 42 gives "0000000042", and -7 gives "-" followed by
  // "0000000007".
  std::string digits = IntToStr(sequence < 0 ? -static_cast<std::int64_t>(sequence) : sequence);
  if (digits.size() < 10) digits.insert(0, 10 - digits.size(), '0');
  std::string key = Trim(type);
  key += '\x01';
  if (sequence < 0) key += '-';
  key += digits;
  return key;
}

std::shared_ptr<TReportItem> TReportQ::FindReport(std::string_view type,
                                                  std::int32_t sequence) const {
  return Get(ReportKey(type, sequence));
}

std::string TReportQ::GetReportText(std::string_view type) const {
  // Only the given type is trimmed. ReportType is compared exactly as stored, so a stored type
  // with spaces around it never matches.
  const std::string_view wanted = TrimView(type);
  std::string text;
  // The lock keeps items from being added or removed while At(i) walks the list.
  TIndexListLock guard(*this);
  for (int i = 0; i < Count(); ++i) {
    const auto report = At(i);
    if (report->ReportType == wanted) text += report->Text;
  }
  return text;
}

void TReportQ::SetReportText(std::string_view type, std::int32_t sequence, std::string text) {
  // The lookup and Add run under one lock, so two callers cannot both make a report for the same
  // key.
  TIndexListLock guard(*this);
  auto report = FindReport(type, sequence);
  if (!report) {
    report = std::make_shared<TReportItem>();
    // ReportType and Sequence are set before Add because the list takes the item's key from them.
    report->ReportType = type;
    report->Sequence = sequence;
    Add(report);
  }
  report->Text = std::move(text);
}

void TReportQ::AddTradeReportOrder(const TOrderItem& order, std::string_view dateText,
                                   std::string_view contractDate, std::string_view commodity,
                                   std::string_view /*exchange*/) {
  // Converts the order to its line values and forwards them to the overload below.
  AddTradeReportOrder(TradeReportOrderOf(order), dateText, contractDate, commodity);
}

void TReportQ::AddTradeReportOrder(const TTradeReportOrder& order, std::string_view dateText,
                                   std::string_view contractDate, std::string_view commodity) {
  TIndexListLock guard(*this);
  std::shared_ptr<TReportItem> report;
  // The first report in list order with this ReportDate takes the order, whatever its type.
  for (int i = 0; i < Count() && !report; ++i) {
    auto candidate = At(i);
    if (candidate->ReportDate == dateText) report = std::move(candidate);
  }
  if (!report) {
    report = std::make_shared<TReportItem>();
    // For an invalid date, ReportType stays empty, so all such reports share the key of an empty
    // type with sequence 0, and Add below keeps only the first.
    try {
      const TDateTime date = YMDToDate(dateText);
      report->ReportType = FormatDateTime("ddd ", date) + FormatDateTime("dd-mmm-yyyy", date);
    } catch (const EConvertError&) {
      // Not a date: the report has no type, and still collects its orders.
    }
    report->ReportDate = dateText;
    const TAddResult added = Add(report);
    // A report of the same key (another day without a valid date) takes the order instead.
    if (!added.Added) report = At(added.Index);
  }
  report->AddOrder(order, commodity, contractDate);
}

std::vector<std::string> TReportQ::CompleteReports() {
  std::vector<std::string> types;
  TIndexListLock guard(*this);
  types.reserve(static_cast<std::size_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    auto report = At(i);
    // Only reports that received orders in this run have sections; the others keep their Text.
    if (report->HasAccountSections()) report->BuildTradeReport();
    // Every report's type is returned, so two reports of one type list it twice.
    types.push_back(report->ReportType);
  }
  return types;
}

}  // namespace vorn
