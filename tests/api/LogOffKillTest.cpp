// A log-off killed at any moment, or whose save fails, loses nothing: the next session holds every
// order, fill and host message the host sent, resumed from the store or downloaded again.
//
// The host (a script of standing answers) answers each logon as a host does, by the resume point
// ("Seq") it is sent: 0, a full download, gets the market and everything; 4, the point after the
// first session's order, gets the second order, its fill and its message live after the end of
// the download; 8, the point after those, gets nothing more.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/diag/ErrorLog.h"
#include "platform/Files.h"
#include "support/ExportSession.h"
#include "vornintf.h"

extern char** environ;

namespace vorn {
namespace {

using namespace std::chrono_literals;

std::string Lines(std::initializer_list<const char*> bodies) {
  std::string lines;
  for (const char* body : bodies)
    lines += std::string("  send host ") + body + "\n";
  return lines;
}

// The first session's order, fill and message (resume point 4), then the second's (8).
const std::string kFirst = Lines(
    {"Msg=3601|OID=201|Sts=2|Seq=1|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|OTy=LIMIT|BS=1|"
     "Pr=6500|TLt=2|Fil=0|Usr=trader1|GUID=G-O-201",
     "Msg=3602|FID=F9|OID=201|Ex=LIFFE|C=FTSE|CD=MAR27|BS=1|Fil=2|Pr=6500|FTy=1|TA=TRADER1|"
     "Usr=trader1|DF=20261209093000|HRx=20261209093001|EID=X-1|GUID=G-F-9|Seq=3",
     "Msg=3601|OID=201|Sts=10|Seq=4|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|OTy=LIMIT|BS=1|"
     "Pr=6500|TLt=2|Fil=2|AvP=6500|Usr=trader1|EID=X-1",
     "Msg=3603|Seq=5|Txt=First session's message"});
const std::string kSecond = Lines(
    {"Msg=3601|OID=202|Sts=2|Seq=5|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|OTy=LIMIT|BS=2|"
     "Pr=6510|TLt=1|Fil=0|Usr=trader1|GUID=G-O-202",
     "Msg=3602|FID=F10|OID=202|Ex=LIFFE|C=FTSE|CD=MAR27|BS=2|Fil=1|Pr=6510|FTy=1|TA=TRADER1|"
     "Usr=trader1|DF=20261209100000|HRx=20261209100001|EID=X-2|GUID=G-F-10|Seq=7",
     "Msg=3601|OID=202|Sts=10|Seq=8|Flg=1|TA=TRADER1|Ex=LIFFE|C=FTSE|CD=MAR27|OTy=LIMIT|BS=2|"
     "Pr=6510|TLt=1|Fil=1|AvP=6510|Usr=trader1|EID=X-2",
     "Msg=3603|Seq=6|Txt=Second session's message"});
const std::string kMarket = Lines(
    {"Msg=3664|Ex=LIFFE|QE=Y|GUID=G-EX-1", "Msg=3667|Ex=LIFFE|TID=2|OTy=LIMIT|PrR=1",
     "Msg=3661|Cur=GBP|ER=1", "Msg=3655|Ex=LIFFE|C=FTSE|Cur=GBP|TPP=100|TSz=0.5|VOP=10|GUID=G-C-1",
     "Msg=3658|Ex=LIFFE|C=FTSE|CD=MAR27|XD=20270315|X1=F|GUID=G-CD-1",
     "Msg=3658|Ex=LIFFE|C=FTSE|CD=JUN27|XD=20270615|X1=F|GUID=G-CD-2", "Msg=3679|TA=TRADER1|Acs=1"});

// The first session (application "first") is downloaded the first order only; the others are
// answered by their resume point, but for one (application "midway") whose download brings a new
// contract and never ends. Served until the test stops it.
std::string HostScript() {
  const std::string accepted = "  send host Msg=3625|Txt=Welcome|TA=TRADER1|Usr=trader1|Flg=0\n";
  const std::string end = "  send host Msg=3620\n";
  const auto answer = [&](const std::string& checks, const std::string& lines) {
    return "on host 3362 Usr=trader1 " + checks + "\n" + accepted + lines + "end\n";
  };
  return "on host 3361\n  send host Msg=3624\nend\nignore host 3341\nignore host 3364\n"
         "ignore host 3363\n" +
         answer("AID=first Seq=0", kMarket + kFirst + end) +
         answer("AID=app Seq=0", kMarket + kFirst + kSecond + end) +
         answer("AID=app Seq=4", end + kSecond) + answer("AID=app Seq=8", end) +
         answer("AID=midway Seq=4",
                "  send host Msg=3658|Ex=LIFFE|C=FTSE|CD=JUN27|XD=20270615|X1=F|GUID=G-CD-2\n") +
         "serve\n";
}

// The session's application on a process of its own (tests/logoff/LogOffChild.cpp), its standard
// output read line by line.
class TChild {
 public:
  TChild(const TFakeServers& servers, const std::string& clientPath, long killAtStep) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const std::vector<std::string> args = {VORN_LOGOFF_CHILD, std::to_string(servers.Host.Port()),
                                           std::to_string(servers.Price.Port()), clientPath,
                                           std::to_string(killAtStep)};
    std::vector<char*> argv;
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, VORN_LOGOFF_CHILD, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    out_ = pipeEnds[0];
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }

