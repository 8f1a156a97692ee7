// The application of the kill-during-log-off test (tests/api/LogOffKillTest.cpp), a process of its
// own so that it can be killed: it logs trader1 on to the fake host, waits until it holds the
// session's second order, its fill and its message, then logs off. The test kills it during that
// log-off, at a step of the store saves or after a delay, and checks what the next session holds.
//
//   vornlogoffchild HOST_PORT PRICE_PORT CLIENT_PATH KILL_AT_STEP
//
// The store files are written through a seam that counts steps: every write call (of at most 256
// bytes, so a save is caught part-way) and every flush. KILL_AT_STEP > 0: the process kills
// itself with SIGKILL as that step begins. It writes "ready" on standard output just before
// vnLogOff, and after it "steps N result R micros T" (steps taken, vnLogOff's result, its
// duration). Exit status 2: the session did not reach the log-off in time.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/session/ClassAPI.h"
#include "links/Dispatcher.h"
#include "platform/Files.h"
#include "support/Eventually.h"
#include "vornintf.h"

namespace {

using namespace vorn;

std::atomic<long> steps{0};
long killAtStep = 0;

void Step() {
  if (steps.fetch_add(1) + 1 == killAtStep) ::raise(SIGKILL);
}

ssize_t SteppedWrite(int fd, const void* bytes, std::size_t size) {
  Step();
  return ::write(fd, bytes, std::min<std::size_t>(size, 256));
}

int SteppedSync(int fd) {
  Step();
  return ::fsync(fd);
}

constexpr TFileWriteCalls kSteppedCalls{SteppedWrite, SteppedSync};

// The end of a download without its pause; the contract file is written as in the library.
class TChildDownloadServices final : public IDownloadServices {
 public:
  void Sleep(std::chrono::milliseconds) override {}
  void MarkDownloadComplete(TLogonState& logon) override { logon.DownloadCompleted = true; }
  void StartContractWrite(TClassAPI& api) override {
    api.StartContractData(TContractDataThread::cdaWrite);
  }
};

void VN_STDCALL OnLinkState(const LinkStateStruct*) {}
void VN_STDCALL OnEvent() {}

void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(3);
}

bool Holds(const char* orderID, const char* fillID, const char* messageID) {
  OrderDetailStruct order;
  FillStruct fill;
  MessageStruct message;
  return vnGetOrderByID(orderID, &order, 0) == 0 && order.Status == VN_OSC_FILLED &&
         vnGetFillByID(fillID, &fill) == 0 && vnGetUsrMsgByID(messageID, &message) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST_PORT PRICE_PORT CLIENT_PATH KILL_AT_STEP\n", argv[0]);
    return 1;
  }
  killAtStep = std::atol(argv[4]);
  TChildDownloadServices services;
  SetDownloadServices(&services);
  vnSetClientPath(argv[3]);
  if (vnInitialise('T', "v2.8.3", "app", "1.0", "", 0) != 0) return 2;
  vnRegisterLinkStateCallback(VN_CB_HOST_LINK_STATE_CHANGE, OnLinkState);
  vnRegisterLinkStateCallback(VN_CB_PRICE_STATE_CHANGE, OnLinkState);
  vnRegisterCallback(VN_CB_LOGON_STATUS, OnEvent);
  vnRegisterCallback(VN_CB_FORCED_LOGOUT, OnEvent);
  API()->Heartbeat.SetInterval(25);
  API()->Links.HostReconnect = 2;
  API()->Links.PriceReconnect = 2;
  vnSetHostAddress("127.0.0.1", argv[1]);
  vnSetPriceAddress("127.0.0.1", argv[2]);
  if (vnReady() != 0) return 2;
  LogonStruct logon;
  std::memset(&logon, 0, sizeof logon);
  std::strcpy(logon.UserName, "trader1");
  std::strcpy(logon.Password, "secret1");
  logon.FullDownload = 'N';
  logon.ReportDownload = 'N';
  if (vnLogOn(&logon) != 0) return 2;
  const auto wait = std::chrono::seconds(20);
  if (!Eventually([] { return Holds("202", "F10", "6"); }, wait)) return 2;
  // The contract file of the download is written before the log-off, so that the steps of a
  // log-off are the same in every run.
  if (!API()->ContractsSaved.WaitFor(wait)) return 2;
  SetFileWriteCalls(&kSteppedCalls);
  Say("ready");
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t result = vnLogOff();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  Say("steps " + std::to_string(steps.load()) + " result " + std::to_string(result) + " micros " +
      std::to_string(micros));
  std::_Exit(0);
}
