// TMarket: the users' side of a book: their resting limit orders, market orders and stops.
#include <algorithm>
#include <iterator>

#include "core/diag/Trace.h"
#include "core/util/NumberText.h"
#include "sim/Market.h"

namespace vorn::sim {
namespace {

// The names under which AdjustAnOrder and CheckMarket write their start, note and exit trace
// entries.
constexpr char kAdjustAnOrder[] = "TAutoDemo.AdjustAnOrder";
constexpr char kCheckMarket[] = "TAutoDemo.CheckMarket";

// Linear search by exact id: the first record with the id, or end() when none has it.
std::vector<TUserOrder>::iterator FindOrder(std::vector<TUserOrder>& orders,
                                            std::string_view orderId) {
  return std::ranges::find_if(orders,
                              [&](const TUserOrder& order) { return order.OrderID == orderId; });
}

// Prices compare as the levels key them, so an order always matches the level it rests at.
bool SamePrice(double a, double b) {
  // An unkeyable price matches nothing, not even itself, because keyA must hold a value before the
  // two keys are compared.
  const auto keyA = TDOMList::MakeKey(a);
  return keyA && keyA == TDOMList::MakeKey(b);
}

// Compares level keys, so 100.5 is at or below a limit of 100.5; false when either price cannot be
// keyed.
bool AtOrBelow(double price, double limit) {
  const auto key = TDOMList::MakeKey(price);
  const auto limitKey = TDOMList::MakeKey(limit);
  return key && limitKey && *key <= *limitKey;
}

// Merges trade ranges: an empty one is skipped, and the first non-empty one sets both ends. For
// example, {1, 101, 101} widened with {2, 103, 99} gives {3, 103, 99}.
void Widen(TTradeRange& range, const TTradeRange& more) {
  if (more.Trades == 0) return;
  if (range.Trades == 0 || more.High > range.High) range.High = more.High;
  if (range.Trades == 0 || more.Low < range.Low) range.Low = more.Low;
  range.Trades += more.Trades;
}

const char* YN(bool value) { return value ? "Y" : "N"; }

}  // namespace

// Refuses a duplicate id, an order with no lots remaining and an unkeyable price (the last two
// traced). Otherwise the record joins the end of UserOrders, its remaining lots go into its
// level's users' volume, and the book's order and price checks run. True only when the order
// rests.
bool TMarket::AddUserOrderToDOM(TContractOrderList& book, const TUserOrder& order) {
  if (FindOrder(book.UserOrders, order.OrderID) != book.UserOrders.end()) return false;
  const std::int32_t lots = order.Remaining();
  if (lots <= 0 || !TDOMList::MakeKey(order.Price)) {
    WriteTraceLine("Order " + order.OrderID + " of " + book.Description() +
                   " not put in the book: " + IntToStr(lots) + " lots at " +
                   FloatToStr(order.Price));
    return false;
  }
  book.UserOrders.push_back(order);
  AddToDOMLevel(book, order.Buy, lots, false, order.Price);
  CheckOrders(book);
  CheckPrices(book);
  return true;
}

// Takes up to lots from the users' volume of the order's level and returns what it took. Returns 0
// when the id is not listed or its level is missing. With removeOrder the record goes first. With
// updateBook an emptied level is dropped and prices are rechecked.
std::int32_t TMarket::AdjustAnOrder(TContractOrderList& book, std::string_view orderIdView,
                                    std::int32_t lots, bool updateBook, bool removeOrder) {
  // A copy: the caller's id may be the record this takes out of the book.
  const std::string orderId(orderIdView);
  const std::string text = orderId + " of " + book.Description() + ", Lots " +
                           IntToStr(lots) + ", Remove Order " + YN(removeOrder) +
                           ", Update DOM " + YN(updateBook);
  AddTraceEntry(tlStart, kAdjustAnOrder, text);
  if (DebugFlagOn(kDebugging)) WriteTraceLine(std::string(kAdjustAnOrder) + " " + text);
  std::int32_t taken = 0;
  const auto order = FindOrder(book.UserOrders, orderId);
  if (order != book.UserOrders.end()) {
    // The record is copied because the erase below invalidates the iterator, while its side and
    // price are still needed.
    const TUserOrder held = *order;
    if (removeOrder) book.UserOrders.erase(order);
    TDOMList& side = held.Buy ? book.Bids : book.Offers;
    TDOMPrice* level = side.Find(held.Price);
    if (!level) {
      AddTraceEntry(tlNote, kAdjustAnOrder, "No DOM for Price ", FloatToStr(held.Price));
      if (DebugFlagOn(kDebugging))
        WriteTraceLine("Trying to remove DOM record for Order " + held.OrderID + " with type " +
                       held.TypeName + ", Price=" + FloatToStr(held.Price) +
                       ", Lots=" + IntToStr(lots));
    } else {
      // Clamped to the level's users' volume: asking for 5 lots when Users is 3 takes 3; a
      // negative request takes 0.
      taken = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(lots, 0, std::max<std::int64_t>(level->Users, 0)));
      level->Users -= taken;
      if (updateBook) {
        // RemoveFromDOM passes updateBook false because it holds a reference to this level, and
        // FillMarketOrder erases spent levels through its own iterator.
        if (level->LevelTotal() <= 0) side.Remove(held.Price);
        CheckPrices(book);
      }
    }
  }
  AddTraceEntry(tlExit, kAdjustAnOrder, orderId);
  return taken;
}

