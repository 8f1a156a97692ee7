/*
 * Holds one fill record per host fill and the list that keeps them. TFill streams its fields
 * through a property table, writes its contract as three names, and raises the fill event whenever
 * it is activated, deactivated or expired. TFillQ is a sorted, descending, owning index list with
 * a hash index by key beside it, and every insertion or removal goes through overrides that update
 * both under the list's lock. Each listed fill keeps an atomic pointer back to its list, so Purge
 * can take it out. A fill's key depends on its FillType, so a type change must go through
 * SetFillType.
 */
#include "core/trading/Fill.h"

#include <algorithm>
#include <utility>

#include "core/events/Callbacks.h"
#include "core/refdata/ContractItem.h"
#include "core/store/ObjStream.h"
#include "core/store/UUIDObjects.h"
#include "core/trading/TraderAccount.h"
#include "core/util/Text.h"

namespace vorn {

// Built once, on first call. AccountName goes through a getter and setter, so the account is
// stored by name and resolved again on read.
const TStreamClass& TFill::Class() {
  static const TStreamClass& description = MakeStreamClass<TFill>(
      "TFill", &TUUIDStreamable::Class(),
      TPropertyTable<TFill>()
          .String("FillID", &TFill::FillID)
          .Enumeration("BuySell", Cross, &TFill::BuySell)
          .Integer("Lots", &TFill::Lots)
          .Float("Price", &TFill::Price)
          .String("OrderID", &TFill::OrderID)
          .Enumeration("Status", flORPI, &TFill::Status)
          .String("DateFilled", &TFill::DateFilled)
          .String("TimeFilled", &TFill::TimeFilled)
          .String("DateHostReceived", &TFill::DateHostReceived)
          .String("TimeHostReceived", &TFill::TimeHostReceived)
          .String("ExchangeOrderID", &TFill::ExchangeOrderID)
          .Enumeration("FillType", fltpRETAINED, &TFill::FillType)
          .String("UserName", &TFill::UserName)
          .String("AccountName", &TFill::GetAccountName, &TFill::SetAccountName)
          .String("ExchangeFillID", &TFill::ExchangeFillID)
          .String("ExchangeRawPrice", &TFill::ExchangeRawPrice)
          .String("ExecutionID", &TFill::ExecutionID)
          .Boolean("IsSODFill", &TFill::IsSODFill)
          .Boolean("IsEODFill", &TFill::IsEODFill)
          .Integer("FillSubType", &TFill::FillSubType));
  return description;
}

void TFill::WriteExtra(TStream& stream) const {
  // A null contract writes three empty names, which read back as no contract.
  WriteContractReference(stream, Contract.get());
}

void TFill::ReadExtra(TStream& stream) {
  // Null when there are no order services, when all three names are empty, or when the services do
  // not know the contract.
  Contract = ReadContractReference(stream, GetOrderServices().get());
}

void TFill::Notify() const {
  AddFillCallback(OrderID, FillID);
}

// The event is raised last, after the time stamp and state are set.
void TFill::Activate(bool) {
  SetTimeStamp(skActivation);
  State = usActive;
  Notify();
}

void TFill::Deactivate(bool) {
  SetTimeStamp(skDeactivation);
  State = usInactive;
  Notify();
}

void TFill::Expire() {
  SetTimeStamp(skExpiry);
  State = usExpired;
  Notify();
}

// The acquire load pairs with the release stores in Add, Reindex and the list's destructor. It
// reads null when no list holds the fill or when its list is being destroyed.
void TFill::Purge(TDateTime time) {
  if (!CanPurge(time)) return;
  auto services = GetOrderServices();
  if (TUUIDObjectList* groups = services ? services->UUIDObjects() : nullptr)
    groups->LeaveGroups(*this);
  // The list's reference may be the last one: the list releases it after its lock is left,
  // and the caller holds this fill while it runs.
  if (TFillQ* list = list_.load(std::memory_order_acquire)) list->RemoveItem(this);
}

// Example: for FillID "123", fltpNETTED or fltpRETAINED gives kPositionFillKeyPrefix followed by
// "123". Any other type, fltpNone included, gives "123" itself.
std::string TFill::KeyFor(std::string_view fillID, TFillType type) {
  std::string key;
  if (type == fltpNETTED || type == fltpRETAINED) {
    key.reserve(fillID.size() + 1);
    key += kPositionFillKeyPrefix;
  }
  key += fillID;
  return key;
}

std::string TFill::GetAccountName() const {
  return Account ? Account->TraderAccount : std::string();
}

// The account is reset first, so a blank or unknown name, or missing services, leaves the fill
// with no account.
void TFill::SetAccountName(std::string_view name) {
  Account.reset();
  const std::string trimmed = Trim(name);
  if (trimmed.empty()) return;
  if (auto services = GetOrderServices()) Account = services->FindAccount(trimmed);
}

// ---------------------------------------------------------------------------------------------

TFillQ::TFillQ() : TIndexListOf<TFill>("Fill", &TFill::Class()) {
  SetSorted(true);
  SetAscending(false);
  SetOwnsObjects(true);
}

// Each listed fill's back pointer is cleared under the lock, so a later Purge finds no list.
TFillQ::~TFillQ() {
  // Fills held elsewhere must not reach back into a list that is gone.
  TIndexListLock guard(*this);
  const int count = Count();
  for (int i = 0; i < count; ++i)
    At(i)->list_.store(nullptr, std::memory_order_release);
}

// Example: fills at 100 and then 101, arriving while the contract price is unset, leave
// FirstFillPrice 100 and LastFillPrice 101. A fill without a contract skips this step.
TAddResult TFillQ::Add(const TItem& item) {
  auto fill = std::dynamic_pointer_cast<TFill>(item);
  if (fill && fill->Contract) {
    // The contract's price lock is taken without this list's lock held.
    const std::shared_ptr<TContractItem>& contract = fill->Contract;
    if (contract->GetPrice(5).Unset) {
      TFillPrices prices = contract->GetFillPrices();
      prices.LastFillPrice = fill->Price;
      prices.LastFillPriceEntered = true;
      if (!prices.FirstFillPriceEntered) {
        prices.FirstFillPrice = fill->Price;
        prices.FirstFillPriceEntered = true;
      }
      contract->SetFillPrices(prices);
    }
  }
  TIndexListLock guard(*this);
  const TAddResult result = TIndexListOf<TFill>::Add(item);
  // While loading, only the back pointer is set; the hash index stays empty until Reindex runs. A
  // refused item is neither indexed nor pointed back to.
  if (result.Added && fill) {
    if (!Loading()) byKey_[fill->Key()] = fill;
    fill->list_.store(this, std::memory_order_release);
  }
  return result;
}

// The entry is erased only if it is this very fill, so removing a different fill with the same key
// leaves the indexed one in place.
void TFillQ::Unindex(const TFill& fill) {
  auto found = byKey_.find(fill.Key());
  if (found != byKey_.end() && found->second.get() == &fill) byKey_.erase(found);
}

int TFillQ::RemoveItem(const TStreamable* item) {
  TIndexListLock guard(*this);
  // A negative index means the item was not listed, and then the hash index is left untouched.
  const int index = TIndexListOf<TFill>::RemoveItem(item);
  if (index >= 0)
    if (auto fill = dynamic_cast<const TFill*>(item)) Unindex(*fill);
  return index;
}

int TFillQ::RemoveKey(std::string_view key) {
  // The lock is held across the lookup and the removal, so the fill that was found is the one
  // removed. An unknown key gives -1.
  TIndexListLock guard(*this);
  auto fill = Get(key);
  return fill ? RemoveItem(fill.get()) : -1;
}

int TFillQ::DeleteKey(std::string_view key) {
  return RemoveKey(key);
}

// Goes through RemoveItem, so the hash index drops the fill as well.
void TFillQ::FreeAt(int index) {
  TIndexListLock guard(*this);
  auto fill = At(index);
  RemoveItem(fill.get());
}

void TFillQ::Clear() {
  // The index is swapped into this local map, so the map's references are released after the lock
  // is left, when the function returns.
  std::unordered_map<std::string, std::shared_ptr<TFill>> dropped;
  {
    TIndexListLock guard(*this);
    dropped.swap(byKey_);
    TIndexListOf<TFill>::Clear();
  }
}

void TFillQ::FreeAll() {
  std::unordered_map<std::string, std::shared_ptr<TFill>> dropped;
  {
    TIndexListLock guard(*this);
    dropped.swap(byKey_);
    TIndexListOf<TFill>::FreeAll();
  }
}

std::shared_ptr<TFill> TFillQ::FindByKey(std::string_view key) const {
  TIndexListLock guard(*this);
  // Example: FindByID("123") tries "123" first, then the prefixed key. The prefixed key finds a
  // netted or a retained fill alike, because both use the same prefix.
  auto found = byKey_.find(std::string(key));
  return found == byKey_.end() ? nullptr : found->second;
}

std::shared_ptr<TFill> TFillQ::FindByID(std::string_view fillID) const {
  TIndexListLock guard(*this);
  if (auto fill = FindByKey(TFill::KeyFor(fillID, fltpFILL))) return fill;
  return FindByKey(TFill::KeyFor(fillID, fltpNETTED));
}

bool TFillQ::SetFillType(const std::shared_ptr<TFill>& fill, TFillType type) {
  TIndexListLock guard(*this);
  // Example: fltpFILL to fltpEXTERNAL keeps the key "123", so only the field changes. fltpFILL to
  // fltpNETTED moves the fill to the prefixed key.
  const std::string newKey = TFill::KeyFor(fill->FillID, type);
  if (newKey == fill->Key()) {
    fill->FillType = type;
    return true;
  }
  if (byKey_.count(newKey)) return false;
  // RemoveItem also unindexes the fill. An unlisted fill just takes the new type. The re-insert
  // uses the base Add, so the contract's fill prices are not touched again.
  const bool listed = RemoveItem(fill.get()) >= 0;
  fill->FillType = type;
  if (listed) {
    TIndexListOf<TFill>::Add(fill);
    byKey_[newKey] = fill;
  }
  return true;
}

// Rebuilt from the list's order; when two listed fills share a key, the later one in the list
// holds the index entry.
void TFillQ::Reindex() {
  TIndexListLock guard(*this);
  byKey_.clear();
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    auto fill = At(i);
    byKey_[fill->Key()] = fill;
    fill->list_.store(this, std::memory_order_release);
  }
}

}  // namespace vorn
