/*
 * Answers the link requests for the simulator through the API object: the connection check asks
 * about the price link, subscriptions report success without sending anything, and order requests
 * are built as a TMMHUBSendOrder that is then dropped.
 */
#include "sim/SimLinkRequests.h"

#include "core/session/ClassAPI.h"
#include "core/trading/OrderItem.h"
#include "links/OrderRequests.h"
#include "sim/AutoDemo.h"

namespace vorn::sim {

bool TSimLinkRequests::Connected() {
  return api_.LinkConnected(psPriceFeed);
}

bool TSimLinkRequests::SendPriceSubscription(int, const TContractKey&) {
  return true;
}

bool TSimLinkRequests::SendMarketSubscription(int, const TContractKey&) {
  return true;
}

bool TSimLinkRequests::SendBroadcastSubscription(int, std::string_view) {
  return true;
}

void TSimLinkRequests::SendOrderRequest(std::int32_t code, const TOrderItem& order) {
  TMMHUBSendOrder request;
  request.BuildFields(api_, code, order);
  // Only a status query moves the auto demo on; when no demo is current, nothing advances.
  if (code != kOrderStatusQuery) return;
  if (const auto demo = CurrentAutoDemo()) demo->AdvanceQueriedOrder(order.ID);
}

void TSimLinkRequests::SendReleasedOrder(const TOrderItem& order,
                                         const TSyntheticRelease& release) {
  TMMHUBSendOrder request;
  request.BuildReleasedOrder(api_, order, release);
}

}  // namespace vorn::sim
