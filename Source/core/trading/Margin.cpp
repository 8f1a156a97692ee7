/*
 * Computes the margin an account needs for a contract. GetContractRating turns the account's
 * margin-rating rows into a per-lot rate and caches it on the account. A generation counter lets
 * ClearRatingCaches discard rates that were being computed while it ran. CalcMargin charges net
 * futures exposure times the rate, or, in margin mode for an option, the larger of the bought
 * premium and the covered short margin. With no contract, it sums this over the account's contract
 * positions. Working orders come from the order list for futures and from the account's margin
 * orders for options, filtered by CountsAsWorking.
 */
#include "core/trading/Margin.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/refdata/ContractItem.h"
#include "core/refdata/ContractQ.h"
#include "core/refdata/ExchangeRate.h"
#include "core/refdata/MarginRating.h"
#include "core/trading/OrderItem.h"
#include "core/trading/OrderList.h"
#include "core/trading/TraderAccount.h"
#include "core/trading/TraderPosition.h"
#include "core/util/Exceptions.h"

namespace vorn {

// Filled and partly filled states are included. For futures, an order adds TargetLots minus
// Filled, so a fully filled order adds nothing.
bool CountsAsWorking(TOrderStatus status) {
  switch (status) {
    case osQueued:
    case osSent:
    case osWorking:
    case osBalCancelled:
    case osPart:
    case osFilled:
    case osCancelPending:
    case osAmendPending:
    case osORPIFilled:
    case osORPIPart:
      return true;
    default:
      return false;
  }
}

bool SameContract(const TContractItem& a, const TContractItem& b) {
  // Two distinct contract objects match when their NameKey values are equal.
  return &a == &b || a.NameKey() == b.NameKey();
}

double TMarginCalculator::GetContractRating(std::string_view account, std::string_view exchange,
                                            std::string_view commodity,
                                            std::string_view contractDate) {
  // An unknown account gives 0, and nothing is cached.
  auto found = lists_.Accounts.FindAccount(account);
  if (!found) return 0.0;
  double rate = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(cacheLock_);
    // The cache is checked and the generation read under one lock. The rows themselves are looked
    // up outside it.
    if (found->FindContractRating(exchange, commodity, contractDate, rate)) return rate;
    generation = cacheGeneration_;
  }
  const std::string rating = found->GetMarginRating();
  const TMarginFound accountRow = lists_.MarginRatings.GetMargin(rating, found->TraderAccount,
                                                                 contractDate, commodity, exchange);
  const TMarginFound ratingRow =
      lists_.MarginRatings.GetMargin(rating, contractDate, commodity, exchange);
  const double accMargin = accountRow.Found ? accountRow.MarginReq : 0.0;
  const double accPC = accountRow.Found ? accountRow.MarginPC : 0.0;
  double rateMargin = ratingRow.MarginReq;
  const double ratePC = ratingRow.MarginPC;
  // Example: account row 10 with 50 percent, rating row 40 with 20 percent. With any key given,
  // rateMargin = 40*50/100+10 = 30 and rate = 10*20/100+30 = 32. With all keys empty, rate = 2+40
  // = 42. Without an account row, rate is the rating row's margin.
  const bool keysGiven = !exchange.empty() || !commodity.empty() || !contractDate.empty();
  if (accountRow.Found && ratingRow.Found && keysGiven)
    rateMargin = rateMargin * accPC / 100.0 + accMargin;
  rate = accMargin * ratePC / 100.0 + rateMargin;
  {
    std::lock_guard guard(cacheLock_);
    // A rate computed before a concurrent ClearRatingCaches bumped the generation is returned but
    // not cached.
    if (generation == cacheGeneration_)
      found->AddContractRating(
          {std::string(exchange), std::string(commodity), std::string(contractDate), rate});
  }
  return rate;
}

double TMarginCalculator::GetContractRating(std::string_view account,
                                            const TContractItem& contract) {
  return GetContractRating(account, ContractExchange(contract), contract.CommodityStr(),
                           contract.ContractDate());
}

void TMarginCalculator::ClearRatingCaches() {
  // The snapshot is taken before the cache lock. The generation is bumped before any entry is
  // dropped.
  const auto accounts = lists_.Accounts.Snapshot();
  std::lock_guard guard(cacheLock_);
  ++cacheGeneration_;
  for (const auto& account : accounts)
    for (const auto& rating : account->GetContractRatings())
      account->DropContractRating(rating.Exchange, rating.Commodity, rating.Contract);
}

