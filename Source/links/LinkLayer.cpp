/*
 * Connects the link layer to each API object. InstallLinkLayer sets the link factory and message
 * host, and AttachLinkLayer gives the API its TLinkRequests. Price-feed requests go through
 * SendPrice, which looks the link up on each call and returns false instead of sending when it is
 * missing or disconnected. Host requests go through the API's SendOnLink, and order requests first
 * pass the object's throttle. An order request can also be prepared in two steps: texts first,
 * account figures at send time.
 */
#include "links/LinkLayer.h"

#include <memory>

#include "core/session/ClassAPI.h"
#include "core/session/CurrentAPIMessageHost.h"
#include "core/wire/VornMessage.h"
#include "links/Connection.h"
#include "links/Decompress.h"
#include "links/HostRequests.h"
#include "links/LogOn.h"
#include "links/OrderRequests.h"
#include "links/PriceRequests.h"
#include "links/WholesaleRequests.h"

namespace vorn {

void InstallLinkLayer() {
  // A factory that is already installed is kept, so calling again never replaces it.
  if (!GetLinkFactory()) SetLinkFactory(MakeLink);
  InstallCurrentAPIMessageHost();
}

void AttachLinkLayer(TClassAPI& api) {
  // Replaces, and so destroys, any requests object the API already held.
  api.LinkRequests = std::make_unique<TLinkRequests>(api);
}

bool TLinkRequests::Connected() {
  // The link is looked up on each call, so a link created or removed later is seen.
  const auto link = api_.GetLink(psPriceFeed);
  return link && link->Connected();
}

bool TLinkRequests::SendPrice(TVornMessage& message) {
  const auto link = api_.GetLink(psPriceFeed);
  if (!link || !link->Connected()) return false;
  link->Send(message);
  return true;
}

bool TLinkRequests::SendPriceSubscription(int code, const TContractKey& contract) {
  TMPriceSubscription request(code, contract.Exchange, contract.Commodity, contract.ContractDate);
  return SendPrice(request);
}

bool TLinkRequests::SendMarketSubscription(int code, const TContractKey& commodity) {
  // Same request as a contract subscription, but with an empty contract date.
  TMPriceSubscription request(code, commodity.Exchange, commodity.Commodity, {});
  return SendPrice(request);
}

bool TLinkRequests::SendBroadcastSubscription(int code, std::string_view exchange) {
  TMBroadcastSubscription request(code, exchange);
  return SendPrice(request);
}

void TLinkRequests::SendHandshake() {
  TMHandshake handshake(api_.Links.PriceHandshakePeriod, api_.Links.HostHandshakeValue);
  // The result is dropped, so a handshake on a missing or disconnected price link is simply not
  // sent.
  SendPrice(handshake);
}

void TLinkRequests::SendOrderIDsRequest() {
  TMOrderIDsRequest request;
  api_.SendOnLink(request, psHost);
}

void TLinkRequests::SendBandwidthReport(const TBandwidthReport& report) {
  TMMHUBBandWidthMonitor request(api_.UserName.Get(), report);
  api_.SendOnLink(request, psHost);
}

void TLinkRequests::LogOnAgain() {
  LogonStruct logon = StoredLogon(api_);
  DoLogOn(api_, logon, true);
}

void TLinkRequests::SetEncryptionCode(char letter) {
  vorn::SetEncryptionCode(letter);
}

void TLinkRequests::SendThrottled(TVornMessage& request) {
  // Pass may sleep this thread; the settings are read from the API again on every send.
  throttle_.Pass(ThrottleSettingsOf(api_));
  api_.SendOnLink(request, psHost);
}

void TLinkRequests::SendOrderRequest(std::int32_t code, const TOrderItem& order) {
  TMMHUBSendOrder request;
  request.BuildFields(api_, code, order);
  SendThrottled(request);
}

void TLinkRequests::SendReleasedOrder(const TOrderItem& order, const TSyntheticRelease& release) {
  TMMHUBSendOrder request;
  request.BuildReleasedOrder(api_, order, release);
  SendThrottled(request);
}

void TLinkRequests::SendWholesaleRequest(const TWholesalePair& pair) {
  // A pair with leg prices gets the leg variant; both are then built, checked and sent through the
  // base pointer.
  std::unique_ptr<TMMHUBSendWholesaleOrder> request =
      pair.LegPrices ? std::make_unique<TMMHUBSendWholesaleOrderWithLegs>()
                     : std::make_unique<TMMHUBSendWholesaleOrder>();
  request->BuildFields(api_, pair);
  request->WrittenFrame();  // an over-long body fails here, before the throttle
  SendThrottled(*request);
}

namespace {

class TPreparedSendOrder : public ILinkRequests::TPreparedOrderRequest {
 public:
  TMMHUBSendOrder Request;
};

}  // namespace

std::unique_ptr<ILinkRequests::TPreparedOrderRequest> TLinkRequests::PrepareOrderRequest(
    std::int32_t code, const TOrderItem& order) {
  auto prepared = std::make_unique<TPreparedSendOrder>();
  // Only the order's texts are written now; the account figures wait until the send.
  prepared->Request.WriteTexts(code, order);
  return prepared;
}

void TLinkRequests::SendPreparedOrderRequest(TPreparedOrderRequest& prepared) {
  // Requires that the object came from this class's PrepareOrderRequest; any other type makes the
  // cast invalid.
  TMMHUBSendOrder& request = static_cast<TPreparedSendOrder&>(prepared).Request;
  // Figures are written at send time, just before the throttle is passed.
  request.WriteFigures(api_);
  SendThrottled(request);
}

}  // namespace vorn