  bool Started() const { return pid_ > 0 && out_ >= 0; }
  // The next line, or empty at the end of the output or after the time-out.
  std::string ReadLine(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd in{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) return {};
      char bytes[256];
      const ssize_t got = ::read(out_, bytes, sizeof bytes);
      if (got <= 0) return {};
      buffer_.append(bytes, static_cast<std::size_t>(got));
    }
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  // The wait status.
  int Wait() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class LogOffKillTest : public ExportSessionTest {
 protected:
  void SetUp() override {
    ExportSessionTest::SetUp();
    PlayText(HostScript());
  }
  void TearDown() override {
    runner_.RequestStop();
    ExportSessionTest::TearDown();
  }

  // A session through the exports in this process: logged on until its download has ended.
  bool LogOn(const char* application) {
    const std::size_t before = recorder_.Count();
    if (!LogOnOnly(application)) return false;
    return recorder_.WaitUntil([&](const auto& deliveries) {
      return std::any_of(deliveries.begin() + before, deliveries.end(),
                         [](const auto& d) { return d.Id == VN_CB_DATA_DL_COMPLETE; });
    });
  }

  bool LogOnOnly(const char* application) {
    Start('T', application);
    LogonStruct logon = Logon("trader1", "secret1");
    return vnLogOn(&logon) == 0;
  }

  // The first session's store: its order, fill and message, and the logon record after them.
  void SaveFirstSession() {
    ASSERT_TRUE(LogOn("first"));
    ASSERT_TRUE(Holds("201", "F9", "5"));
    ASSERT_EQ(vnLogOff(), 0);
    for (const char* name : {"VornInfo.dat", "logon.dat"})
      firstStore_.emplace_back(name, ReadFileText(dir_.File(name)));
  }
  void PutFirstStore(const TTempDir& folder) {
    for (const auto& [name, bytes] : firstStore_)
      WriteFileText(folder.File(name), bytes);
  }

  static bool Holds(const char* orderID, const char* fillID, const char* messageID) {
    OrderDetailStruct order;
    FillStruct fill;
    MessageStruct message;
    return vnGetOrderByID(orderID, &order, 0) == 0 && order.Status == VN_OSC_FILLED &&
           vnGetFillByID(fillID, &fill) == 0 && vnGetUsrMsgByID(messageID, &message) == 0;
  }

  // The next session in the folder holds both sessions' orders, fills and messages, once.
  void ExpectEverythingInTheNextSession() {
    ASSERT_TRUE(LogOn("app"));
    EXPECT_TRUE(Holds("201", "F9", "5"));
    EXPECT_TRUE(Holds("202", "F10", "6"));
    std::int32_t count = 0;
    EXPECT_EQ(vnCountOrders(&count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(vnCountFills(&count), 0);
    EXPECT_EQ(count, 2);
    vnLogOff();
  }

  std::vector<std::pair<std::string, std::string>> firstStore_;
};

// The second session, killed during its log-off: at each step of its saves (every write call and
// every flush of the store files), then after delays spread over the time a log-off takes.
TEST_F(LogOffKillTest, AKilledLogOffLeavesTheNextSessionWhole) {
  SaveFirstSession();
  // A whole log-off first: the steps its saves take, and how long it takes.
  long steps = 0;
  long micros = 0;
  {
    TTempDir folder;
    PutFirstStore(folder);
    TChild child(servers_, folder.Path(), 0);
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.ReadLine(), "ready");
    const std::string done = child.ReadLine();
    std::int32_t result = -1;
    ASSERT_EQ(std::sscanf(done.c_str(), "steps %ld result %d micros %ld", &steps, &result, &micros),
              3)
        << done;
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(WIFEXITED(child.Wait()));
    ASSERT_GT(steps, 4);
    ExpectEverythingInTheNextSession();
  }

  struct TKill {
    long AtStep;       // > 0: the child kills itself as the step begins
    long AfterMicros;  // else: killed this long after it said it logs off
  };
  std::vector<TKill> kills;
  constexpr int kEach = 30;
  for (int i = 0; i < kEach; ++i)
    kills.push_back({1 + i * steps / kEach, 0});
  for (int i = 0; i < kEach; ++i)
    kills.push_back({0, i * micros * 6 / (5 * kEach)});

  int resumed = 0, downloaded = 0;
  for (const TKill& kill : kills) {
    SCOPED_TRACE(kill.AtStep > 0 ? "killed at step " + std::to_string(kill.AtStep)
                                 : "killed after " + std::to_string(kill.AfterMicros) + " us");
    TTempDir folder;
    PutFirstStore(folder);
    {
      TChild child(servers_, folder.Path(), kill.AtStep);
      ASSERT_TRUE(child.Started());
      ASSERT_EQ(child.ReadLine(), "ready");
      if (kill.AtStep == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(kill.AfterMicros));
        child.Kill();
      }
      const int status = child.Wait();
      if (kill.AtStep > 0) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      }
    }
    // The accepted logon took the first session's record away: one is there only when the
    // killed log-off wrote it, after the store it continues.
    ++(FileExists(folder.File("logon.dat")) ? resumed : downloaded);
    ExpectEverythingInTheNextSession();
    if (HasFatalFailure()) return;
  }
  std::cout << "[ figures  ] " << kills.size() << " log-offs killed (" << steps
            << " save steps, a whole log-off " << micros << " us): " << resumed << " resumed, "
            << downloaded << " downloaded again, nothing lost\n";
}

// A log-off while the download is still coming: the contracts it brought are not saved until its
// end, so no logon record is left, and the next session downloads everything again.
TEST_F(LogOffKillTest, ALogOffDuringTheDownloadLeavesNoResumePoints) {
  SaveFirstSession();
  TTempDir folder;
  PutFirstStore(folder);
  ASSERT_TRUE(LogOnOnly("midway"));
  ASSERT_TRUE(Eventually([] { return API()->Contracts.FindByName("LIFFE", "FTSE", "JUN27"); }));
  EXPECT_EQ(vnLogOff(), 0);
  EXPECT_FALSE(FileExists(folder.File("logon.dat")));
  ASSERT_TRUE(LogOn("app"));
  EXPECT_TRUE(API()->Contracts.FindByName("LIFFE", "FTSE", "JUN27"));
  EXPECT_TRUE(Holds("201", "F9", "5"));
  EXPECT_TRUE(Holds("202", "F10", "6"));
}

// The file whose save the disk refuses ("VornInfo.dat.tmp", say): its writes fail with ENOSPC.
std::string fullDiskFile;

ssize_t FullDiskWrite(int fd, const void* bytes, std::size_t size) {
  char target[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  const std::string path(target, length > 0 ? static_cast<std::size_t>(length) : 0);
  if (path.size() >= fullDiskFile.size() &&
      path.compare(path.size() - fullDiskFile.size(), fullDiskFile.size(), fullDiskFile) == 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, bytes, size);
}

constexpr TFileWriteCalls kFullDiskCalls{FullDiskWrite, ::fsync};

// A save the disk refuses, of "VornInfo.dat" or of "logon.dat": the log-off answers 99, the error
// log says which file and why, no logon record is left, and the next session downloads
// everything and holds it.
TEST_F(LogOffKillTest, AFailedSaveIsReportedAndTheNextSessionHoldsEverything) {
  SaveFirstSession();
  for (const char* file : {"VornInfo.dat", "logon.dat"}) {
    SCOPED_TRACE(file);
    TTempDir folder;
    PutFirstStore(folder);
    ASSERT_TRUE(LogOn("app"));
    ASSERT_TRUE(Eventually([] { return Holds("202", "F10", "6"); }));
    fullDiskFile = std::string("/") + file + ".tmp";
    const TFileWriteCalls* before = SetFileWriteCalls(&kFullDiskCalls);
    EXPECT_EQ(vnLogOff(), 99);
    SetFileWriteCalls(before);
    const std::string log = ReadFileText(folder.File(kErrorLogFileName));
    EXPECT_NE(log.find(folder.File(file) + " not saved (No space left on device"),
              std::string::npos)
        << log;
    EXPECT_FALSE(FileExists(folder.File("logon.dat")));
    ExpectEverythingInTheNextSession();
  }
}

}  // namespace
}  // namespace vorn
