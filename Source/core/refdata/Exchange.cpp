/*
 * Defines the stream properties of an exchange, its life-cycle steps, a key builder for
 * per-exchange items, and the sorted, owning list of exchanges. Activate, Deactivate and Expire
 * each stamp a time, notify members, set the state and queue an exchange-updated callback with the
 * exchange's name. The list finds or adds exchanges by trimmed name and queues broadcast
 * subscriptions through the subscriptions object it was built with. Its Purge hands one shared
 * end-of-session handler to every exchange in turn.
 */
#include "core/refdata/Exchange.h"

#include <exception>
#include <vector>

#include "core/diag/Trace.h"
#include "core/events/Callbacks.h"
#include "core/refdata/Subscriptions.h"
#include "core/util/DateTime.h"
#include "core/util/Text.h"

namespace vorn {

const TStreamClass& TExchange::Class() {
  // The description is a function-local static, built on the first call and shared by every later
  // call; only Name has a setter, the other properties are read and written as fields.
  static const TStreamClass& description = MakeStreamClass<TExchange>(
      "TExchange", &TUUIDStreamable::Class(),
      TPropertyTable<TExchange>()
          .String("Name", &TExchange::Name, &TExchange::SetName)
          .Boolean("QueryEnabled", &TExchange::QueryEnabled)
          .Boolean("AmendEnabled", &TExchange::AmendEnabled)
          .Enumeration("StrategyCreator", scStrategyCreator, &TExchange::StrategyCreator)
          .Boolean("EnableBlock", &TExchange::EnableBlock)
          .Boolean("EnableBasis", &TExchange::EnableBasis)
          .Boolean("EnableAA", &TExchange::EnableAA)
          .Boolean("EnableCross", &TExchange::EnableCross)
          .Boolean("CustomDecimal", &TExchange::CustomDecimal)
          .Integer("Decimals", &TExchange::Decimals)
          .Char("TicketType", &TExchange::TicketType)
          .Boolean("RFQA", &TExchange::RFQA)
          .Boolean("RFQT", &TExchange::RFQT)
          .String("ISO", &TExchange::ISO));
  return description;
}

void TExchange::Activate(bool) {
  SetTimeStamp(skActivation);
  NotifyMembers(maActivate, 0);
  State = usActive;
  AddExchangeCallback(VN_CB_EXCHANGE_UPDATED, name_);
}

// Unlike Activate, which ignores its flag, members are notified of the deactivation only when the
// flag is true; state and callback follow either way.
void TExchange::Deactivate(bool flag) {
  SetTimeStamp(skDeactivation);
  if (flag) NotifyMembers(maDeactivate, 0);
  State = usInactive;
  AddExchangeCallback(VN_CB_EXCHANGE_UPDATED, name_);
}

void TExchange::Expire() {
  SetTimeStamp(skExpiry);
  NotifyMembers(maExpire, 0);
  State = usExpired;
  AddExchangeCallback(VN_CB_EXCHANGE_UPDATED, name_);
}

void TExchange::Purge(TDateTime time) {
  Purge(time, {});
}

// The handler runs only when one was given and CanPurge(Now()) allows it; a std::exception from it
// is traced and the purge goes on to notify members with the given time and queue the
// purge-completed callback.
void TExchange::Purge(TDateTime time, const TEndOfSessionHandler& endOfSession) {
  if (endOfSession && CanPurge(Now())) {
    try {
      endOfSession(*this);
    } catch (const std::exception& e) {
      WriteTraceLine("End of session for " + name_ + " failed: " + e.what());
    }
  }
  NotifyMembers(maPurge, time);
  AddPurgeCompletedCallback(VN_CB_PURGE_COMPLETED, name_);
}

// Both parts are trimmed and joined by the character '\1', so " LME " and "CU " give "LME\1CU",
// and "AB"+"C" stays apart from "A"+"BC".
std::string ExchangeItemKey(std::string_view exchange, std::string_view name) {
  const std::string_view e = TrimView(exchange);
  const std::string_view n = TrimView(name);
  std::string key;
  key.reserve(e.size() + 1 + n.size());
  key += e;
  key += '\1';
  key += n;
  return key;
}

// Does nothing without an exchange; any nonzero Subscribe queues a subscribe, zero an unsubscribe.
void TBCastSub::Queue(TSubscriptions& subscriptions) const {
  if (Exchange) subscriptions.QueueBroadcastRequest(Exchange->Name(), Subscribe != 0);
}

TExchangeQ::TExchangeQ(TSubscriptions& subscriptions)
    : TIndexListOf<TExchange>("Exchanges", &TExchange::Class()), subscriptions_(subscriptions) {
  SetSorted(true);
  SetOwnsObjects(true);
}

std::shared_ptr<TExchange> TExchangeQ::FindExchange(std::string_view name) const {
  return Get(TrimView(name));
}

// A name that trims to empty gives null and adds nothing; the lock spans the lookup and the add,
// so two callers asking for the same new name get the same object.
std::shared_ptr<TExchange> TExchangeQ::FindOrAdd(std::string_view name) {
  const std::string_view key = TrimView(name);
  if (key.empty()) return nullptr;
  TIndexListLock guard(*this);
  if (auto found = Get(key)) return found;
  auto exchange = std::make_shared<TExchange>(std::string(key));
  Add(exchange);  // the lock is held, so the name is still free
  return exchange;
}

bool TExchangeQ::SubscribeBroadcast(const std::shared_ptr<TExchange>& exchange) {
  if (!exchange) return false;
  TBCastSub{exchange, 1}.Queue(subscriptions_);
  return true;
}

bool TExchangeQ::UnsubscribeBroadcast(const std::shared_ptr<TExchange>& exchange) {
  if (!exchange) return false;
  TBCastSub{exchange, 0}.Queue(subscriptions_);
  return true;
}

void TExchangeQ::SetOnEndOfSession(TExchange::TEndOfSessionHandler handler) {
  std::lock_guard guard(handlerLock_);
  onEndOfSession_ = std::move(handler);
}

// The handler is copied under its own lock, so a concurrent SetOnEndOfSession neither races nor is
// held during the purge; the exchanges are then purged from a snapshot, last to first, with no
// lock held.
void TExchangeQ::Purge(TDateTime time) {
  TExchange::TEndOfSessionHandler endOfSession;
  {
    std::lock_guard guard(handlerLock_);
    endOfSession = onEndOfSession_;
  }
  const auto exchanges = Snapshot();
  for (auto exchange = exchanges.rbegin(); exchange != exchanges.rend(); ++exchange)
    (*exchange)->Purge(time, endOfSession);
}

}  // namespace vorn
