/*
 * Keeps a sorted list of per-order histories keyed by order ID, with an ID index and an open-lot
 * index that are kept in step as histories are added, removed or re-keyed, or have their head
 * changed. Each incoming order state goes through Add. Add stamps its margin and sequence, finds
 * or creates its history, and applies numbered state rules that may rewrite, hide or ignore it. It
 * then inserts the state, rebooks margin, updates the watch lists and re-issues parked amend or
 * cancel requests. TOrderQGuard takes the list lock, records the owning thread and, when the
 * outermost guard ends, runs the work queued by Defer, so callbacks and sends happen after the
 * lock is left. Held synthetic orders are counted per contract and become queued orders when the
 * last price crosses their trigger. Histories are streamed out and back in with all their entries.
 */
#include "core/trading/OrderQ.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

#include "core/diag/Trace.h"
#include "core/events/Callbacks.h"
#include "core/refdata/Commodity.h"
#include "core/refdata/ContractItem.h"
#include "core/refdata/OrderType.h"
#include "core/store/ObjStream.h"
#include "core/trading/TraderAccount.h"
#include "core/trading/TraderPosition.h"
#include "core/util/DateTime.h"
#include "core/util/Exceptions.h"
#include "core/util/NumberText.h"
#include "core/util/Text.h"
#include "platform/ProcessWide.h"