double TMarginCalculator::CalcMargin(const std::shared_ptr<TContractItem>& contract,
                                     const TTraderAccountItem& account, std::int32_t extraLots,
                                     std::string_view excludedID, double extraPrice,
                                     std::uint8_t flag) {
  // With no contract, each position contract the account holds is priced with the same extraLots,
  // and extraPrice is passed as 0. Position keys that no longer name a contract are skipped.
  if (!contract) {
    double total = 0;
    for (const auto& key : account.GetContractPositions())
      if (auto each = lists_.Contracts.FindByName(key.Exchange, key.Commodity, key.ContractDate))
        total += CalcMargin(each, account, extraLots, excludedID, 0.0, flag);
    return total;
  }
  const double rate = GetContractRating(account.TraderAccount, *contract);
  // Options pricing applies only in margin mode and only for an option contract. Every other case
  // uses futures pricing.
  if (!lists_.MarginMode.load() || !contract->IsOption())
    return FuturesMargin(*contract, account, extraLots, excludedID, rate);
  return OptionsMargin(*contract, account, extraLots, excludedID, extraPrice, rate);
}

double TMarginCalculator::FuturesMargin(const TContractItem& contract,
                                        const TTraderAccountItem& account, std::int32_t extraLots,
                                        std::string_view excludedID, double rate) const {
  double pl = 0;
  std::int32_t buys = 0;
  std::int32_t sells = 0;
  lists_.Positions.GetContractPos(contract, account.TraderAccount, pl, buys, sells,
                                  lists_.MarginMode.load());
  std::int64_t buyWorking = 0;
  std::int64_t sellWorking = 0;
  if (auto services = GetOrderServices()) {
    TIndexList& orders = services->Orders();
    // The order list stays locked while every order's current state is read.
    TIndexListLock guard(orders);
    const int count = orders.Count();
    for (int i = 0; i < count; ++i) {
      auto history = std::dynamic_pointer_cast<TOrderList>(orders.Items(i));
      auto order = history ? history->GetCurrent() : nullptr;
      if (!order || !order->Contract || !SameContract(*order->Contract, contract)) continue;
      if (!order->TraderAccount || order->TraderAccount->TraderAccount != account.TraderAccount)
        continue;
      if (order->ID == excludedID || !CountsAsWorking(order->Status)) continue;
      const std::int64_t open = static_cast<std::int64_t>(order->TargetLots) - order->Filled;
      if (order->BuySell == Buy)
        buyWorking += open;
      else
        sellWorking += open;
    }
  }
  // Positive extraLots count as working buys and negative ones as working sells.
  if (extraLots > 0)
    buyWorking += extraLots;
  else if (extraLots < 0)
    sellWorking -= static_cast<std::int64_t>(extraLots);
  // Example: buys 5, sells 2 (net 3), working buys 4, working sells 12. The result is max(|3+4|,
  // |3-12|) = 9, times the rate. The sums are 64-bit.
  const std::int64_t net = static_cast<std::int64_t>(buys) - sells;
  const std::int64_t lots = std::max(std::llabs(net + buyWorking), std::llabs(net - sellWorking));
  return static_cast<double>(lots) * rate;
}

double TMarginCalculator::OptionsMargin(const TContractItem& contract,
                                        const TTraderAccountItem& account, std::int32_t extraLots,
                                        std::string_view excludedID, double extraPrice,
                                        double rate) const {
  const TContractKey key = contract.Key();
  // Without commodity facts, the default-constructed OnePoint and Currency are used.
  const TCommodityFacts commodity = contract.CommodityFacts().value_or(TCommodityFacts{});
  const double onePoint = commodity.OnePoint;
  const std::string& currency = commodity.Currency;
  double premium = 0;
  double held = 0;
  for (const auto& entry : account.GetMarginOrders(key)) {
    if (!(entry.Contract == key) || entry.TraderAccount != account.TraderAccount) continue;
    if (entry.OrderID == excludedID || !CountsAsWorking(entry.State)) continue;
    // Example: a working buy of 2 lots at price 5, with OnePoint 10 and an exchange rate of 2,
    // adds 2*10*5/2 = 50 to premium. The zero-rate exception is thrown only when a buy entry is
    // met.
    if (entry.Side == Buy) {
      const double exchangeRate = lists_.ExchangeRates.GetRate(currency);
      if (exchangeRate == 0.0)
        throw EZeroDivide("No exchange rate for currency '" + currency + "'");
      premium += entry.Lots * onePoint * entry.Price / exchangeRate;
    } else if (entry.Side == Sell) {
      held += entry.Lots * rate;
    }
  }
  // Example: extraLots -3 at rate 100 gives covered 300 plus held. The same negative extraLots
  // lowers bought by 3*extraPrice.
  const double shortLots = extraLots < 0 ? -static_cast<double>(extraLots) : 0.0;
  const double bought = extraLots * extraPrice + premium;
  const double covered = shortLots * rate + held;
  // On a tie the second figure.
  return bought > covered ? bought : covered;
}

}  // namespace vorn
