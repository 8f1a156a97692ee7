/*
 * Keeps each account's trading state behind one lock: back-office and margin fields, contract
 * margin ratings, and per-contract lists of margin orders with indexes of working orders and
 * covered sells. Orders and fills enter through AddMarginOrder, which replaces any earlier entry
 * with the same ID and moves it between contract lists when its contract changes. It also asks a
 * caller's callback how many newly filled sell lots are covered. Cached position totals are
 * guarded by a dirty flag and a generation count, so totals computed before the account was marked
 * dirty are dropped. TTraderAccountQ holds the accounts and makes missing ones only during a
 * download.
 */
#include "core/trading/TraderAccount.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/refdata/ContractItem.h"
#include "core/trading/OpenLots.h"
#include "core/util/Text.h"

namespace vorn {
namespace {

// The \x01 separators keep ("AB", "C") and ("A", "BC") apart, as long as no name contains that
// character.
std::string RatingKey(std::string_view exchange, std::string_view commodity,
                      std::string_view contract) {
  std::string key;
  key.reserve(exchange.size() + commodity.size() + contract.size() + 2);
  key += exchange;
  key += '\x01';
  key += commodity;
  key += '\x01';
  key += contract;
  return key;
}

}  // namespace

std::string ContractPositionKey(const TContractKey& contract) {
  std::string key;
  key.reserve(contract.ContractDate.size() + contract.Commodity.size() + contract.Exchange.size() +
              6);
  key += contract.ContractDate;
  key += " \\ ";
  key += contract.Commodity;
  key += " \\ ";
  key += contract.Exchange;
  return key;
}

// ---------------------------------------------------------------------------------------------
// The account

const TStreamClass& TTraderAccountItem::Class() {
  using T = TTraderAccountItem;
  // The atomic fields are read with load() and set by assignment; BackOfficeID, MarginRating and
  // PosDirty go through their locked accessors.
  static const TStreamClass& description = MakeStreamClass<T>(
      "TTraderAccountItem", &TStreamable::Class(),
      TPropertyTable<T>()
          .String("TraderAccount", &T::TraderAccount)
          .String("BackOfficeID", &T::GetBackOfficeID, &T::SetBackOfficeID)
          .Boolean(
              "Tradable", [](const T& a) { return a.Tradable.load(); },
              [](T& a, bool v) { a.Tradable = v; })
          .Integer(
              "MaxOustandingOrders", [](const T& a) { return a.MaxOustandingOrders.load(); },
              [](T& a, std::int32_t v) { a.MaxOustandingOrders = v; })
          .Integer(
              "LossLimit", [](const T& a) { return a.LossLimit.load(); },
              [](T& a, std::int32_t v) { a.LossLimit = v; })
          .String("MarginRating", &T::GetMarginRating, &T::SetMarginRating)
          .Boolean("PosDirty", &T::GetPosDirty, &T::SetPosDirty)
          .Boolean(
              "ReceivedSOD", [](const T& a) { return a.ReceivedSOD.load(); },
              [](T& a, bool v) { a.ReceivedSOD = v; })
          .Boolean(
              "EOSFlatten", [](const T& a) { return a.EOSFlatten.load(); },
              [](T& a, bool v) { a.EOSFlatten = v; }));
  return description;
}

// An account read back from the store marks its positions dirty, so totals kept earlier are not
// reused and any KeepTotals in progress is dropped.
void TTraderAccountItem::ReadExtra(TStream&) {
  SetPosDirty(true);
}

std::string TTraderAccountItem::GetBackOfficeID() const {
  std::lock_guard guard(lock_);
  return backOfficeID_;
}

void TTraderAccountItem::SetBackOfficeID(std::string value) {
  std::lock_guard guard(lock_);
  backOfficeID_ = std::move(value);
}

std::string TTraderAccountItem::GetMarginRating() const {
  std::lock_guard guard(lock_);
  return marginRating_;
}

void TTraderAccountItem::SetMarginRating(std::string value) {
  std::lock_guard guard(lock_);
  marginRating_ = std::move(value);
}

bool TTraderAccountItem::GetPosDirty() const {
  std::lock_guard guard(lock_);
  return posDirty_;
}

void TTraderAccountItem::SetPosDirty(bool value) {
  std::lock_guard guard(lock_);
  posDirty_ = value;
  // Only setting the flag bumps the generation, after which a KeepTotals call carrying the older
  // generation is ignored; SetPosDirty(false) leaves the generation as it is.
  if (value) ++dirtyGeneration_;
}

// The generation is returned even when the kept totals are unusable: the caller computes fresh
// totals and passes that generation to KeepTotals.
bool TTraderAccountItem::GetKeptTotals(std::uint64_t tradeEpoch, TKeptTotals& totals,
                                       std::uint64_t& generation) const {
  std::lock_guard guard(lock_);
  generation = dirtyGeneration_;
  // Kept totals count only while the account is clean and only for the trade epoch they were kept
  // for; a new epoch makes them stale without any dirty flag.
  if (posDirty_ || totalsEpoch_ != tradeEpoch) return false;
  totals = totals_;
  return true;
}

void TTraderAccountItem::KeepTotals(const TKeptTotals& totals, std::uint64_t tradeEpoch,
                                    std::uint64_t generation) {
  std::lock_guard guard(lock_);
  // For example, GetKeptTotals reports generation 3, then SetPosDirty(true) makes it 4, so
  // KeepTotals with 3 returns here and the account stays dirty for the next computation.
  if (generation != dirtyGeneration_) return;
  totals_ = totals;
  totalsEpoch_ = tradeEpoch;
  posDirty_ = false;
}

bool TTraderAccountItem::FindContractRating(std::string_view exchange, std::string_view commodity,
                                            std::string_view contract, double& rate) const {
  // The key is built before the lock is taken, which keeps the locked part short; on a miss, rate
  // is left untouched.
  const std::string key = RatingKey(exchange, commodity, contract);
  std::lock_guard guard(lock_);
  const auto it = contractRatings_.find(key);
  if (it == contractRatings_.end()) return false;
  rate = it->second.Rate;
  return true;
}

void TTraderAccountItem::AddContractRating(const TContractRating& rating) {
  std::string key = RatingKey(rating.Exchange, rating.Commodity, rating.Contract);
  std::lock_guard guard(lock_);
  // A rating for the same exchange, commodity and contract replaces the earlier one.
  contractRatings_.insert_or_assign(std::move(key), rating);
}

bool TTraderAccountItem::DropContractRating(std::string_view exchange, std::string_view commodity,
                                            std::string_view contract) {
  const std::string key = RatingKey(exchange, commodity, contract);
  std::lock_guard guard(lock_);
  return contractRatings_.erase(key) > 0;
}

std::vector<TContractRating> TTraderAccountItem::GetContractRatings() const {
  std::lock_guard guard(lock_);
  std::vector<TContractRating> ratings;
  ratings.reserve(contractRatings_.size());
  // The ratings are copied out in the map's iteration order, so callers hold no reference into the
  // locked map.
  for (const auto& [key, rating] : contractRatings_)
    ratings.push_back(rating);
  return ratings;
}

// ---------------------------------------------------------------------------------------------
// Margin orders

void TTraderAccountItem::AddMarginOrder(const TMarginOrderData& order,
                                        const TCoverLots& coverLots) {
  TMarginOrderItem entry;
  entry.OrderID = order.OrderID;
  entry.TraderAccount = order.TraderAccount;
  entry.Contract = order.Contract;
  entry.Side = order.Side;
  entry.State = order.State;
  // A balance-cancelled order counts only its filled lots as its size, so it stops being working
  // once File compares Lots with FilledLots.
  entry.Lots = order.State == osBalCancelled ? order.Filled : order.TargetLots;
  entry.FilledLots = order.Filled;
  entry.Price = order.Price;

  const std::string key = ContractPositionKey(entry.Contract);
  std::lock_guard guard(lock_);

  // The entry this one replaces, wherever it is listed.
  TMarginOrderList* oldList = nullptr;
  TSlotIterator old;
  bool sameContract = false;
  // marginOrderContract_ gives the key of the list that holds the ID, and that list's ByOrderID
  // gives the slot; when either step misses, the order is treated as new.
  if (const auto at = marginOrderContract_.find(entry.OrderID); at != marginOrderContract_.end()) {
    if (const auto list = marginOrders_.find(at->second); list != marginOrders_.end()) {
      if (const auto it = list->second.ByOrderID.find(entry.OrderID);
          it != list->second.ByOrderID.end()) {
        oldList = &list->second;
        old = it->second;
        sameContract = at->second == key;
      }
    }
  }

  // Only sells cover lots. When the order stays on its contract, the covered lots carried over are
  // capped at the fills now reported, never below 0, and only fills beyond the previous count are
  // offered to coverLots.
  if (entry.Side == Sell) {
    std::int32_t filledBefore = 0;
    // Lots covered on another contract came from that contract's start-of-day lots.
    if (sameContract) {
      entry.CoveredAvgPrice = old->Item.CoveredAvgPrice;
      entry.CoveredLots = std::min(old->Item.CoveredLots, std::max(entry.FilledLots, 0));
      if (entry.CoveredLots == 0) entry.CoveredAvgPrice = 0;
      filledBefore = old->Item.FilledLots;
    }
    // An order moved from another contract starts from 0 here, so all its fills are offered again.
    // A fill count that fell gives a negative value, and without a coverLots callback nothing is
    // covered.
    const std::int32_t newlyFilled = entry.FilledLots - filledBefore;
    const std::int32_t n = newlyFilled > 0 && coverLots ? coverLots(newlyFilled) : 0;
    if (n > 0) {
      // With no lots covered yet the average is simply the price.
      entry.CoveredAvgPrice =
          (entry.CoveredLots * entry.CoveredAvgPrice + n * entry.Price) / (entry.CoveredLots + n);
      entry.CoveredLots += n;
    }
  }

  // The lists are made with the first entry of their contract and kept, so a new list is a new
  // contract position.
  const auto [at, made] = marginOrders_.try_emplace(key);
  // A contract is added to contractPositions_ when its list is first made; later entries of that
  // contract add nothing.
  if (made) contractPositions_.push_back(entry.Contract);
  TMarginOrderList& list = at->second;
  // In the same list, the slot is unfiled with its old values, changed in place and filed again,
  // so it keeps its Place and its ByOrderID iterator, and the counts stay exact.
  if (oldList == &list) {
    Unfile(list, *old);
    old->Item = std::move(entry);
    File(list, *old);
  } else {
    // Unfile runs before the erase because Working and CoveredSells hold pointers to the slot's
    // item, and FilledSells must lose what the old values added.
    if (oldList) {
      Unfile(*oldList, *old);
      oldList->ByOrderID.erase(entry.OrderID);
      oldList->Entries.erase(old);
    }
    // NextPlace only grows, so each new slot gets a place later than every earlier one in its
    // list; a moved order therefore comes after that list's existing entries.
    list.Entries.push_back({std::move(entry), list.NextPlace++});
    const auto added = std::prev(list.Entries.end());
    File(list, *added);
    list.ByOrderID[added->Item.OrderID] = added;
    // The ID now points at the new list's key, replacing any old mapping.
    marginOrderContract_[added->Item.OrderID] = key;
  }
}

void TTraderAccountItem::AddMarginOrder(const TOrderItem& order, const TCoverLots& coverLots) {
  // An order without a contract has no position list and is ignored.
  if (!order.Contract) return;
  TMarginOrderData data;
  data.OrderID = order.ID;
  data.TraderAccount = order.GetTraderAccountName();
  data.Contract = order.Contract->Key();
  data.Side = order.BuySell;
  data.State = order.Status;
  data.TargetLots = order.TargetLots;
  data.Filled = order.Filled;
  data.Price = order.Price;
  AddMarginOrder(data, coverLots);
}

void TTraderAccountItem::AddMarginOrder(const std::shared_ptr<TOrderItem>& order,
                                        const TCoverLots& coverLots) {
  if (order) AddMarginOrder(*order, coverLots);
}

void TTraderAccountItem::AddMarginFill(std::string_view fillID, const TContractKey& contract,
                                       TPurchase side, std::int32_t lots, double price,
                                       const TCoverLots& coverLots) {
  TMarginOrderData fill;
  // The fill is filed as a fully filled order under the fill's ID and the account's own name; a
  // second call with the same fillID replaces the first.
  fill.OrderID = fillID;
  fill.TraderAccount = TraderAccount;
  fill.Contract = contract;
  fill.Side = side;
  fill.State = osFilled;
  fill.TargetLots = lots;
  fill.Filled = lots;
  fill.Price = price;
  AddMarginOrder(fill, coverLots);
}

void TTraderAccountItem::RestartCover(const TContractKey& contract,
                                      const std::function<void()>& store,
                                      const TCoverLots& coverLots) {
  const std::string key = ContractPositionKey(contract);
  std::lock_guard guard(lock_);
  // The store callback runs first, while the account's lock is held, before any cover is
  // recomputed.
  if (store) store();
  const auto list = marginOrders_.find(key);
  if (list == marginOrders_.end()) return;
  for (TMarginOrderSlot& slot : list->second.Entries) {
    TMarginOrderItem& item = slot.Item;
    // Sells with neither fills nor cover are skipped. Each other sell has its cover reset and asks
    // coverLots for all its filled lots, in Entries order, with its own price becoming the
    // average.
    if (item.Side != Sell || (item.FilledLots <= 0 && item.CoveredLots == 0)) continue;
    // The slot is unfiled before the change and filed after it, so CoveredSells matches the new
    // CoveredLots.
    Unfile(list->second, slot);
    item.CoveredLots = 0;
    item.CoveredAvgPrice = 0;
    const std::int32_t n = item.FilledLots > 0 && coverLots ? coverLots(item.FilledLots) : 0;
    if (n > 0) {
      item.CoveredLots = n;
      item.CoveredAvgPrice = item.Price;
    }
    File(list->second, slot);
  }
}

bool TTraderAccountItem::RemoveMarginOrder(std::string_view orderID) {
  const std::string id(orderID);
  std::lock_guard guard(lock_);
  const auto at = marginOrderContract_.find(id);
  // An ID with no mapping returns false.
  if (at == marginOrderContract_.end()) return false;
  bool removed = false;
  if (const auto list = marginOrders_.find(at->second); list != marginOrders_.end()) {
    if (const auto it = list->second.ByOrderID.find(id); it != list->second.ByOrderID.end()) {
      Unfile(list->second, *it->second);
      list->second.Entries.erase(it->second);
      list->second.ByOrderID.erase(it);
      removed = true;
    }
  }
  // The mapping is dropped even when the slot was not found, and false is returned in that case.
  marginOrderContract_.erase(at);
  return removed;
}

void TTraderAccountItem::ClearMarginOrders() {
  std::lock_guard guard(lock_);
  // The lists are cleared, but contractPositions_ and the ratings stay. The flag and generation
  // are set under the same lock, so a KeepTotals in progress is dropped.
  marginOrders_.clear();
  marginOrderContract_.clear();
  posDirty_ = true;
  ++dirtyGeneration_;
}

std::vector<TMarginOrderItem> TTraderAccountItem::GetMarginOrders(
    const TContractKey& contract) const {
  const std::string key = ContractPositionKey(contract);
  std::lock_guard guard(lock_);
  const auto list = marginOrders_.find(key);
  // An unknown contract gives an empty vector.
  if (list == marginOrders_.end()) return {};
  std::vector<TMarginOrderItem> entries;
  entries.reserve(list->second.Entries.size());
  // Entries are copied in Entries order, so the caller holds nothing inside the list once the lock
  // is released.
  for (const TMarginOrderSlot& slot : list->second.Entries)
    entries.push_back(slot.Item);
  return entries;
}

TMarginOptionEntries TTraderAccountItem::GetOptionEntries(const TContractKey& contract) const {
  const std::string key = ContractPositionKey(contract);
  TMarginOptionEntries entries;
  std::lock_guard guard(lock_);
  const auto list = marginOrders_.find(key);
  if (list == marginOrders_.end()) return entries;
  // Working and CoveredSells hold pointers, so their items are copied out under the lock, in each
  // index's iteration order.
  entries.Working.reserve(list->second.Working.size());
  for (const auto& [place, item] : list->second.Working)
    entries.Working.push_back(*item);
  entries.CoveredSells.reserve(list->second.CoveredSells.size());
  for (const auto& [place, item] : list->second.CoveredSells)
    entries.CoveredSells.push_back(*item);
  entries.FilledSells = list->second.FilledSells;
  return entries;
}

void TTraderAccountItem::File(TMarginOrderList& list, const TMarginOrderSlot& slot) {
  const TMarginOrderItem& item = slot.Item;
  // An order counts as working when its state is open and lots are still unfilled: Lots 5 with
  // FilledLots 2 is filed, while 5 with 5 is not.
  if (IsMarginOpenState(item.State) && item.Lots != item.FilledLots)
    list.Working.emplace(slot.Place, &item);
  // FilledSells counts every sell with fills, covered or not, while CoveredSells holds only those
  // with cover.
  if (item.Side == Sell && item.FilledLots > 0) {
    ++list.FilledSells;
    if (item.CoveredLots != 0) list.CoveredSells.emplace(slot.Place, &item);
  }
}

void TTraderAccountItem::Unfile(TMarginOrderList& list, const TMarginOrderSlot& slot) {
  // The FilledSells test mirrors the one in File, so an item must not change between being filed
  // and being unfiled.
  list.Working.erase(slot.Place);
  list.CoveredSells.erase(slot.Place);
  const TMarginOrderItem& item = slot.Item;
  if (item.Side == Sell && item.FilledLots > 0) --list.FilledSells;
}

std::vector<TContractKey> TTraderAccountItem::GetContractPositions() const {
  std::lock_guard guard(lock_);
  return contractPositions_;
}

void TTraderAccountItem::AddTradedContract(const TContractKey& contract) {
  std::string key = ContractPositionKey(contract);
  std::lock_guard guard(lock_);
  // tradedKeys_ drops a repeat, so each contract is listed once, in the order it was first traded.
  if (tradedKeys_.insert(std::move(key)).second) tradedContracts_.push_back(contract);
}

std::vector<TContractKey> TTraderAccountItem::GetTradedContracts() const {
  std::lock_guard guard(lock_);
  return tradedContracts_;
}

// ---------------------------------------------------------------------------------------------
// The list

TTraderAccountQ::TTraderAccountQ(const std::atomic<bool>* downloadInProgress)
    : TIndexListOf<TTraderAccountItem>("Accounts", &TTraderAccountItem::Class()),
      downloadInProgress_(downloadInProgress) {
  // The list is kept sorted and owns its accounts; FindAccount looks accounts up by trimmed name.
  SetSorted(true);
  SetOwnsObjects(true);
}

std::shared_ptr<TTraderAccountItem> TTraderAccountQ::FindAccount(std::string_view name) {
  const std::string key = Trim(name);
  TIndexListLock guard(*this);
  if (auto account = Get(key)) return account;
  // Outside a download, or when no flag was given, an unknown name gives null instead of a new
  // account.
  if (!downloadInProgress_ || !downloadInProgress_->load()) return nullptr;
  auto account = std::make_shared<TTraderAccountItem>(key);
  Add(account);
  return account;
}

void TTraderAccountQ::ClearMarginOrders() {
  // Works on a snapshot of the list, and each account takes its own lock while it is cleared.
  for (const auto& account : Snapshot())
    account->ClearMarginOrders();
}

void WriteTraderRecord(const TTraderAccountItem& account, TraderAcctStruct& record) {
  PutFixed(record.TraderAccount, account.TraderAccount);
  PutFixed(record.BackOfficeID, account.GetBackOfficeID());
  // Tradable is written as 'Y' or 'N', and the text fields go through PutFixed into the record's
  // fixed-size fields.
  record.Tradable = account.Tradable ? 'Y' : 'N';
  record.LossLimit = account.LossLimit;
}

}  // namespace vorn