// Takes the order's remaining lots out of the book, then re-adds it at the new price and target at
// the back of UserOrders, so it loses its place. With Filled 2 and a new target of 2, EndsFilled
// is true and nothing is re-added. An unknown id gives the default result.
TUserAmend TMarket::AmendUserOrder(TContractOrderList& book, std::string_view orderId,
                                   double price, std::int32_t targetLots) {
  TUserAmend result;
  const auto order = FindOrder(book.UserOrders, orderId);
  if (order == book.UserOrders.end()) return result;
  TUserOrder amended = *order;
  result.Found = true;
  result.Filled = amended.Filled;
  AdjustAnOrder(book, amended.OrderID, amended.Remaining(), true, true);
  amended.Price = price;
  amended.TargetLots = targetLots;
  result.EndsFilled = amended.Remaining() <= 0;
  if (!result.EndsFilled) AddUserOrderToDOM(book, amended);
  return result;
}

// Fills lots at one level: first from simulated volume, then from the users' orders on that side
// and price in the order they entered, reporting each fill. Returns the lots taken. Example: 10
// lots with Simulated 4 and one order of 5 remaining take 4 + 5, so 9 are returned.
std::int32_t TMarket::RemoveFromDOM(TContractOrderList& book, TDOMPrice& level,
                                    std::int32_t lots, double price, bool buySide) {
  if (lots <= 0) return 0;
  const std::int32_t simulated = std::min(std::max(level.Simulated, 0), lots);
  level.Simulated -= simulated;
  std::int32_t left = lots - simulated;
  // By index: the walk stays where an order filled out of the list was, the next one moves in.
  for (std::size_t i = 0; left > 0 && level.Users > 0 && i < book.UserOrders.size();) {
    TUserOrder& order = book.UserOrders[i];
    const std::int32_t remaining = order.Remaining();
    if (remaining <= 0 || order.Buy != buySide || !SamePrice(order.Price, level.Price)) {
      ++i;
      continue;
    }
    const auto lotsFilled =
        static_cast<std::int32_t>(std::min<std::int64_t>({remaining, left, level.Users}));
    // The fill is built before AdjustAnOrder: on a full fill the record is erased and order would
    // no longer be valid.
    TUserFill fill{order.OrderID, order.Buy, lotsFilled, price, order.Filled + lotsFilled,
                   order.TargetLots};
    const bool done = lotsFilled == remaining;
    if (done) {
      AdjustAnOrder(book, fill.OrderID, lotsFilled, false, true);
    } else {
      order.Filled = fill.Filled;
      AdjustAnOrder(book, fill.OrderID, lotsFilled, false, false);
      ++i;
    }
    left -= lotsFilled;
    if (services_.OrderFilled) services_.OrderFilled(book, fill);
  }
  // Users' volume that no record claims is dropped and traced, so it cannot go on answering fills.
  if (left > 0 && level.Users > 0) {
    const auto stale = static_cast<std::int32_t>(std::min<std::int64_t>(level.Users, left));
    level.Users -= stale;
    left -= stale;
    WriteTraceLine("Dropped " + IntToStr(stale) + " users' lots at " + FloatToStr(level.Price) +
                   " of " + book.Description() + " that no order accounts for");
  }
  return lots - left;
}