namespace vorn {
namespace {

// Two prices closer than this count as equal in MatchOrder, for both Price and Price2.
constexpr double kMatchPriceTolerance = 1e-8;

bool OrderLogOn() {
  return DebugFlagOn(kGenerateOrderLog);
}

// The name is picked by the status's position in the table; any value at or past its 22 entries
// gives "osIllegal".
const char* StatusName(TOrderStatus status) {
  static constexpr std::array<const char*, 22> names = {
      "osIllegal",     "osQueued",           "osSent",         "osWorking",    "osRejected",
      "osCancelled",   "osBalCancelled",     "osPart",         "osUnabled",    "osBalUnabled",
      "osFilled",      "osCancelPending",    "osAmendPending", "osORPIFilled", "osORPIPart",
      "osHeldOrder",   "osCancHeldOrder",    "osPartRejected", "osParked",     "osCancelParked",
      "osTransferred", "osExternalCancelled"};
  return status < names.size() ? names[status] : "osIllegal";
}

// Writes one multi-line trace block, and only with the order log on; a std::exception while
// formatting falls back to a one-line message with the status name.
void DumpOrder(const TOrderItem& item) {
  if (!OrderLogOn()) return;
  try {
    std::string text;
    text += "   id:         " + item.ID + "\r\n";
    text += std::string("   Status:     ") + StatusName(item.Status) + "\r\n";
    text += "   BuySell:    " + IntToStr(item.BuySell) + "\r\n";
    text += "   ActualLots: " + IntToStr(item.ActualLots) + "\r\n";
    text += "   TargetLots: " + IntToStr(item.TargetLots) + "\r\n";
    text += "   Filled:     " + IntToStr(item.Filled) + "\r\n";
    text += "   Price:      " + FloatToStr(item.Price) + "\r\n";
    text += "   Xref:       " + IntToStr(item.XRef) + "\r\n";
    text += "   Xrefp:      " + IntToStr(item.XRefP);
    WriteTraceLine(text);
  } catch (const std::exception&) {
    WriteTraceLine(std::string(" Unable to determine Order Information: Status = ") +
                   StatusName(item.Status));
  }
}

// Built once on first use and kept process-wide, so later trace calls share the same 96-dash line.
const std::string& DashLine() {
  static const std::string& line = KeepProcessWide(new std::string(96, '-'));
  return line;
}

// The states a pending cancel stays watched in, and in which a parked amend may go.
bool IsLiveForAmend(TOrderStatus s) {
  return StatusIn(s, {osQueued, osSent, osWorking, osPart, osCancelPending, osAmendPending,
                      osORPIFilled, osORPIPart});
}

// "N123" / "S123": the number after the letter, or 0.
std::int32_t LocalNumber(const std::string& id, char letter) {
  // "N123" gives 123; "N" alone, "X5" or "Nabc" (TryStrToInt fails) give 0.
  if (id.size() < 2 || id[0] != letter) return 0;
  std::int32_t value = 0;
  return TryStrToInt(std::string_view(id).substr(1), value) ? value : 0;
}

// SaveToStream writes only histories whose ID passes this: not empty and not starting with 'N' or
// 'S'.
bool IsStoredID(const std::string& id) {
  return !id.empty() && id[0] != 'N' && id[0] != 'S';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOrderQGuard

TOrderQGuard::TOrderQGuard(TOrderQ& orders) : orders_(orders) {
  // Lock comes first, so the depth and owner are only ever changed under the lock; the owner is
  // set on the first entry only, so nested guards on one thread keep it.
  orders_.Lock();
  if (orders_.guardDepth_++ == 0) orders_.guardOwner_.store(std::this_thread::get_id());
}

TOrderQGuard::~TOrderQGuard() {
  // The owner is cleared before Unlock, so a Defer made during RunDeferred runs at once instead of
  // being queued behind a guard that has already ended.
  const bool outermost = --orders_.guardDepth_ == 0;
  if (outermost) orders_.guardOwner_.store(std::thread::id());
  orders_.Unlock();
  // Deferred work runs only after the list lock is released, and only when the outermost guard
  // ends.
  if (outermost) orders_.RunDeferred();
}

// ---------------------------------------------------------------------------------------------
// TOrderQ: set-up, services, index

TOrderQ::TOrderQ() : TIndexListOf<TOrderList>("Order List") {
  // The sorted order lets MatchOrder and CheckSyntheticOrders seek straight to the keys that start
  // at "N" or "S".
  SetSorted(true);
  SetOwnsObjects(true);
}

TOrderQ::~TOrderQ() = default;

void TOrderQ::SetHost(std::shared_ptr<IOrderQHost> host) {
  // The service pointers change only under servicesLock_; readers take a shared copy under that
  // lock.
  std::lock_guard guard(servicesLock_);
  host_ = std::move(host);
}

void TOrderQ::SetSender(std::shared_ptr<IOrderSender> sender) {
  std::lock_guard guard(servicesLock_);
  sender_ = std::move(sender);
}

std::shared_ptr<IOrderQHost> TOrderQ::Host() const {
  // Without a host: the defaults, kept until the library unloads.
  static IOrderQHost& none = KeepProcessWide(new IOrderQHost);
  std::lock_guard guard(servicesLock_);
  if (host_) return host_;
  // The aliasing constructor gives a non-null pointer to the static default with no owner, so
  // callers never test for null and the default is never deleted.
  return std::shared_ptr<IOrderQHost>(std::shared_ptr<IOrderQHost>(), &none);
}

std::shared_ptr<IOrderSender> TOrderQ::Sender() const {
  std::lock_guard guard(servicesLock_);
  return sender_;
}

bool TOrderQ::GuardHeldByThisThread() const {
  // True only while a TOrderQGuard on this thread is active: the owner is set when the depth goes
  // from 0 to 1 and cleared when it returns to 0.
  return guardOwner_.load() == std::this_thread::get_id();
}

void TOrderQ::Defer(std::function<void()> work) {
  // Outside a guard the work runs at once on the caller's thread; inside one, it is queued under
  // this thread's id until the outermost guard ends.
  if (!GuardHeldByThisThread()) {
    work();
    return;
  }
  std::lock_guard guard(deferredLock_);
  deferred_.push_back({std::this_thread::get_id(), std::move(work)});
}

void TOrderQ::RunDeferred() {
  const std::thread::id self = std::this_thread::get_id();
  // Repeats until no entry for this thread remains, so work queued while a batch runs is run too;
  // other threads' entries are left for their own guards.
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard guard(deferredLock_);
      for (auto& entry : deferred_)
        if (entry.Thread == self) work.push_back(std::move(entry.Work));
      std::erase_if(deferred_, [&](const TDeferred& entry) { return entry.Thread == self; });
    }
    if (work.empty()) return;
    for (auto& step : work) {
      // A std::exception from one step is traced and the remaining steps still run; other
      // exception types are not caught here.
      try {
        step();
      } catch (const std::exception& e) {
        WriteTraceLine(std::string("TOrderQ: ") + ClassNameOf(e) + ": " + e.what());
      }
    }
  }
}

// Rebuilds byID_ from every listed history under its current OrderID, then clears the stale flag.
void TOrderQ::Reindex() const {
  byID_.Clear();
  for (int i = 0; i < Count(); ++i) {
    auto* history = static_cast<TOrderList*>(ItemAt(i));
    byID_.Set(history->OrderID(), history);
  }
  indexStale_ = false;
}

// Rebuilds first if the index is stale. Example: a history re-keyed from "N5" to "123" without the
// index knowing is still found under "N5", but its OrderID no longer matches, so the index is
// rebuilt and the second search gives null.
TOrderList* TOrderQ::LookUp(std::string_view key) const {
  if (indexStale_) Reindex();
  TOrderList* history = byID_.Find(key);
  if (history && history->OrderID() != key) {
    // Re-keyed behind the list's back: the sorted list still says where it is.
    Reindex();
    history = byID_.Find(key);
  }
  return history;
}

// The base list's change notice. It is ignored while one of the overrides below is running;
// otherwise it marks the index stale and bumps removals_, so that StillListed no longer trusts
// earlier TOrderListRefs.
void TOrderQ::ItemsChanged() {
  if (keepingIndex_ != 0) return;
  indexStale_ = true;
  ++removals_;
}

namespace {

// The overrides below keep the index in step themselves.
struct TKeepingIndex {
  int& depth;
  // Scopes nest: each adds one to the depth, and ItemsChanged stays quiet until all have ended.
  explicit TKeepingIndex(int& d) : depth(d) { ++depth; }
  TKeepingIndex(const TKeepingIndex&) = delete;
  TKeepingIndex& operator=(const TKeepingIndex&) = delete;
  ~TKeepingIndex() { --depth; }
};

// The order list's key of an ID: its first 10 characters.
std::string_view KeyOfID(std::string_view id) {
  // An ID shorter than the key length is used whole.
  return id.substr(0, std::min(id.size(), kOrderIDLength));
}

}  // namespace

TAddResult TOrderQ::Add(const TItem& item) {
  TIndexListLock guard(*this);
  TKeepingIndex keeping(keepingIndex_);
  // A refused add (a duplicate key) touches neither index.
  const TAddResult result = TIndexListOf<TOrderList>::Add(item);
  if (Loading()) {
    // A load may still drop duplicates: both indexes are rebuilt once it is over.
    indexStale_ = true;
    openLotsStale_ = true;
    ++removals_;
  } else if (result.Added) {
    auto* history = static_cast<TOrderList*>(item.get());
    byID_.Set(history->OrderID(), history);
    // A history that was listed before (re-keyed, say) recorded its share against this list
    // when it was taken out; it starts afresh.
    history->openLotShare_ = {};
    history->openLotListed_ = true;
    NoteHead(*history);
  }
  return result;
}

// Found through the index and a search by its key; a history not where its key says is looked
// for entry by entry.
int TOrderQ::RemoveItem(const TStreamable* item) {
  // Declared before the lock, so it is destroyed after the lock is released and the history is
  // never freed while the list is locked.
  TItem dropped;  // released after the lock is left
  TIndexListLock guard(*this);
  TKeepingIndex keeping(keepingIndex_);
  int index = -1;
  const auto* wanted = dynamic_cast<const TOrderList*>(item);
  // The history is taken at the position found through the index and the keyed search only if both
  // point at this very object; otherwise (not a history, re-keyed, or a duplicate key) a linear
  // IndexOf finds it.
  if (!wanted || LookUp(wanted->OrderID()) != wanted || !Find(wanted->OrderID(), index) ||
      ItemAt(index) != item)
    index = IndexOf(item);
  if (index < 0) return -1;
  dropped = Items(index);
  // Unlisted before Delete, while the history is still held and its recorded open-lot share is
  // known.
  Unlist(*static_cast<TOrderList*>(dropped.get()));
  Delete(index);
  return index;
}

// A history leaving the list leaves the id index and the open lots. An id index that does not
// hold it under its id (an id changed while listed) is rebuilt rather than left pointing at it.
void TOrderQ::Unlist(TOrderList& history) {
  // Erase removes the entry only if it maps to this history; false means the index is out of step
  // and it is rebuilt on the next look-up.
  if (!byID_.Erase(history.OrderID(), &history)) indexStale_ = true;
  DropOpenLotShare(history);
  // Any removal invalidates outstanding TOrderListRefs through the counter.
  ++removals_;
}

int TOrderQ::RemoveKey(std::string_view key) {
  TItem dropped;
  TIndexListLock guard(*this);
  TKeepingIndex keeping(keepingIndex_);
  // Returns -1 and changes nothing when no history has this key.
  const int index = IndexOfKey(key);
  if (index < 0) return -1;
  dropped = Items(index);
  Unlist(*static_cast<TOrderList*>(dropped.get()));
  Delete(index);
  return index;
}

int TOrderQ::DeleteKey(std::string_view key) {
  TIndexListLock guard(*this);
  TKeepingIndex keeping(keepingIndex_);
  // Through FreeAt, which takes the history out of both indexes.
  return TIndexListOf<TOrderList>::DeleteKey(key);
}

void TOrderQ::FreeAt(int index) {
  TItem dropped;
  TIndexListLock guard(*this);
  TKeepingIndex keeping(keepingIndex_);
  // An index out of range unlists nothing and is passed to the base FreeAt as it is.
  if (index >= 0 && index < Count()) {
    dropped = Items(index);
    Unlist(*static_cast<TOrderList*>(dropped.get()));
  }
  TIndexListOf<TOrderList>::FreeAt(index);
}

void TOrderQ::FreeAll() {
  TIndexListLock guard(*this);
  TKeepingIndex keeping(keepingIndex_);
  // The open lots and ID index are emptied before the base list frees the histories, so neither
  // keeps pointers to them.
  DropOpenLots();
  byID_.Clear();
  ++removals_;
  TIndexListOf<TOrderList>::FreeAll();
  indexStale_ = false;
  // Unlike Clear, FreeAll also empties the watch lists, the parked requests and the synthetic
  // contract counts.
  CancelWatch.Clear();
  SentWatch.Clear();
  QueuedWatch.Clear();
  AmendingOrders.Clear();
  std::lock_guard held(syntheticLock_);
  syntheticContracts_.clear();
  // This release store pairs with the acquire load in SyntheticContractCount, which skips the lock
  // while the count is 0.
  syntheticContractsHeld_.store(0, std::memory_order_release);
}

void TOrderQ::Clear() {
  TIndexListLock guard(*this);
  TKeepingIndex keeping(keepingIndex_);
  DropOpenLots();
  byID_.Clear();
  ++removals_;
  TIndexListOf<TOrderList>::Clear();
  // The emptied index matches the empty list, so no rebuild is needed.
  indexStale_ = false;
}

// ---------------------------------------------------------------------------------------------
// The open-lot index

void TOrderQ::DropOpenLotShare(TOrderList& history) const {
  // While the open lots are stale only the listed flag is cleared, because the whole index is
  // rebuilt later; otherwise the history's recorded share is swapped for an empty one.
  history.openLotListed_ = false;
  if (openLotsStale_) return;
  openLots_.Replace(history.openLotShare_, {});
}

// Leaves every history unlisted with an empty share and the index empty, then marks it fresh;
// FreshenOpenLots relists the histories straight after.
void TOrderQ::DropOpenLots() const {
  for (int i = 0; i < Count(); ++i) {
    At(i)->openLotShare_ = {};
    At(i)->openLotListed_ = false;
  }
  openLots_.Clear();
  openLotsStale_ = false;
}

void TOrderQ::FreshenOpenLots() const {
  // Rebuilds only when stale, locking each history while its head is read.
  if (!openLotsStale_) return;
  DropOpenLots();
  // Marked stale again should an update fail half-way.
  openLotsStale_ = true;
  for (int i = 0; i < Count(); ++i) {
    TOrderList& history = *At(i);
    TIndexListLock historyGuard(history);
    history.openLotListed_ = true;
    openLots_.Replace(history.openLotShare_, TOpenLotShare::Of(history.PeekHead()));
  }
  openLotsStale_ = false;
}

// To be called after any change to a history's head. A stale index is rebuilt in full, which
// covers this history too.
void TOrderQ::NoteHead(TOrderList& history) {
  TIndexListLock guard(*this);
  if (openLotsStale_) {
    FreshenOpenLots();
    return;
  }
  // A history outside the list (taken out, or never put in) adds nothing.
  if (!history.openLotListed_) return;
  TIndexListLock historyGuard(history);
  try {
    openLots_.Replace(history.openLotShare_, TOpenLotShare::Of(history.PeekHead()));
  } catch (...) {
    // A failed update leaves the index stale, so the next reader rebuilds it; the error still goes
    // to the caller.
    openLotsStale_ = true;
    throw;
  }
}

// The index is freshened first; queued may be null.
void TOrderQ::GatherOpenLots(const TTraderAccountItem& account, TOpenLotsByKey& margin,
                             TOpenLotsByKey* queued) const {
  TIndexListLock guard(*this);
  FreshenOpenLots();
  openLots_.Gather(account, margin, queued);
}

// A self-check: false at the first history that is unlisted or whose recorded share differs from
// its entry 0, and otherwise a fresh sum of all the shares is compared with the index.
bool TOrderQ::OpenLotsConsistent() const {
  TIndexListLock guard(*this);
  FreshenOpenLots();
  TOpenLotIndex sum;
  for (int i = 0; i < Count(); ++i) {
    const TOrderList& history = *At(i);
    TIndexListLock historyGuard(history);
    // Entry 0 itself, not the cached head, so that this check covers the cache as well.
    const auto head = history.Count() > 0 ? history.At(0) : nullptr;
    const TOpenLotShare now = TOpenLotShare::Of(head.get());
    if (!history.openLotListed_ || !(history.openLotShare_ == now)) return false;
    TOpenLotShare added;
    sum.Replace(added, now);
  }
  return sum == openLots_;
}

// ---------------------------------------------------------------------------------------------
// Look-ups

// A listed history's entries change only with this list's lock held too: the cached head is
// read without the history's lock.
std::shared_ptr<TOrderItem> TOrderQ::FindOrder(std::string_view id) const {
  // The ID is cut to its key before the look-up; null when no history holds it.
  TIndexListLock guard(*this);
  const TOrderList* history = LookUp(KeyOfID(id));
  return history ? history->head_ : nullptr;
}

TOrderListRef TOrderQ::FindOrderListRef(std::string_view id) const {
  TIndexListLock guard(*this);
  TOrderList* history = LookUp(KeyOfID(id));
  // The history is paired with the current removals_ count, so StillListed can later skip the
  // look-up.
  return {history ? history->shared_from_this() : nullptr, removals_};
}

bool TOrderQ::StillListed(const TOrderListRef& known, std::string_view id) const {
  // Example: a ref taken at removals_ 7 stays usable until any removal or index change makes the
  // counter 8, and only while the history still has this key.
  return known.History && known.Removals == removals_ && known.History->OrderID() == KeyOfID(id);
}

std::shared_ptr<TOrderItem> TOrderQ::FindOrder(std::string_view id,
                                               const TOrderListRef& known) const {
  TIndexListLock guard(*this);
  // The caller's ref is used only while StillListed holds; otherwise this falls back to the normal
  // look-up.
  if (StillListed(known, id)) return known.History->head_;
  const TOrderList* history = LookUp(KeyOfID(id));
  return history ? history->head_ : nullptr;
}

// Maps any state of an order to its history's current head; null for members that are not order
// states.
std::shared_ptr<TUUIDStreamable> TOrderQ::CurrentOrderState(
    const std::shared_ptr<TUUIDStreamable>& member) const {
  const auto* order = dynamic_cast<const TOrderItem*>(member.get());
  if (!order) return nullptr;
  // A state's ID changes only under the list's lock (re-keying).
  TIndexListLock guard(*this);
  return FindOrder(order->ID);
}

std::shared_ptr<TOrderList> TOrderQ::FindOrderList(std::string_view id, bool create) {
  TIndexListLock guard(*this);
  if (TOrderList* history = LookUp(KeyOfID(id))) return history->shared_from_this();
  // With create set, a missing history is made; this is still null if Add refuses the new one.
  return create ? NewOrderList(id) : nullptr;
}

std::shared_ptr<TOrderList> TOrderQ::NewOrderList(std::string_view id) {
  auto history = std::make_shared<TOrderList>(id);
  TIndexListLock guard(*this);
  return Add(TItem(history)).Added ? history : nullptr;
}

int TOrderQ::IndexOfOrder(std::string_view id) const {
  int index = 0;
  // -1 when the key is absent.
  return Find(OrderKey(id), index) ? index : -1;
}

// The head is changed under the list's lock alone, which every reader of a listed head holds: a
// fill's receiver calls this holding the fill list's lock, after which a history's lock would
// invert the lock order.
void TOrderQ::IncNoOfFills(std::string_view id) {
  TIndexListLock guard(*this);
  TOrderList* history = LookUp(KeyOfID(id));
  if (!history) return;
  // Does nothing for an unknown ID or a history with no head.
  if (TOrderItem* head = history->PeekHead()) ++head->NoOfFills;
}

// Sums MarginRequired over heads of the trimmed account name whose status is in the open set; this
// set includes osHeldOrder and leaves out osORPIFilled.
double TOrderQ::GetAccountMargin(std::string_view accountName) const {
  const std::string name = Trim(accountName);
  double total = 0;
  TIndexListLock guard(*this);
  for (int i = 0; i < Count(); ++i) {
    auto head = At(i)->GetCurrent();
    if (!head || head->GetTraderAccountName() != name) continue;
    if (StatusIn(head->Status, {osQueued, osSent, osWorking, osPart, osCancelPending,
                                osAmendPending, osORPIPart, osHeldOrder}))
      total += head->MarginRequired;
  }
  return total;
}

// ---------------------------------------------------------------------------------------------
// Add: the order-state rules

struct TOrderQ::TRuleContext {
  // current and previous are entries 0 and 1 before the new state goes in.
  std::shared_ptr<TOrderItem> item;
  std::shared_ptr<TOrderList> history;
  std::shared_ptr<TOrderItem> current;
  std::shared_ptr<TOrderItem> previous;
  bool result = false;  // when a rule ends Add
};

double TOrderQ::MarginOf(const TOrderItem& item) const {
  // Zero for ended states, and for a missing contract, commodity or currency, a zero or non-finite
  // rate, or a non-finite result.
  if (StatusIn(item.Status,
               {osRejected, osCancelled, osBalCancelled, osFilled, osORPIFilled, osCancHeldOrder}))
    return 0.0;
  if (!item.Contract) return 0.0;
  // Read under the commodity list's lock: a commodity message may change it meanwhile.
  const auto commodity = item.Contract->CommodityFacts();
  if (!commodity) return 0.0;
  const std::string currency = Copy(commodity->Currency, 1, 10);
  if (currency.empty()) return 0.0;
  const double rate = Host()->GetExchangeRate(currency);
  if (rate == 0.0 || !std::isfinite(rate)) return 0.0;
  // Example: TargetLots 10, Filled 4, a margin of 500 per lot and a rate of 2 give 6 * 500 / 2 =
  // 1500.
  const double margin = (item.TargetLots - item.Filled) * item.Contract->GetMarginRequired() / rate;
  return std::isfinite(margin) ? margin : 0.0;
}

// Rules 1-4: a cancelled or balance-cancelled state. False when the state is ignored.
bool TOrderQ::CancelRules(TRuleContext& rc) {
  TOrderItem& item = *rc.item;
  // Only rule 1 returns false; every other path lets Add go on, with the state either rewritten or
  // as received.
  if (!StatusIn(item.Status, {osCancelled, osBalCancelled})) return true;
  // Rule 1
  if (rc.current && rc.current->Status == osFilled) {
    TraceOrderLog("... 1 - C or BC, already filled, ignore");
    return false;
  }
  // Rule 2
  if (item.TargetLots == item.ActualLots && item.TargetLots <= item.Filled) {
    TraceOrderLog("... 2 - cancel confirmation");
    return true;
  }
  // Rule 3
  if (rc.current && !StatusIn(rc.current->Status, {osCancelled, osBalCancelled})) {
    TraceOrderLog("... 3 - mid-cancel, -> cancel pending");
    // A cancel arriving while the current state is not cancelled becomes cancel pending and takes
    // the current state's lot counts.
    item.Status = osCancelPending;
    item.ActualLots = rc.current->ActualLots;
    item.TargetLots = rc.current->TargetLots;
    item.Filled = rc.current->Filled;
    return true;
  }
  // Rule 4
  TraceOrderLog("... 4 - odd *** accept as is");
  return true;
}

// Rules 5-15: a working or part-filled state.
void TOrderQ::WorkingRules(TRuleContext& rc) {
  TOrderItem& item = *rc.item;
  const TOrderStatus entered = item.Status;
  // Only the received status is gated here; the later checks read item.Status, which rule 11 may
  // have changed.
  if (!StatusIn(entered, {osWorking, osPart})) return;
  // Rules 5-7
  if (rc.current) {
    // Rules 5 to 7 only trace.
    TraceOrderLog("... 5 - rcv working/part");
    TraceOrderLog(rc.current->Status == osSent && item.Status == osPart
                      ? "... 6 - rcvd part, skip working"
                      : "... 7 - rcvd working");
  }
  // Rule 9
  if (StatusIn(item.Status, {osWorking, osPart}) && rc.current && rc.current->Status == osPart &&
      rc.current->Filled == item.Filled && rc.current->TargetLots == item.TargetLots) {
    // Changes the current head in place; the TNoteHead in Add records its new open-lot share
    // afterwards.
    rc.current->Status = osWorking;
    rc.current->Filled = 0;
    rc.current->ExchangeID = item.ExchangeID;
    rc.current->DateExchangeAcknowledged = item.DateExchangeAcknowledged;
    rc.current->TimeExchangeAcknowledged = item.TimeExchangeAcknowledged;
    TraceOrderLog("... 9 LastOrder -> W");
  }
  // Rules 10-11
  if (StatusIn(item.Status, {osWorking, osPart}) && rc.current && rc.previous) {
    TraceOrderLog("... 10 - got 2 prev states");
    if (rc.previous->Status == osWorking && rc.current->Status == osAmendPending) {
      TraceOrderLog("... 11 -> ap ");
      item.Status = osAmendPending;
    }
  }
  // Rules 12-15
  if (rc.current) {
    TraceOrderLog("... 12 - at least 1 prev");
    if (rc.current->Status == osAmendPending) {
      TraceOrderLog(".. 13 - prev was working");
      // Example: previous working, current amend pending, and an incoming working state with
      // target equal to actual and Filled 0: rule 11 sets amend pending, then rule 15 sets working
      // again.
      if (item.TargetLots == item.ActualLots) {
        if (item.Filled > 0) {
          TraceOrderLog("... 14 - part filled");
          item.Status = osPart;
        } else {
          TraceOrderLog("... 15 - no fills, working");
          item.Status = osWorking;
        }
      }
    }
  }
}

// Rules 16-18: a sent state.
void TOrderQ::SentRules(TRuleContext& rc) {
  TOrderItem& item = *rc.item;
  // A sent state while the current one is amend pending stays amend pending.
  if (item.Status != osSent) return;
  TraceOrderLog("... 16 - order conf");
  if (!rc.current) return;
  TraceOrderLog("... 17 - got prev");
  if (rc.current->Status == osAmendPending) {
    TraceOrderLog("... 18 - must be amending");
    item.Status = osAmendPending;
  }
}

// Rules 19-28: fills reported out of order (ORPI). False when Add ends here.
bool TOrderQ::ORPIRules(TRuleContext& rc) {
  TOrderItem& item = *rc.item;
  TOrderList& history = *rc.history;
  // Example: an ORPI-filled entry with Filled 8 and an incoming filled state with Filled 6 give
  // rule 21; an incoming Filled of 8 or more resolves the ORPI states to filled, and the new state
  // goes on as usual.
  if (item.Status == osFilled) {
    auto orpi = history.FindStatus(osORPIFilled);
    if (!orpi) return true;
    TraceOrderLog("... 19 found orpi-filled item");
    // Rule 20
    if (orpi->Filled <= item.Filled) {
      history.ResolveORPI(osORPIFilled, osFilled);
      TraceOrderLog("... 20 reset any orpi-filled to filled");
      return true;
    }
    // Rule 21
    TraceOrderLog("... 21 hide new as an orpi-fill");
    item.Status = osORPIFilled;
    // The relabelled state goes in behind the head, and Add ends and reports true.
    history.InsertSecond(rc.item);
    rc.result = true;
    return false;
  }
  if (item.Status == osPart) {
    auto orpi = history.FindStatus(osORPIPart);
    if (!orpi) return true;
    TraceOrderLog("... 23 got a prev orpi-part-filled");
    // Rule 24
    if (orpi->Filled <= item.Filled) {
      history.ResolveORPI(osORPIPart, osPart);
      TraceOrderLog("... 24 reset to part-filled");
      return true;
    }
    // Rule 25
    TraceOrderLog("... 25 hide new as a orpi-part-fill");
    item.Status = osORPIPart;
    history.InsertSecond(rc.item);
    rc.result = true;
    return false;
  }
  if (StatusIn(item.Status, {osORPIFilled, osORPIPart})) {
    // An incoming ORPI state takes its actual lots as its target before it is compared.
    item.TargetLots = item.ActualLots;
    // Rule 27
    if (rc.current && StatusIn(rc.current->Status, {osFilled, osORPIFilled})) {
      TraceOrderLog("... 27 already got later status, ignore");
      // Rules 27 and 28 end Add with rc.result false, so the state is dropped and Add reports
      // false.
      return false;
    }
    // Rule 28
    if (rc.current && StatusIn(rc.current->Status, {osWorking, osPart, osORPIPart}) &&
        rc.current->Filled >= item.Filled) {
      TraceOrderLog("... 28 already got prev higher vol, ignore");
      return false;
    }
  }
  return true;
}

// False when a rule ended Add (rules 1, 21, 25, 27, 28); rc.result is then the result.
bool TOrderQ::ApplyStateRules(TRuleContext& rc) {
  // The groups run in this order, and each sees any status that an earlier one rewrote (rule 3's
  // cancel pending, say, matches none of the later groups).
  if (!CancelRules(rc)) return false;
  WorkingRules(rc);
  SentRules(rc);
  return ORPIRules(rc);
  // Rule 30: every other case goes on to InsertNewState.
}

// ---------------------------------------------------------------------------------------------
// Add: the steps around the rules

void TOrderQ::StampIncoming(TOrderItem& item, IOrderQHost& host) {
  // The margin comes from the state as received, before any rule rewrites it; every incoming state
  // takes the next sequence, even if it is later ignored.
  item.MarginRequired = MarginOf(item);
  item.UpdateSequence = host.NextOrderSequence();
}

// A history refused as a duplicate key leaves the item with the caller.
std::shared_ptr<TOrderList> TOrderQ::HistoryFor(const TOrderItem& item,
                                                const TOrderListRef& known) {
  // A queued state with a blank ID never joins an existing history, so a second one while a
  // blank-keyed history is listed is refused. Otherwise the caller's ref is used while it is still
  // valid, else the history is looked up or created.
  if (item.Status == osQueued && TrimView(item.ID).empty()) return NewOrderList(item.ID);
  return StillListed(known, item.ID) ? known.History : FindOrderList(item.ID, true);
}

void TOrderQ::ReadPriorStates(TRuleContext& rc) {
  const int count = rc.history->Count();
  // Read before the new state is inserted; the rules compare against these.
  rc.current = count > 0 ? rc.history->At(0) : nullptr;
  rc.previous = count > 1 ? rc.history->At(1) : nullptr;
}

void TOrderQ::InheritEntryFields(TRuleContext& rc) {
  TOrderItem& item = *rc.item;
  // With a current state, the entry date and time, XRef and fill count are carried over; a first
  // state starts at zero fills.
  if (rc.current) {
    item.EntryDate = rc.current->EntryDate;
    item.EntryTime = rc.current->EntryTime;
    item.XRef = rc.current->XRef;
    item.NoOfFills = rc.current->NoOfFills;
  } else {
    item.NoOfFills = 0;
  }
  // A state with neither entry field set takes the trimmed host received date and time.
  if (item.EntryDate.empty() && item.EntryTime.empty()) {
    item.EntryDate = Trim(item.DateHostReceived);
    item.EntryTime = Trim(item.TimeHostReceived);
  }
}

void TOrderQ::NoteAccountChange(const TRuleContext& rc, IOrderQHost& host) {
  const TOrderItem& item = *rc.item;
  // Reported only when the account changes to a non-null one and no download is in progress.
  if (rc.current && rc.current->TraderAccount != item.TraderAccount && item.TraderAccount &&
      !host.DownloadInProgress())
    host.OrderAccountChanged(Trim(item.ID), *rc.current, item);
}

void TOrderQ::LogPriorStates(const TRuleContext& rc) {
  if (!OrderLogOn()) return;
  WriteTraceLine("Current state is");
  if (rc.current)
    DumpOrder(*rc.current);
  else
    WriteTraceLine("    *** unknown");
  WriteTraceLine("Previous to that was");
  if (rc.previous)
    DumpOrder(*rc.previous);
  else
    WriteTraceLine("    *** unknown");
}

void TOrderQ::EndCancelWatchUnlessLive(const TOrderItem& item, std::string_view id) {
  // Checked on the status as received, before any rule runs.
  if (!IsLiveForAmend(item.Status)) CancelWatch.Remove(id);
}

std::shared_ptr<TOrderItem> TOrderQ::InsertNewState(TRuleContext& rc) {
  TOrderItem& item = *rc.item;
  TraceOrderLog("... 30 add new entry to list");
  // The linked order is recorded only when it parses as a positive number.
  if (SafeStrToInt(item.LinkedOrder(), 0) > 0) rc.history->SetLinkedOrder(Trim(item.LinkedOrder()));
  // Example: a history with 3 entries gives the new state 4.
  item.OFSeqNumber = rc.history->Count() + 1;
  rc.history->InsertBySequence(rc.item);
  // InsertBySequence may place the state behind the head, so the returned head may be an older
  // entry.
  return rc.history->GetCurrent();
}

void TOrderQ::RebookAmendedMargin(const TRuleContext& rc) {
  const TOrderItem& item = *rc.item;
  // Rebooks only when the current state was amend pending and the new one has an account.
  if (rc.current && rc.current->Status == osAmendPending && item.TraderAccount) {
    TTraderAccountItem& account = *item.TraderAccount;
    // The same ID's entry is replaced in place, which keeps what its sells have covered.
    if (rc.current->ID != item.ID) account.RemoveMarginOrder(*rc.current);
    // Without a contract, an old entry under another ID is still removed but nothing is added.
    if (item.Contract)
      account.AddMarginOrder(item, StartOfDayCover(*item.Contract, account.TraderAccount));
  }
}

// Widened from the amend confirmation alone: a parked request goes as soon as the head leaves
// the parking states.
bool TOrderQ::ParkedRequestDue(const TRuleContext& rc, const TOrderItem* head,
                               std::string_view id) const {
  // The second case covers a parked request whose head has left the parking states by any other
  // path.
  const bool amendConfirmed =
      rc.current && rc.item->Status == osWorking && rc.current->Status == osAmendPending;
  return amendConfirmed || (head && !IsParkingState(head->Status) && AmendingOrders.Contains(id));
}

// A held order cancelled or expired: its contract is no longer watched for it.
void TOrderQ::ReleaseEndedHeldOrder(const TRuleContext& rc, const TOrderItem* head,
                                    std::string_view id) {
  // Only the move from held to another state releases; a held order that stays held keeps its
  // count.
  if (rc.current && rc.current->Status == osHeldOrder && head && head->Status != osHeldOrder)
    ReleaseHeldOrder(id);
}

void TOrderQ::UpdateWatchLists(TOrderItem& item, const std::shared_ptr<TOrderItem>& head,
                               std::string_view id, IOrderQHost& host) {
  // Afterwards the order is in at most one of the two watches, and only while queued or sent; the
  // timeout is set on the item before the head is added.
  SentWatch.Remove(id);
  QueuedWatch.Remove(id);
  if (item.Status == osQueued) {
    item.QueuedTimeOut = host.QueuedFailureDelay();
    QueuedWatch.Add(head);
  } else if (item.Status == osSent) {
    item.SentTimeOut = host.SentFailureDelay();
    SentWatch.Add(head);
  }
}

bool TOrderQ::Add(const std::shared_ptr<TOrderItem>& item, const TOrderListRef& known,
                  TOrderListRef* used) {
  // A null item throws rather than returning false.
  if (!item) throw EListError("TOrderQ.Add: no order");
  auto host = Host();
  // The guard keeps the list locked for the whole add, and whatever is deferred runs when it ends.
  TOrderQGuard guard(*this);
  TTraceScope scope("TOrderQ.Add");
  if (OrderLogOn()) {
    WriteTraceLine(DashLine());
    WriteTraceLine("Start Orderq.Add incoming order is");
    DumpOrder(*item);
  }
  StampIncoming(*item, *host);
  TRuleContext rc;
  rc.item = item;
  rc.history = HistoryFor(*item, known);
  // Null when the history is refused (a blank-ID queued state, say); the item stays with the
  // caller.
  if (!rc.history) {
    WriteTraceLine("TOrderQ.Add: no history for order '" + item->ID + "'");
    return false;
  }
  // The caller may pass this back as known on its next Add to skip the look-up.
  if (used) *used = {rc.history, removals_};
  const std::string id = item->ID;
  std::shared_ptr<TOrderItem> head;
  {
    TIndexListLock historyGuard(*rc.history);
    // The rules may change the head in place (rule 9) or resolve ORPI states, and end Add early:
    // the head's share is noted however the block is left, before anything below sends.
    struct TNoteHead {
      TOrderQ& Orders;
      TOrderList& History;
      ~TNoteHead() {
        try {
          Orders.NoteHead(History);
        } catch (...) {
          Orders.openLotsStale_ = true;
        }
      }
    } noteHead{*this, *rc.history};
    ReadPriorStates(rc);
    InheritEntryFields(rc);
    NoteAccountChange(rc, *host);
    LogPriorStates(rc);
    // Reads the received status, before the rules may rewrite it.
    EndCancelWatchUnlessLive(*item, id);
    if (!ApplyStateRules(rc)) {
      // Rules 21 and 25 keep the state behind the head; the others leave it with the caller.
      if (rc.result) rc.history->NoteAppliedSequence(item->LastSequence);
      if (OrderLogOn()) WriteTraceLine(DashLine());
      return rc.result;
    }
    head = InsertNewState(rc);
    // The applied sequence is noted only for states that stay in the history.
    rc.history->NoteAppliedSequence(item->LastSequence);
    if (OrderLogOn()) WriteTraceLine(DashLine());
  }
  RebookAmendedMargin(rc);
  // Whether a parked request is due is decided here; it is re-issued last, still under the
  // lock, so that no other thread acts on the new head first.
  const bool reissue = ParkedRequestDue(rc, head.get(), id);
  ReleaseEndedHeldOrder(rc, head.get(), id);
  UpdateWatchLists(*item, head, id, *host);
  if (reissue) CheckAmendingOrder(id);
  return true;
}

void TOrderQ::AddToHistory(const std::shared_ptr<TOrderItem>& item) {
  if (!item) return;
  TOrderQGuard guard(*this);
  if (auto history = FindOrderList(item->ID, true)) {
    history->InsertSecond(item);
    NoteHead(*history);
  }
}

// ---------------------------------------------------------------------------------------------
// Matching a host order to a local one

std::string TOrderQ::MatchOrder(const TOrderItem& item) {
  // Only IDs that parse as a non-negative number are matched; heads are scanned from the first key
  // at or after "N" to the end of the list.
  const std::string id = item.ID;
  if (SafeStrToInt(id, -1) < 0) {
    TraceOrderLog([&] { return "Not matching " + id; });
    return {};
  }
  TOrderQGuard guard(*this);
  // The log of the heads tried is made only with the order log on.
  const bool logOn = OrderLogOn();
  std::string log;
  if (logOn) log = "Trying to Match " + id + " :";
  int start = 0;
  // start is where "N" falls in the sorted order.
  Find("N", start);
  for (int i = start; i < Count(); ++i) {
    auto history = At(i);
    auto head = history->GetCurrent();
    if (!head) continue;
    if (logOn) log += " " + head->ID;
    // Every field must agree: prices within the tolerance, dates, times and linked order compared
    // trimmed, and contract, order type and account compared by pointer.
    if (head->Status != osQueued || head->TargetLots != item.TargetLots ||
        std::fabs(head->Price - item.Price) >= kMatchPriceTolerance ||
        std::fabs(head->Price2 - item.Price2) >= kMatchPriceTolerance ||
        head->BuySell != item.BuySell || Trim(head->DateClientSent) != Trim(item.DateClientSent) ||
        Trim(head->TimeClientSent) != Trim(item.TimeClientSent) ||
        head->Contract != item.Contract || head->OrderType != item.OrderType ||
        Trim(head->LinkedOrder()) != Trim(item.LinkedOrder()) || head->XRefP != item.XRefP ||
        head->TraderAccount != item.TraderAccount)
      continue;
    const std::string local = head->ID;
    // A history already holding the host ID keeps it; the local one stays as it is.
    if (LookUp(KeyOfID(id))) {
      WriteTraceLine("TOrderQ.MatchOrder: " + id + " is listed already; " + local + " not matched");
      return {};
    }
    // The first queued head that matches is re-keyed to the host ID, and its former local ID is
    // returned; a failed re-key returns empty.
    if (!ReKeyOrder(history, id)) return {};
    if (logOn) TraceOrderLog(log + ": Matched to " + local + " at Index " + IntToStr(i));
    return local;
  }
  if (logOn) TraceOrderLog(log + ": Not matched");
  return {};
}

// ---------------------------------------------------------------------------------------------
// Held synthetic orders

std::string TOrderQ::SyntheticContractKey(const TContractKey& contract) {
  // The three fields are joined with no separator.
  return contract.Exchange + contract.Commodity + contract.ContractDate;
}

// Counts only a listed head that is held and has a contract. A second call for the same ID counts
// nothing more but still returns true.
bool TOrderQ::AddSyntheticContract(const TOrderItem& held) {
  TIndexListLock guard(*this);
  auto head = FindOrder(held.ID);
  if (!head || head->Status != osHeldOrder || !head->Contract) return false;
  const TContractKey contract = head->Contract->Key();
  std::lock_guard syntheticGuard(syntheticLock_);
  if (heldOrderContract_.emplace(head->ID, contract).second) {
    ++syntheticContracts_[SyntheticContractKey(contract)];
    syntheticContractsHeld_.store(syntheticContracts_.size(), std::memory_order_release);
  }
  return true;
}

bool TOrderQ::IsSyntheticContract(std::string_view key) const {
  return SyntheticContractCount(key) > 0;
}

std::int32_t TOrderQ::SyntheticContractCount(std::string_view key) const {
  // While no contract is counted, the answer is 0 and no lock is taken.
  if (syntheticContractsHeld_.load(std::memory_order_acquire) == 0) return 0;
  std::lock_guard guard(syntheticLock_);
  auto it = syntheticContracts_.find(key);
  return it == syntheticContracts_.end() ? 0 : it->second;
}

// Drops the held order's count on its contract and, after the lock, one price subscriber.
void TOrderQ::ReleaseHeldOrder(std::string_view id) {
  TContractKey contract;
  {
    std::lock_guard guard(syntheticLock_);
    auto it = heldOrderContract_.find(std::string(id));
    // An ID with no held contract does nothing, and no unsubscribe is made.
    if (it == heldOrderContract_.end()) return;
    contract = std::move(it->second);
    heldOrderContract_.erase(it);
    auto count = syntheticContracts_.find(SyntheticContractKey(contract));
    if (count != syntheticContracts_.end() && --count->second <= 0)
      syntheticContracts_.erase(count);
    syntheticContractsHeld_.store(syntheticContracts_.size(), std::memory_order_release);
  }
  // Runs when the outermost guard ends, or at once without a guard, with the host taken now.
  Defer([host = Host(), contract] { host->UnsubscribePrice(contract); });
}

void TOrderQ::CheckSyntheticOrders(const TContractItem& contract, std::string_view id) {
  TOrderQGuard guard(*this);
  const PriceEntry last = contract.GetPrice(5);
  // Nothing is released without a last price that has both a volume and a value.
  if (last.Volume == 0 || last.Value == 0.0) return;
  // Collected first: each release re-keys its history.
  std::vector<std::shared_ptr<TOrderList>> triggered;
  int start = 0;
  Find("S", start);
  for (int i = start; i < Count(); ++i) {
    auto history = At(i);
    auto head = history->GetCurrent();
    // An empty id checks every held order on this contract; otherwise only that order.
    if (!head || head->Status != osHeldOrder || head->Contract.get() != &contract) continue;
    if (!id.empty() && head->ID != id) continue;
    if (!head->OrderType) continue;
    bool release = false;
    switch (head->OrderType->OrderTypeID) {
      case otSyntheticStop:
      case otSyntheticStopLimit:
      case otSyntheticMLM:
        // Example: a buy stop at 100 is released at a last price of 101; a sell stop at 100 needs
        // 100 or lower. MIT is the reverse.
        release = head->BuySell == Buy ? last.Value >= head->Price : last.Value <= head->Price;
        break;
      case otSyntheticMIT:
        release = head->BuySell == Buy ? last.Value <= head->Price : last.Value >= head->Price;
        break;
      default:
        break;
    }
    if (release) triggered.push_back(history);
  }
  for (const auto& history : triggered)
    SendSyntheticOrder(history);
}

// Returns false and leaves the order held when it is not a held head with a type and contract, or
// when there is no sender, no matching type or no new ID.
bool TOrderQ::SendSyntheticOrder(const std::shared_ptr<TOrderList>& history) {
  if (!history) return false;
  TOrderQGuard guard(*this);
  auto head = history->GetCurrent();
  if (!head || head->Status != osHeldOrder || !head->OrderType || !head->Contract) return false;
  auto sender = Sender();
  if (!sender) return false;
  const std::string oldID = head->ID;
  // The order type it is sent as; an exchange without it keeps the order held.
  std::int32_t typeID = 0;
  switch (head->OrderType->OrderTypeID) {
    case otSyntheticStop:
    case otSyntheticMIT:
      // Stop and MIT go as market orders, stop-limit as a limit order, and MLM as the type in
      // MLMOrderTypeID; a value of 0 or less keeps the order held.
      typeID = otMarket;
      break;
    case otSyntheticStopLimit:
      typeID = otLimit;
      break;
    case otSyntheticMLM:
      typeID = MLMOrderTypeID.load();
      break;
    default:
      return false;
  }
  auto orderType =
      typeID > 0 ? Host()->FindOrderTypeByID(ContractExchange(*head->Contract), typeID) : nullptr;
  if (!orderType) {
    WriteTraceLine("TOrderQ.SendSyntheticOrder: no order type " + IntToStr(typeID) + " for " +
                   oldID + "; kept held");
    return false;
  }
  // Only a host id is sent here; a local one waits for its host id like any other order.
  const std::string newID = sender->GetNewOrderID();
  if (newID.empty()) {
    WriteTraceLine("TOrderQ.SendSyntheticOrder: no order id for " + oldID + "; kept held");
    return false;
  }
  const double enteredPrice = head->Price;
  const double enteredPrice2 = head->Price2;
  {
    TIndexListLock historyGuard(*history);
    // The head is changed in place under the history's lock; NoteHead records its new share
    // straight after.
    head->Status = osQueued;
    const TDateTime now = Now();
    head->DateClientSent = FormatDateTime("yyyymmdd", now);
    head->TimeClientSent = FormatDateTime("hhnnss", now);
    if (typeID == otMarket) {
      head->Price = 0.0;
    } else {
      // Example: a stop-limit with Price 100 and Price2 99.5 goes as a limit at 99.5, with Price2
      // then 0.
      head->Price = head->Price2;
      head->Price2 = 0.0;
    }
    head->OrderType = orderType;
  }
  NoteHead(*history);
  ReleaseHeldOrder(oldID);
  if (!ReKeyOrder(history, newID)) {
    WriteTraceLine("TOrderQ.SendSyntheticOrder: " + newID + " is listed already");
    return false;
  }
  // What the request's trace (DumpSyntheticOrder, with extra trace detail) shows beside its fields.
  const TSyntheticRelease release{head->Contract->GetPrice(5).Value, enteredPrice, enteredPrice2};
  auto request = head->Copy();
  // The order goes to the sender only when the new ID is a positive number; the event is raised
  // either way.
  const bool hostID = SafeStrToInt(newID, 0) > 0;
  const std::int32_t sequence = head->OFSeqNumber;
  // The event first: the host's reply to the request must not reach the application before it.
  Defer([sender, request, release, hostID, newID, oldID, sequence] {
    AddOrderCallback(newID, oldID, osQueued, sequence);
    if (hostID) sender->SendReleasedOrder(*request, release);
  });
  return true;
}

bool TOrderQ::ReKeyOrder(const std::shared_ptr<TOrderList>& history, std::string_view id) {
  if (!history) return false;
  TOrderQGuard guard(*this);
  const std::string oldID = history->OrderID();
  // On success every watch list, parked request and held-contract entry moves to the new ID; the
  // per-contract counts stay as they are.
  if (!ReKeyOrderList(*this, history, id)) return false;
  CancelWatch.Rename(oldID, id);
  SentWatch.Rename(oldID, id);
  QueuedWatch.Rename(oldID, id);
  AmendingOrders.Rename(oldID, id);
  std::lock_guard syntheticGuard(syntheticLock_);
  // The node is moved across with its contract, keeping its entry without a second look-up.
  auto held = heldOrderContract_.extract(oldID);
  if (!held.empty()) {
    held.key() = std::string(id);
    heldOrderContract_.insert(std::move(held));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Parked amend and cancel requests

void TOrderQ::CheckAmendingOrder(std::string_view id) {
  // The request is taken out, so it is acted on at most once, even when there is no sender.
  auto request = AmendingOrders.Take(id);
  if (!request) return;
  auto sender = Sender();
  if (!sender) return;
  auto head = FindOrder(id);
  // A request without a user name goes out under the host's logon user.
  const std::string user = request->UserName.empty() ? Host()->LogonUserName() : request->UserName;
  const std::string orderID = request->OrderID;
  if (request->Action == TAmendAction::Amend) {
    if (head && IsLiveForAmend(head->Status)) {
      sender->AmendOrder(orderID, request->Record, user);
      TraceOrderLog("Amending of Order dynamically sent due to order update.  Order ID = " +
                    orderID);
    } else {
      TraceOrderLog("Amending of Order cancelled due to invaid order state.  Order ID = " +
                    orderID);
    }
    return;
  }
  TraceOrderLog("Cancel of Order dynamically sent due to order update.  Order ID = " + orderID);
  // A cancel is sent unless there is no head or the head is cancelled, balance-cancelled or
  // filled.
  if (head && !StatusIn(head->Status, {osCancelled, osBalCancelled, osFilled}))
    sender->CancelOrder(orderID, user);
}

void TOrderQ::ForgetOrder(std::string_view id) {
  // Under a guard, so the price unsubscribe from ReleaseHeldOrder runs when the guard ends.
  TOrderQGuard guard(*this);
  CancelWatch.Remove(id);
  SentWatch.Remove(id);
  QueuedWatch.Remove(id);
  AmendingOrders.Remove(id);
  ReleaseHeldOrder(id);
}

// ---------------------------------------------------------------------------------------------
// Store

void TOrderQ::WriteItem(TStream& stream, const TStreamable& item) {
  // Layout: the ID, the new flag, a compact entry count, then each entry's properties and extra
  // data; ReadItem reads them back in the same order. A non-history item throws std::bad_cast.
  const auto& history = dynamic_cast<const TOrderList&>(item);
  TIndexListLock guard(history);
  stream.WriteString(history.OrderID());
  stream.WriteBoolean(history.IsNew());
  stream.WriteCompact(history.Count());
  for (int i = 0; i < history.Count(); ++i) {
    auto entry = history.At(i);
    WriteProperties(stream, *entry, TOrderItem::Class());
    entry->WriteExtra(stream);
  }
}

void TOrderQ::ForgetAppliedSequences() {
  TIndexListLock guard(*this);
  // Each listed history forgets the sequences noted as applied.
  for (int i = 0; i < Count(); ++i) At(i)->ForgetAppliedSequence();
}

TIndexList::TItem TOrderQ::ReadItem(TStream& stream) {
  const std::string id = stream.ReadString();
  const bool isNew = stream.ReadBoolean();
  auto history = std::make_shared<TOrderList>(id);
  // ReadCount is given the smallest stream size of one entry.
  const std::int32_t count = stream.ReadCount(TOrderItem::Class().MinStreamSize());
  for (std::int32_t i = 0; i < count; ++i) {
    auto entry = NewOrderItem();
    ReadProperties(stream, *entry, TOrderItem::Class());
    entry->ReadExtra(stream);
    // Entries are appended in stored order, and each one's LastSequence is noted as applied.
    history->Insert(history->Count(), entry);
    history->NoteAppliedSequence(entry->LastSequence);
  }
  history->SetIsNew(isNew);
  // Example: a stored "N42" raises the host's local counter with 42, so new local IDs are numbered
  // from there on.
  if (const std::int32_t n = LocalNumber(id, 'N'); n > 0) Host()->RaiseLocalOrderCounter(n);
  if (const std::int32_t s = LocalNumber(id, 'S'); s > 0) Host()->RaiseSyntheticOrderCounter(s);
  return history;
}

void TOrderQ::SaveToStream(TStream& stream) {
  TTraceScope scope("SaveToStream: Order List");
  TStream items;
  std::int32_t written = 0;
  {
    TIndexListLock guard(*this);
    for (int i = 0; i < Count(); ++i) {
      auto history = At(i);
      if (!IsStoredID(history->OrderID())) continue;
      const std::size_t mark = items.Position();
      try {
        WriteItem(items, *history);
        ++written;
      } catch (const std::exception& e) {
        items.Truncate(mark);
        WriteTraceLine("unable to save order " + history->OrderID() + " in " + Name() + ": " +
                       e.what());
      }
    }
  }
  // The version word is written only when the stream holds nothing past its header.
  if (stream.Position() == StoreHeaderText().size()) stream.WriteCompact(kStoreVersionWord);
  stream.WriteCompact(written);
  stream.WriteBuffer(items.Bytes().data(), items.Size());
}

// ---------------------------------------------------------------------------------------------
// TOrderQServices

std::shared_ptr<TTraderAccountItem> TOrderQServices::FindAccount(std::string_view name) {
  // Each look-up calls its function in lookups_ when one is set, and otherwise gives null, an
  // empty string or nothing.
  return lookups_.FindAccount ? lookups_.FindAccount(name) : nullptr;
}

std::shared_ptr<TContractItem> TOrderQServices::FindContract(std::string_view exchange,
                                                             std::string_view commodity,
                                                             std::string_view contractDate) {
  return lookups_.FindContract ? lookups_.FindContract(exchange, commodity, contractDate) : nullptr;
}

std::shared_ptr<TOrderTypeItem> TOrderQServices::FindOrderType(std::string_view exchange,
                                                               std::string_view name) {
  return lookups_.FindOrderType ? lookups_.FindOrderType(exchange, name) : nullptr;
}

void TOrderQServices::RaiseOrderSequence(std::int32_t next) {
  if (lookups_.RaiseOrderSequence) lookups_.RaiseOrderSequence(next);
}

std::string TOrderQServices::NewSyntheticOrderID() {
  return lookups_.NewSyntheticOrderID ? lookups_.NewSyntheticOrderID() : std::string();
}

std::shared_ptr<TOrderList> TOrderQServices::FindOrderList(std::string_view id) {
  return orders_.FindOrderList(id, false);
}

std::string TOrderQServices::MatchOrder(TOrderItem& item) {
  std::string local = orders_.MatchOrder(item);
  // Returns the local ID when a local order was matched and re-keyed, and otherwise the item's own
  // ID.
  return local.empty() ? item.ID : local;
}

void TOrderQServices::NoteHead(TOrderList& history) {
  orders_.NoteHead(history);
}

TUUIDObjectList* TOrderQServices::UUIDObjects() {
  return lookups_.UUIDObjects ? lookups_.UUIDObjects() : nullptr;
}

}  // namespace vorn
