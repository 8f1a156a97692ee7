/*
 * Runs the simulated host's synthetic orders. TMarlo routes each status change of a parent
 * history, and each child report, to the TMarloOrder listed under the parent's trimmed id, holding
 * the order list's guard. TMarloOrder holds what icebergs and brackets share: it adds stamped
 * copies of the parent's current state to move the parent through Sent, Working, CancelPending and
 * a final cancel state. It also enters, amends and cancels limit children through the common order
 * bodies, and counts each child's fills once. A refused entry or a rejected child cancels the
 * whole order.
 */
#include "sim/Marlo.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "api/OrderEntry.h"
#include "core/diag/Trace.h"
#include "core/events/Callbacks.h"
#include "core/refdata/ContractItem.h"
#include "core/refdata/OrderType.h"
#include "core/session/AmendCancel.h"
#include "core/session/ClassAPI.h"
#include "core/trading/BuildOrder.h"
#include "core/trading/OrderList.h"
#include "core/trading/OrderQ.h"
#include "core/util/DateTime.h"
#include "core/util/NumberText.h"
#include "core/util/Text.h"
#include "sim/Bracket.h"
#include "sim/Iceberg.h"

namespace vorn::sim {
namespace {

// The amend record's marker field, where the host reads it.
static_assert(offsetof(AmendOrderStruct, BigRefField) == 174);

// An order with no order type gives 0, which matches neither iceberg nor bracket, so Dispatch
// starts nothing for it.
std::int32_t KindOf(const TOrderItem& order) {
  return order.OrderType ? static_cast<std::int32_t>(order.OrderType->OrderTypeID) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TMarloOrder

TMarloOrder::TMarloOrder(TMarlo& owner, std::shared_ptr<TOrderList> parent)
    : owner_(owner), parent_(std::move(parent)) {}

TClassAPI& TMarloOrder::Api() const {
  return owner_.Api();
}

// A null history gives a null head.
std::shared_ptr<TOrderItem> TMarloOrder::Head(const std::shared_ptr<TOrderList>& history) {
  return history ? history->GetCurrent() : nullptr;
}

std::shared_ptr<TOrderItem> TMarloOrder::ParentHead() const {
  return Head(parent_);
}

// Trimmed, so it matches the keys TMarloOrderList is searched with; empty when the parent has no
// head.
std::string TMarloOrder::ParentID() const {
  const auto head = ParentHead();
  return head ? Trim(head->ID) : std::string();
}

// Live covers in-transit, pending, parked and held states as well; IsWorking is the narrower set
// in which AmendChild and CancelChild act.
bool TMarloOrder::IsLive(TOrderStatus status) {
  return StatusIn(status, {osQueued, osSent, osWorking, osPart, osCancelPending, osAmendPending,
                           osORPIPart, osORPIFilled, osHeldOrder, osParked, osCancelParked});
}

bool TMarloOrder::IsWorking(TOrderStatus status) {
  return StatusIn(status, {osWorking, osPart, osORPIPart});
}

// A missing head counts as ended.
bool TMarloOrder::ParentEnded() const {
  const auto head = ParentHead();
  return !head || !IsLive(head->Status);
}

bool TMarloOrder::ParentCancelling() const {
  const auto head = ParentHead();
  return head && head->Status == osCancelPending;
}

// Only a history recorded among this order's children is returned; another order's child gives
// null even when the order list has it.
std::shared_ptr<TOrderList> TMarloOrder::ChildHistory(const TOrderItem& child) const {
  const auto history = Api().Orders.FindOrderList(child.ID);
  if (!history) return nullptr;
  for (const TChild& known : children_)
    if (known.History == history) return history;
  return nullptr;
}

std::shared_ptr<TOrderItem> TMarloOrder::ParentCopy(std::string_view name) {
  const auto head = ParentHead();
  if (!head) return nullptr;
  auto copy = head->Copy();
  // One Now() for both stamps, so the date and time agree.
  const TDateTime now = Now();
  const std::string date = FormatDateTime("yyyymmdd", now);
  const std::string time = FormatDateTime("hhnnsszzz", now);
  copy->DateHostReceived = date;
  copy->DateExchangeReceived = date;
  copy->TimeHostReceived = time;
  copy->TimeExchangeReceived = time;
  copy->ActualLots = copy->TargetLots;
  copy->AveragePrice = 0;
  if (!name.empty()) {
    // The history is re-keyed before the copy goes in, else Add would start a second history.
    if (!Api().Orders.ReKeyOrder(parent_, name)) {
      WriteTraceLine("TMarlo: the name " + std::string(name) + " for order " + head->ID +
                     " is taken");
      return nullptr;
    }
    copy->ID = std::string(name);
    copy->DisplayID = std::string(name);
  }
  FinishCopy(*copy);
  return copy;
}

// When Add refuses the copy, the event reports the status the list already holds for that id. The
// sequence number comes from the listed head, or is 0 when there is none. Returns whether the copy
// went in.
bool TMarloOrder::ChangeParent(const std::shared_ptr<TOrderItem>& copy, std::string_view oldId) {
  if (!copy) return false;
  TClassAPI& api = Api();
  const bool added = api.Orders.Add(copy);
  const auto head = api.Orders.FindOrder(copy->ID);
  const TOrderStatus status = added || !head ? copy->Status : head->Status;
  AddOrderCallback(copy->ID, oldId, status, head ? head->OFSeqNumber : 0);
  return added;
}

// The copy's own id is passed as the old id, so the event reports a change of state with no
// re-keying.
void TMarloOrder::SetParentStatus(TOrderStatus status) {
  auto copy = ParentCopy();
  if (!copy) return;
  copy->Status = status;
  ChangeParent(copy, copy->ID);
}

// The old id is kept before ParentCopy renames the history, because both the Sent event and the
// dropped waiting id need it. Fails, with nothing changed, when there is no head or the name is
// taken.
bool TMarloOrder::StartParent(std::string_view name) {
  const auto head = ParentHead();
  if (!head) return false;
  const std::string oldId = head->ID;
  auto sent = ParentCopy(name);
  if (!sent) return false;
  sent->Status = osSent;
  Api().OrderIDs.DropWaitingID(oldId);
  ChangeParent(sent, oldId);
  SetParentStatus(osWorking);
  return true;
}

bool TMarloOrder::CancelAll(const std::function<void(const TOrderItem& child)>& traceLeg) {
  if (ParentEnded()) return true;
  if (!ParentCancelling()) SetParentStatus(osCancelPending);
  bool live = false;
  for (const TChild& child : children_) {
    const auto head = Head(child.History);
    if (!head || !IsLive(head->Status)) continue;
    if (traceLeg && IsWorking(head->Status) && !head->CancelSent) traceLeg(*head);
    // CancelChild runs first so that every live child gets its cancel; written as live ||
    // CancelChild, the loop would stop cancelling after the first live child.
    live = CancelChild(child.History) || live;
  }
  // A child still live ends through the status pass, which reports it; the parent follows.
  if (live) return false;
  auto copy = ParentCopy();
  if (!copy) return false;
  // With 0 filled the parent ends osCancelled; with 3 of 10 filled it ends osBalCancelled with
  // target and actual lots of 3.
  copy->Status = copy->Filled == 0 ? osCancelled : osBalCancelled;
  // Target and actual lots equal to the filled ones: the rules take it as the confirmation.
  copy->TargetLots = copy->Filled;
  copy->ActualLots = copy->Filled;
  ChangeParent(copy, copy->ID);
  return true;
}

NewOrderStruct TMarloOrder::ChildRecord(const TOrderItem& parent) const {
  NewOrderStruct record;
  // Zeroed first, so every field not set below stays zero.
  std::memset(&record, 0, sizeof record);
  PutFixed(record.TraderAccount, parent.GetTraderAccountName());
  PutFixed(record.OrderType, "Limit");
  if (parent.Contract) {
    PutFixed(record.ExchangeName, ContractExchange(*parent.Contract));
    PutFixed(record.CommodityName, parent.Contract->CommodityStr());
    PutFixed(record.ContractDate, parent.Contract->ContractDate());
  }
  record.BuySell = parent.BuySell == Buy ? VN_SIDE_BUY : VN_SIDE_SELL;
  PutFixed(record.Price, FloatToStr(parent.Price));
  PutFixed(record.Price2, FloatToStr(parent.Price2));
  record.OpenOrClose = parent.OpenOrClose;
  PutFixed(record.GoodTillDate, parent.GoodTillDate());
  record.CheckNow = ' ';
  PutFixed(record.Reference, parent.GetReference());
  PutFixed(record.ESARef, parent.ESARef());
  PutFixed(record.BatchID, parent.BatchID());
  // The parent holds its trigger in UTC; the record takes the caller's local form.
  TDateTime trigger = 0;
  // The trigger fields are set only when the conversion succeeds; otherwise they stay zero.
  if (TriggerToLocal(parent.TriggerDate(), parent.TriggerTime(), trigger)) {
    PutFixed(record.TriggerDate, FormatDateTime("ddmmyyyy", trigger));
    PutFixed(record.TriggerTime, FormatDateTime("hhnnss", trigger));
  }
  PutFixed(record.ParentID, Trim(parent.ID));
  return record;
}

// refused_ is set before ParentCancel, so later Check passes do nothing more for this order.
void TMarloOrder::Refuse(const std::string& text) {
  WriteTraceLine("TMarlo: " + text);
  owner_.UserMessage(text, true);
  refused_ = true;
  ParentCancel();
}

// A child counts only when entry returns success and its history can be found. Its filled lots are
// counted from 0.
std::shared_ptr<TOrderList> TMarloOrder::EnterChild(const NewOrderStruct& record,
                                                    const char* what) {
  // A cancel re-issued as the parent started makes it cancelling before its first child.
  if (ParentEnded() || ParentCancelling()) return nullptr;
  TClassAPI& api = Api();
  std::string id;
  const std::int32_t result =
      AddOrderWithoutProtection(api, record, id, api.UserName.Get());
  const auto history = result == VN_RC_SUCCESS ? api.Orders.FindOrderList(id) : nullptr;
  if (!history) {
    Refuse(std::string(what) + " of synthetic order " + ParentID() + " refused (" +
           IntToStr(result) + "); the order is cancelled");
    return nullptr;
  }
  children_.push_back({history, 0});
  return history;
}

// Starts from AmendRecordOf of the order, then sets only price, second price, lots and the marker.
AmendOrderStruct MarloAmendRecord(const TOrderItem& order, double price, std::int32_t lots) {
  AmendOrderStruct record = AmendRecordOf(order);
  PutFixed(record.Price, FloatToStr(price));
  PutFixed(record.Price2, "0.0");
  record.Lots = lots;
  PutFixed(record.BigRefField, kMarloAmendMarker);
  return record;
}

bool TMarloOrder::AmendChild(const std::shared_ptr<TOrderList>& child, double price,
                             std::int32_t lots) {
  const auto head = Head(child);
  // A child whose cancel is already sent is not amended.
  if (!head || !IsWorking(head->Status) || head->CancelSent) return false;
  const AmendOrderStruct record = MarloAmendRecord(*head, price, lots);
  TClassAPI& api = Api();
  const std::int32_t result = DoAmendOrder(api, head->ID, record, api.UserName.Get());
  if (result != VN_RC_SUCCESS) {
    WriteTraceLine("TMarlo: amend of child " + head->ID + " of " + ParentID() + " gave " +
                   IntToStr(result));
    return false;
  }
  return true;
}

// Returns true for every live child, whether its cancel went out now, failed (traced) or waits
// until it works.
bool TMarloOrder::CancelChild(const std::shared_ptr<TOrderList>& child) {
  const auto head = Head(child);
  if (!head || !IsLive(head->Status)) return false;
  // Only a working child: one in transit is taken on a later pass, when it works.
  if (IsWorking(head->Status) && !head->CancelSent) {
    TClassAPI& api = Api();
    const std::int32_t result = DoCancelOrder(api, head->ID, api.UserName.Get());
    if (result != VN_RC_SUCCESS)
      WriteTraceLine("TMarlo: cancel of child " + head->ID + " of " + ParentID() + " gave " +
                     IntToStr(result));
  }
  return true;
}

// Returns the fill since the last count: with Counted 2 and Filled 5 it gives 3 and sets Counted
// to 5. The same state again gives 0, and a lower Filled leaves Counted alone. An unknown history
// gives 0.
std::int32_t TMarloOrder::NewlyFilled(const std::shared_ptr<TOrderList>& child,
                                      const TOrderItem& state) {
  for (TChild& known : children_) {
    if (known.History != child) continue;
    const std::int32_t lots = state.Filled - known.Counted;
    if (lots <= 0) return 0;
    known.Counted = state.Filled;
    return lots;
  }
  return 0;
}

// The first rejected child refuses the order; a refused, ended or cancelling order is not checked.
void TMarloOrder::Check() {
  if (refused_ || ParentEnded() || ParentCancelling()) return;
  for (const TChild& child : children_) {
    const auto head = Head(child.History);
    if (head && head->Status == osRejected) {
      Refuse("child " + head->ID + " of synthetic order " + ParentID() + " was rejected (" +
             head->NonExecReason() + "); the order is cancelled");
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TMarloOrderList

bool TMarloOrderList::Add(std::string id, std::unique_ptr<TMarloOrder> order) {
  // The count rises even when the id is already listed, so the name drawn next is new.
  ++counted_;
  return orders_.emplace(std::move(id), std::move(order)).second;
}

// std::less<> lets a string_view find the key without building a string.
TMarloOrder* TMarloOrderList::Find(std::string_view id) const {
  const auto it = orders_.find(id);
  return it == orders_.end() ? nullptr : it->second.get();
}

// Linear scan matching the parent history by address.
TMarloOrder* TMarloOrderList::FindByParent(const TOrderList& parent) const {
  for (const auto& [id, order] : orders_)
    if (order->Parent().get() == &parent) return order.get();
  return nullptr;
}

void TMarloOrderList::Remove(std::string_view id) {
  if (const auto it = orders_.find(id); it != orders_.end()) orders_.erase(it);
}

// ---------------------------------------------------------------------------------------------
// TMarlo

TMarlo::TMarlo(TClassAPI& api, TRandomSource& random, TUserMessage userMessage)
    : api_(api), random_(random), userMessage_(std::move(userMessage)) {}

// Iceberg number 12 gives "Iceberg12"; when the long form exceeds kOrderIDLength the short form is
// used, so 12 gives "Ice12".
std::string TMarlo::NameOf(bool iceberg, std::int32_t number) {
  std::string name = (iceberg ? "Iceberg" : "Bracket-") + IntToStr(number);
  if (name.size() <= kOrderIDLength) return name;
  return (iceberg ? "Ice" : "Brk") + IntToStr(number);
}

void TMarlo::UserMessage(const std::string& text, bool alert) const {
  if (userMessage_) userMessage_(text, alert);
}

void TMarlo::Start(const std::shared_ptr<TOrderList>& history, const TOrderItem& head,
                   bool iceberg) {
  // Numbered from the count of orders ever added, so a name that failed before is not tried again.
  const std::string name = NameOf(iceberg, orders_.Counted() + 1);
  std::unique_ptr<TMarloOrder> order;
  if (iceberg)
    order = std::make_unique<TIceberg>(*this, history);
  else
    order = std::make_unique<TBracket>(*this, history);
  TMarloOrder* started = order.get();
  // When even the short name is too long or is listed, the trace is written and the new order is
  // dropped.
  if (name.size() > kOrderIDLength || !orders_.Add(name, std::move(order))) {
    WriteTraceLine("TMarlo: no name for synthetic order " + head.ID);
    return;
  }
  // The order is listed before Update so that lookups during the start find it under the new name.
  started->Update(head, name);
  // A name another history holds: the order stays queued and tries the next one.
  if (started->ParentID() != name) orders_.Remove(name);
}

// The listed order must own this very history; a listed order whose parent is another history is
// ignored. A queued iceberg or bracket with no order starts one, and each other state goes to the
// matching slot.
void TMarlo::Dispatch(const std::shared_ptr<TOrderList>& history) {
  if (!history) return;
  TOrderQGuard guard(api_.Orders);
  const auto head = history->GetCurrent();
  if (!head) return;
  TMarloOrder* order = orders_.Find(Trim(head->ID));
  if (order && order->Parent() != history) order = nullptr;
  switch (head->Status) {
    case osQueued:
      if (!order && (KindOf(*head) == otIceberg || KindOf(*head) == otProtect))
        Start(history, *head, KindOf(*head) == otIceberg);
      break;
    case osAmendPending:
      if (order) order->ParentAmend(*head);
      break;
    case osCancelPending:
      if (order) order->ParentCancel();
      break;
    default:
      if (order) order->Check();
      break;
  }
}

bool TMarlo::Manages(std::string_view parentId) const {
  TOrderQGuard guard(api_.Orders);
  return orders_.Find(Trim(parentId)) != nullptr;
}

// The empty name tells Update that the state is a child's.
void TMarlo::ChildUpdate(std::string_view parentId, const TOrderItem& child) {
  TOrderQGuard guard(api_.Orders);
  if (TMarloOrder* order = orders_.Find(Trim(parentId))) order->Update(child, {});
}

void TMarlo::ChildAmended(std::string_view parentId, const TOrderItem& child) {
  TOrderQGuard guard(api_.Orders);
  if (TMarloOrder* order = orders_.Find(Trim(parentId))) order->ChildAmended(child);
}

void TMarlo::ChildCancelled(std::string_view parentId, const TOrderItem& child) {
  TOrderQGuard guard(api_.Orders);
  if (TMarloOrder* order = orders_.Find(Trim(parentId))) order->ChildCancelled(child);
}

// 0 for an unknown parent, or for a child that is not among that order's children.
char TMarlo::ProtectionLevel(std::string_view parentId, const TOrderItem& child) const {
  TOrderQGuard guard(api_.Orders);
  const TMarloOrder* order = orders_.Find(Trim(parentId));
  if (!order) return 0;
  const auto history = order->ChildHistory(child);
  return history ? order->ProtectionLevel(*history) : 0;
}

}  // namespace vorn::sim