// Walks the opposite side best level first, filling at each level's price until the order is done
// or the side is empty; the order never rests. Buying 7 against offers of 3 at 100 and 10 at 101
// fills 3 at 100 and 4 at 101, giving the range {2, 101, 100}: one trade per level. Any lots left
// go to RemainderEnded.
TTradeRange TMarket::FillMarketOrder(TContractOrderList& book, const TUserOrder& order) {
  TTradeRange range;
  // The resting side: the offers for a buy (best first), the bids for a sell (best last).
  auto& levels = (order.Buy ? book.Offers : book.Bids).Levels();
  TUserOrder filling = order;
  while (filling.Remaining() > 0 && !levels.empty()) {
    const auto level = order.Buy ? levels.begin() : std::prev(levels.end());
    const std::int32_t lots = std::min(level->second.LevelTotal(), filling.Remaining());
    // A level showing nothing is erased without a trade so that the walk moves on.
    if (lots <= 0) {
      levels.erase(level);
      continue;
    }
    const double price = level->second.Price;
    const std::int32_t taken = RemoveFromDOM(book, level->second, lots, price, !order.Buy);
    if (taken > 0) {
      filling.Filled += taken;
      if (services_.OrderFilled)
        services_.OrderFilled(
            book, {filling.OrderID, filling.Buy, taken, price, filling.Filled, filling.TargetLots});
      UpdateLastTrade(book, taken, price);
      Widen(range, {1, price, price});
    }
    // A level that gave less than it showed is done for this order as well.
    if (taken < lots || level->second.LevelTotal() <= 0) levels.erase(level);
  }
  if (filling.Remaining() > 0 && services_.RemainderEnded) services_.RemainderEnded(book, filling);
  return range;
}

// Stops are checked only when the fill traded, against the high and low it reached.
TTradeRange TMarket::CheckMarket(TContractOrderList& book, const TUserOrder& order) {
  AddTraceEntry(tlStart, kCheckMarket, order.OrderID);
  if (DebugFlagOn(kDebugging)) WriteTraceLine("\rCheckMarket: " + order.OrderID);
  const TTradeRange range = FillMarketOrder(book, order);
  CheckPrices(book);
  if (range.Trades > 0) CheckStops(book, range.High, range.Low);
  AddTraceEntry(tlExit, kCheckMarket, order.OrderID);
  return range;
}

// Refuses a duplicate id; the insert at the front keeps Stops newest first, which CheckStops
// reverses.
bool TMarket::AddAStop(TContractOrderList& book, const TUserOrder& stop) {
  if (FindOrder(book.Stops, stop.OrderID) != book.Stops.end()) return false;
  book.Stops.insert(book.Stops.begin(), stop);
  return true;
}

bool TMarket::RemoveAStop(TContractOrderList& book, std::string_view orderId) {
  const auto stop = FindOrder(book.Stops, orderId);
  if (stop == book.Stops.end()) return false;
  book.Stops.erase(stop);
  return true;
}

// Runs rounds until one trades nothing or no stop is left. Each round triggers stops against the
// range, fills them as market orders, and passes the range those fills traded to the next round. A
// buy stop hits at or below the high, a sell stop when the low is at or below its price: a sell
// stop at 99 hits when the low is 98.5.
void TMarket::CheckStops(TContractOrderList& book, double high, double low) {
  TTradeRange range{1, high, low};
  while (range.Trades > 0 && !book.Stops.empty()) {
    // Over a copy, oldest first: the services and the fills below may change the list.
    const std::vector<TUserOrder> stops(book.Stops.rbegin(), book.Stops.rend());
    if (services_.TrailStop)
      for (const TUserOrder& stop : stops)
        if (stop.Trailing) services_.TrailStop(book, stop);
    std::vector<TUserOrder> triggered;
    for (const TUserOrder& stop : stops) {
      // Looked up again, since TrailStop may have re-priced the stop or a service may have removed
      // it.
      const auto held = FindOrder(book.Stops, stop.OrderID);
      if (held == book.Stops.end()) continue;
      const bool hit =
          held->Buy ? AtOrBelow(held->Price, range.High) : AtOrBelow(range.Low, held->Price);
      if (!hit) continue;
      triggered.push_back(*held);
      // Erased before any fill, so a stop triggers only once even when later rounds reach its
      // price again.
      book.Stops.erase(held);
    }
    TTradeRange next;
    for (const TUserOrder& stop : triggered) Widen(next, FillMarketOrder(book, stop));
    if (!triggered.empty()) CheckPrices(book);
    // The first round runs on the Trades of 1 set above; later rounds run only while the stop
    // fills keep trading.
    range = next;
  }
}

}  // namespace vorn::sim
