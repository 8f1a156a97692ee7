/*
 * Receives trader account, margin rating, user message, report type and report messages and
 * applies them to the session's lists in TClassAPI. Each message comes either as a tagged field
 * list (TFieldsList) or as a legacy fixed-position body. Both forms of a message are parsed into
 * the same values struct (TAccountValues, TRatingValues) or item and passed to one shared helper
 * (ApplyAccount, ApplyRating, AddUserMessage), so they follow the same add, update and delete
 * rules. List locks are held only around the lookup and change; dropping cached margin rates and
 * posting application callbacks happen after the lock is released. Callbacks are withheld while a
 * download is in progress.
 */
#include "links/AccountMessages.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/diag/Trace.h"
#include "core/events/Callbacks.h"
#include "core/session/ClassAPI.h"
#include "core/util/Conversions.h"
#include "core/util/DateTime.h"
#include "core/util/NameWidths.h"
#include "core/util/NumberText.h"
#include "core/util/Text.h"
#include "core/wire/FieldsList.h"
#include "links/FixedField.h"

namespace vorn {
namespace {

// Codes that choose the action: a field message's "Msg" value, or a legacy body's FixedBodyCode.
constexpr int kAccountAdd = 3679;
constexpr int kAccountDelete = 3681;
constexpr int kRatingAdd = 3673;
constexpr int kRatingUpdate = 3674;
constexpr int kLegacyAccountAdd = 30;
constexpr int kLegacyReportTypeAdd = 54;
constexpr int kLegacyReportTypeDelete = 55;

// A margin rating's name, a user message's sequence and text (their record fields less the NUL).
constexpr std::size_t kRatingWidth = 20;
constexpr std::size_t kSequenceWidth = 10;
constexpr std::size_t kMessageWidth = 500;

// ---------------------------------------------------------------------------------------------
// Trader accounts

struct TAccountValues {
  std::string BackOfficeID;
  bool Tradable = false;
  std::int32_t MaxOustandingOrders = 0;
  std::int32_t LossLimit = 0;
  std::string MarginRating;
  // Only when this is true does WriteAccount overwrite EOSFlatten; the legacy receiver leaves it
  // false, so a legacy update keeps the account's existing flag.
  bool SetsEOSFlatten = false;
  bool EOSFlatten = false;
};

// Writes the values; true when a listed account's margin rating name changed.
bool WriteAccount(TTraderAccountItem& account, const TAccountValues& values) {
  account.SetBackOfficeID(values.BackOfficeID);
  account.Tradable = values.Tradable;
  account.MaxOustandingOrders = values.MaxOustandingOrders;
  account.LossLimit = values.LossLimit;
  // Compared before the set, because after SetMarginRating the old name is gone; only the update
  // path uses the result.
  const bool ratingChanged = account.GetMarginRating() != values.MarginRating;
  account.SetMarginRating(values.MarginRating);
  if (values.SetsEOSFlatten) account.EOSFlatten = values.EOSFlatten;
  return ratingChanged;
}

// Posts VN_CB_TRADER_ADDED for both added and updated accounts, with the account copied into a
// value-initialised record.
void PostTraderEvent(const TTraderAccountItem& account) {
  TraderAcctStruct record{};
  WriteTraderRecord(account, record);
  AddTraderCallback(VN_CB_TRADER_ADDED, record);
}

// None means nothing was applied: an empty name, or a delete of an unlisted account.
enum class TAccountChange { None, Added, Updated, Deleted };

// Finds the account, adds an unlisted one (unless deleting) and writes the values. A margin
// rating name that changes on a listed account leaves the cached rates of the old one behind,
// so they are dropped.
TAccountChange ApplyAccount(TClassAPI& api, const std::string& name, bool remove,
                            const TAccountValues& values) {
  if (name.empty()) return TAccountChange::None;
  TAccountChange change = TAccountChange::None;
  std::shared_ptr<TTraderAccountItem> account;
  bool ratingChanged = false;
  {
    // Scoped so the lock is released before the margin rating cache is dropped and the event is
    // posted; the early return on a missing delete target also releases it.
    TIndexListLock guard(api.Accounts);
    account = api.Accounts.Get(name);
    if (remove) {
      if (!account) return TAccountChange::None;
      api.Accounts.RemoveItem(account.get());
      change = TAccountChange::Deleted;
    } else if (account) {
      ratingChanged = WriteAccount(*account, values);
      change = TAccountChange::Updated;
    } else {
      // The values are written before Add, so the account is listed with them already in place.
      account = std::make_shared<TTraderAccountItem>(name);
      WriteAccount(*account, values);
      api.Accounts.Add(account);
      change = TAccountChange::Added;
    }
  }
  if (ratingChanged) api.MarginRatingsChanged();
  // Here account is always set, because the Updated and Added paths both assign it; deleted
  // accounts post no event.
  if (change != TAccountChange::Deleted && !api.Logon.DownloadInProgress) PostTraderEvent(*account);
  return change;
}

// ---------------------------------------------------------------------------------------------
// Margin ratings

struct TRatingValues {
  std::string Rating;
  std::string TraderAccount;
  std::string Exchange;
  std::string Commodity;
  std::string Contract;
  // A blank indicator is a single space, and it is part of the key FindRating matches;
  // ReceiveMarginRating maps an empty "CIR" to the same space.
  std::string CommodityIndicator = " ";
  std::int32_t MarginReq = 0;
  std::int32_t MarginPC = 0;
};

// Whether every reference the rating names is listed. The contract search may wait for the
// contract file to be read, so no list lock is held here.
bool ReferencesFound(TClassAPI& api, const TRatingValues& r) {
  // Each level is checked only when its name is given, and deeper levels only with their parents:
  // an empty Exchange with Commodity "X" skips the commodity check.
  if (!r.TraderAccount.empty() && !api.Accounts.FindAccount(r.TraderAccount)) return false;
  if (!r.Exchange.empty() && !api.Exchanges.FindExchange(r.Exchange)) return false;
  if (!r.Exchange.empty() && !r.Commodity.empty() &&
      !api.Commodities.FindCommodity(r.Exchange, r.Commodity))
    return false;
  if (!r.Exchange.empty() && !r.Commodity.empty() && !r.Contract.empty() &&
      !api.Contracts.FindContract(r.Exchange, r.Commodity, r.Contract))
    return false;
  return true;
}

// "Rating Margin: " and the names of the rating's key.
std::string RatingTraceHead(const TRatingValues& r) {
  return "Rating Margin: " + r.Rating + " " + r.TraderAccount + " " + r.Exchange + " " +
         r.Commodity + " " + r.Contract;
}

// Sets the figures of the listed rating; with mayAdd, an unlisted rating whose references are
// all found is added with them. Any change drops the cached margin rates.
void ApplyRating(TClassAPI& api, const TRatingValues& r, bool mayAdd) {
  // The rating key is its name, account, indicator, contract, commodity and exchange; a value
  // differing in any of them finds a different rating.
  auto find = [&] {
    return api.MarginRatings.FindRating(r.Rating, r.TraderAccount, r.CommodityIndicator, r.Contract,
                                        r.Commodity, r.Exchange);
  };
  std::shared_ptr<TMarginRating> rating = find();
  if (!rating) {
    // A rating that names an unlisted account, exchange, commodity or contract is dropped rather
    // than added.
    if (!mayAdd || !ReferencesFound(api, r)) return;
    auto made = std::make_shared<TMarginRating>();
    made->Rating = r.Rating;
    made->TraderAccount = r.TraderAccount;
    made->Exchange = r.Exchange;
    made->Commodity = r.Commodity;
    made->Contract = r.Contract;
    made->CommodityIndicator = r.CommodityIndicator;
    made->MarginReq = r.MarginReq;
    made->MarginPC = r.MarginPC;
    // The lock covers only the Add; ReferencesFound ran without it.
    TIndexListLock guard(api.MarginRatings);
    // Listed meanwhile: the figures go to the listed one.
    if (!api.MarginRatings.Add(made).Added) rating = find();
  }
  // When the new rating was added, rating stays null and its figures are already set; when Add was
  // refused and the second find fails, the figures are dropped.
  if (rating) {
    rating->MarginReq = r.MarginReq;
    rating->MarginPC = r.MarginPC;
  }
  api.MarginRatingsChanged();
}

// ---------------------------------------------------------------------------------------------
// User messages

// Adds the message unless its sequence is listed; false when it was.
bool AddUserMessage(TClassAPI& api, const std::shared_ptr<TUserMessage>& message) {
  // A second message with a listed sequence is neither traced nor acted on by the callers.
  if (!api.UserMessages.Add(message).Added) return false;
  if (DebugFlagOn(kDebugging))
    WriteTraceLine("User Message: " + message->Sequence() + ": " + message->Content);
  return true;
}

// The cast to unsigned char keeps std::toupper defined for negative char values.
char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// A "Z" content: the action is its third character, the UUIDs what follows the fifth. A content
// too short to carry an action is traced and dropped.
void QueueUUIDAction(TClassAPI& api, const std::string& content) {
  if (content.size() < 3) {
    WriteTraceLine("UUID message without an action: " + content);
    return;
  }
  TUUIDMessage message;
  message.Action = std::string(1, Upper(content[2]));
  message.UUID = Copy(content, 5, static_cast<std::ptrdiff_t>(content.size()));
  // A refused post is traced with the whole content, and the action is lost.
  if (!api.UUIDMessages.Post(std::move(message)))
    WriteTraceLine("UUID message dropped, thread stopped: " + content);
}

// The digit of a legacy message flag: 0 when blank, 2 when not a digit.
std::int32_t FlagDigit(std::string_view text) {
  if (TrimView(text).empty()) return 0;
  return SafeStrToInt(text, 2);
}

}  // namespace

// kAccountDelete removes; any other code adds or updates, so an update for an unlisted account
// adds it.
void ReceiveTraderAccount(TClassAPI& api, TFieldsList& fields) {
  TTraceScope scope("TMTraderAccount.ReceiveFields");
  const int code = fields.IntValue("Msg");
  const std::string name = fields.BoundedValue("TA", kTraderAccountWidth);
  TAccountValues values;
  values.BackOfficeID = fields.BoundedValue("BOF", kTraderAccountWidth);
  // Only the value 1 makes the account tradable; a missing field reads as not tradable.
  values.Tradable = fields.IntValue("Acs") == 1;
  values.MaxOustandingOrders = fields.IntValue("MOO");
  values.LossLimit = fields.IntValue("LL");
  values.MarginRating = fields.BoundedValue("Mar", kRatingWidth);
  values.SetsEOSFlatten = true;
  // EOSFlatten is cleared only by a "Fla" field equal to "1": absent gives true, "0" gives true,
  // "1" gives false.
  values.EOSFlatten = fields.GetFieldCount("Fla") == 0 || fields.Value("Fla") != "1";

  const TAccountChange change = ApplyAccount(api, name, code == kAccountDelete, values);
  if (change == TAccountChange::None || !DebugFlagOn(kDebugging)) return;
  // A listed account takes a 3679 as an update.
  const char* what = change == TAccountChange::Deleted ? "Trader Account (Del): "
                     : code == kAccountAdd || change == TAccountChange::Added
                         ? "Trader Account (Ins): "
                         : "Trader Account (Upd): ";
  WriteTraceLine(what + name + " " + fields.Value("Flg"));
}

// The legacy form has no delete and no flatten flag; fields are read at fixed offsets and trimmed.
void ReceiveLegacyTraderAccount(TClassAPI& api, std::string_view body) {
  TTraceScope scope("TMTraderAccount.Receive");
  const std::string name = Trim(GetFixedField(body, 4, kTraderAccountWidth));
  TAccountValues values;
  values.BackOfficeID = Trim(GetFixedField(body, 24, kTraderAccountWidth));
  // Only "Y" makes the account tradable.
  values.Tradable = GetFixedField(body, 44, 1) == "Y";
  values.MaxOustandingOrders = FixedInt(body, {45, 10});
  values.LossLimit = FixedInt(body, {55, 10});
  values.MarginRating = Trim(GetFixedField(body, 65, kRatingWidth));
  // Only an empty name yields None here, since nothing is removed.
  if (ApplyAccount(api, name, false, values) == TAccountChange::None) return;
  // The label follows the body code, not whether the account was new.
  if (DebugFlagOn(kDebugging))
    WriteTraceLine((FixedBodyCode(body) == kLegacyAccountAdd ? "Trader Account (add): "
                                                             : "Trader Account (upd): ") +
                   name);
}

void ReceiveMarginRating(TClassAPI& api, TFieldsList& fields) {
  TTraceScope scope("TMMarginRating.ReceiveFields");
  const int code = fields.IntValue("Msg");
  // Other codes are ignored; an update code never adds a rating.
  if (code != kRatingAdd && code != kRatingUpdate) return;
  TRatingValues r;
  r.Rating = fields.BoundedValue("Rat", kRatingWidth);
  r.TraderAccount = fields.BoundedValue("TA", kTraderAccountWidth);
  r.Exchange = fields.BoundedValue("Ex", kExchangeNameWidth);
  r.Commodity = fields.BoundedValue("C", kCommodityNameWidth);
  r.Contract = fields.BoundedValue("CD", kContractDateWidth);
  r.CommodityIndicator = Trim(fields.Value("CIR"));
  if (r.CommodityIndicator.empty()) r.CommodityIndicator = " ";
  r.MarginReq = fields.IntValue("Mar");
  r.MarginPC = fields.IntValue("Adj");
  // Traced before ApplyRating, so ratings it later drops are traced too.
  if (DebugFlagOn(kDebugging))
    WriteTraceLine(RatingTraceHead(r) + " MarginReq=" + IntToStr(r.MarginReq) +
                   " MarginPC=" + IntToStr(r.MarginPC) + " ComInd=" + r.CommodityIndicator);
  ApplyRating(api, r, code == kRatingAdd);
}

// The legacy body carries no commodity indicator, so the default single space is used, and an
// unlisted rating may always be added.
void ReceiveLegacyMarginRating(TClassAPI& api, std::string_view body) {
  TTraceScope scope("TMMarginRating.Receive");
  TRatingValues r;
  r.Rating = Trim(GetFixedField(body, 4, kRatingWidth));
  r.TraderAccount = Trim(GetFixedField(body, 24, kTraderAccountWidth));
  r.Exchange = Trim(GetFixedField(body, 44, kExchangeNameWidth));
  r.Commodity = Trim(GetFixedField(body, 54, kCommodityNameWidth));
  r.Contract = Trim(GetFixedField(body, 64, kContractDateWidth));
  // The figures sit at offsets 114 and 124, ten characters each.
  r.MarginReq = FixedInt(body, {114, 10});
  r.MarginPC = FixedInt(body, {124, 10});
  if (DebugFlagOn(kDebugging)) {
    std::string trace = RatingTraceHead(r);
    AppendDumpLine(trace, "MarginReq=", IntToStr(r.MarginReq));
    AppendDumpLine(trace, "MarginPC =", IntToStr(r.MarginPC));
    WriteTraceLine(trace);
  }
  ApplyRating(api, r, true);
}

// A field-list message is always an alert and starts pending.
void ReceiveUserMessage(TClassAPI& api, TFieldsList& fields) {
  TTraceScope scope("TMUserMessage.ReceiveFields");
  auto message = std::make_shared<TUserMessage>();
  message->SetSequence(fields.BoundedValue("Seq", kSequenceWidth));
  message->Content = fields.BoundedValue("Txt", kMessageWidth);
  message->IsAlert = alAlert;
  message->Status = altPending;
  // A duplicate stops here, so a resent "Z" or "P" message is not acted on twice.
  if (!AddUserMessage(api, message)) return;
  // The callback is withheld during a download, but the content actions below still run.
  if (!api.Logon.DownloadInProgress) AddMessageCallback(message->Sequence());

  const std::string& content = message->Content;
  if (content.empty()) return;
  // The first character picks the action, in either case; other contents are only stored.
  switch (Upper(content[0])) {
    case 'Z':
      QueueUUIDAction(api, content);
      break;
    case 'P':
      // The host ends the session this way: orders, fills and prices of the day are purged.
      WriteTraceLine("Purge requested by user message " + message->Sequence());
      // The purge is stamped with the current time.
      api.Purge(Now());
      break;
    default:
      break;
  }
}

// The legacy body holds the sequence at 4, the alert flag at 14, the text at 15 and the status
// flag at 515.
void ReceiveLegacyUserMessage(TClassAPI& api, std::string_view body) {
  TTraceScope scope("TMUserMessage.Receive");
  auto message = std::make_shared<TUserMessage>();
  message->SetSequence(Trim(GetFixedField(body, 4, kSequenceWidth)));
  // Values the enumerations do not hold read as the "not a digit" value of each.
  const std::int32_t alert = FlagDigit(GetFixedField(body, 14, 1));
  // Digits outside alNormal..alSuppress, including the not-a-digit value, become alIllegal.
  message->IsAlert =
      alert >= alNormal && alert <= alSuppress ? static_cast<TAlert>(alert) : alIllegal;
  // Only the cleared digit gives altCleared; a blank, another digit or a non-digit leaves the
  // message pending.
  message->Status = FlagDigit(GetFixedField(body, 515, 1)) == altCleared ? altCleared : altPending;
  // The text field is 15 + 500 = 515 wide, ending just before the status flag.
  message->Content = Trim(GetFixedField(body, 15, kMessageWidth));
  if (!AddUserMessage(api, message)) return;
  // Unlike the field form, this notifies only alerts unless NotifyAllMessages is set.
  if (!api.Logon.DownloadInProgress && (api.NotifyAllMessages || message->IsAlert == alAlert))
    AddMessageCallback(message->Sequence());
}

// Adds or deletes by body code; other codes and empty names are ignored.
void ReceiveLegacyReportType(TClassAPI& api, std::string_view body) {
  TTraceScope scope("TMReportType.Receive");
  const std::string name = Trim(GetFixedField(body, 4, kReportTypeWidth));
  if (name.empty()) return;
  switch (FixedBodyCode(body)) {
    case kLegacyReportTypeAdd: {
      auto type = std::make_shared<TReportType>();
      type->ReportType = name;
      api.ReportTypes.Add(type);
      if (DebugFlagOn(kDebugging)) WriteTraceLine("ReportType (add): " + name);
      break;
    }
    case kLegacyReportTypeDelete:
      api.ReportTypes.RemoveKey(name);
      if (DebugFlagOn(kDebugging)) WriteTraceLine("ReportType (del): " + name);
      break;
    default:
      break;
  }
}

// A report whose type is not listed is dropped.
void ReceiveLegacyReport(TClassAPI& api, std::string_view body) {
  TTraceScope scope("TMReport.Receive");
  const std::string type = Trim(GetFixedField(body, 4, kReportTypeWidth));
  const std::int32_t sequence = FixedInt(body, {24, 10});
  if (type.empty() || !api.ReportTypes.KeyExists(type)) return;
  // The text starts at offset 34, after the sequence field (24 + 10); a body of 34 bytes or fewer
  // gives empty text, which is still stored.
  std::string text(body.size() > 34 ? body.substr(34) : std::string_view());
  if (DebugFlagOn(kDebugging))
    WriteTraceLine("Report: " + type + "(" + IntToStr(sequence) + ") " +
                   IntToStr(static_cast<std::int64_t>(text.size())));
  api.Reports.SetReportText(type, sequence, std::move(text));
}

}  // namespace vorn
