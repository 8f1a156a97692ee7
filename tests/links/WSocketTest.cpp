#include "links/WSocket.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <netdb.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/diag/Trace.h"
#include "platform/Event.h"
#include "support/Eventually.h"
#include "support/LoopbackListener.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Upper bound for every wait in this file; a wait that runs out returns false, so the assertion
// fails instead of the test blocking forever.
constexpr auto kWait = 10s;

// Plays the link: records every call in order, reads one block per data call as the link does,
// and notes calls that overlap.
class TRecordingHandler : public ISocketHandler {
 public:
  // Runs inside SocketDataAvailable in place of the plain read.
  std::function<void(TWSocket&)> OnData;
  // Runs inside SocketChangeState after the change is recorded.
  std::function<void(TWSocket&, TSocketState)> OnState;

  // Every callback builds TEnter first, so overlap detection covers the whole body, including
  // OnData and OnState. The default read takes at most 8192 bytes and appends nothing when Receive
  // returns zero or less. The error code is added to errors_ after the read.
  void SocketDataAvailable(TWSocket& socket, int error) override {
    TEnter enter(*this);
    if (OnData) {
      OnData(socket);
    } else {
      char buffer[8192];
      const int got = socket.Receive(buffer, sizeof buffer);
      if (got > 0) Record([&] { received_.append(buffer, static_cast<std::size_t>(got)); });
    }
    Record([&] { errors_ += error; });
  }
  void SocketSessionConnected(TWSocket&, int error) override {
    TEnter enter(*this);
    Record([&] { events_.push_back("SessionConnected " + std::to_string(error)); });
  }
  void SocketSessionClosed(TWSocket&, int error) override {
    TEnter enter(*this);
    Record([&] { events_.push_back("SessionClosed " + std::to_string(error)); });
  }
  // The state check and the Send run before Record, so the handler's mutex is not held while it
  // calls back into the socket. The tests expect this Send to return -1 before Connected and 5 on
  // Connected. That is why ConnectAndAccept and several tests read five bytes, "hello", from the
  // peer. stored catches a socket that announces a state it does not yet report.
  void SocketChangeState(TWSocket& socket, TSocketState oldState, TSocketState newState) override {
    TEnter enter(*this);
    const bool stored = socket.State() == newState;
    const int sendResult = socket.Send("hello", 5);
    Record([&] {
      events_.push_back(std::string(SocketStateName(oldState)) + ">" + SocketStateName(newState));
      if (!stored) events_.push_back("state not stored");
      sendResults_.push_back(sendResult);
    });
    if (OnState) OnState(socket, newState);
  }
  void SocketThreadStopped(TWSocket&) override {
    TEnter enter(*this);
    Record([&] { events_.push_back("ThreadStopped"); });
  }

  // The accessors copy under the lock, so the test thread can inspect the log while the event
  // thread keeps recording.
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<int> SendResults() {
    std::lock_guard lock(mutex_);
    return sendResults_;
  }
  int Count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  // Read from the atomic without the mutex; once set, the flag is never cleared for the life of
  // the handler.
  bool Overlapped() const { return overlapped_.load(); }
  int Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  // The predicate searches the whole log, so an event recorded before the call also satisfies it.
  // Record's notify_all makes the wait re-check after each change.
  bool WaitForEvent(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  // Satisfied by at least count bytes, so data that arrives over several reads still ends the wait
  // once the total is reached.
  bool WaitForReceived(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return received_.size() >= count; });
  }

  // AppendReceived and Note let custom OnData handlers record through the same lock-and-notify
  // path.
  void AppendReceived(const char* data, int count) {
    Record([&] { received_.append(data, static_cast<std::size_t>(count)); });
  }
  void Note(const std::string& event) {
    Record([&] { events_.push_back(event); });
  }

 private:
  // fetch_add returns the previous count. If a second callback enters while the first is still
  // running, it sees 1 and marks the overlap for good; the destructor only decrements.
  struct TEnter {
    explicit TEnter(TRecordingHandler& owner) : owner(owner) {
      if (owner.active_.fetch_add(1) != 0) owner.overlapped_ = true;
    }
    ~TEnter() { owner.active_.fetch_sub(1); }
    TRecordingHandler& owner;
  };

  // Mutates under the lock and notifies only after releasing it, so woken waiters do not at once
  // block on a mutex that is still held.
  template <class Change>
  void Record(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<int> sendResults_;
  std::string received_;
  int errors_ = 0;
  // Number of callbacks currently inside their body, across all threads.
  std::atomic<int> active_{0};
  std::atomic<bool> overlapped_{false};
};

// Ends the test process when a step hangs, instead of letting the suite stall.
class TWatchdog {
 public:
  // The thread waits on done_ for the limit and aborts if the destructor has not set it by then.
  // The destructor sets the event and joins, so a test that finishes in time ends the thread at
  // once. done_ is declared before thread_, so the event is built before the thread can use it.
  explicit TWatchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          if (!done_.WaitFor(limit)) {
            std::fprintf(stderr, "watchdog: the socket hung\n");
            std::abort();
          }
        }) {}
  ~TWatchdog() {
    done_.SetEvent();
    thread_.join();
  }

 private:
  TEvent done_{true};
  std::thread thread_;
};

// handler_ is declared before listener_. Sockets made in a test body are destroyed before either
// member, so each socket's handler outlives it.
class WSocketTest : public ::testing::Test {
 protected:
  // The trace ring is cleared in both the constructor and the destructor, so FormatTraceback in a
  // test only shows that test's lines.
  WSocketTest() {
    ResetTraceState();
    InitTraceRing(kTraceRingSize);
  }
  ~WSocketTest() override { ResetTraceState(); }

  // Builds the socket but does not connect; keepAlive goes straight to the constructor.
  std::unique_ptr<TWSocket> MakeSocket(std::uint16_t port, bool keepAlive = true) {
    auto socket = std::make_unique<TWSocket>(handler_, keepAlive);
    socket->SetAddr("127.0.0.1");
    socket->SetPort(std::to_string(port));
    socket->SetProto("tcp");
    return socket;
  }
  // Connects to the listener and accepts the connection.
  std::unique_ptr<TWSocket> ConnectAndAccept(std::unique_ptr<TLoopbackPeer>& peer,
                                             bool keepAlive = true) {
    // Connect comes first, then the listener accepts. EXPECT is used instead of ASSERT because
    // gtest's ASSERT macros can only return from void functions.
    auto socket = MakeSocket(listener_.Port(), keepAlive);
    socket->Connect();
    peer = listener_.Accept();
    EXPECT_NE(peer, nullptr);
    EXPECT_TRUE(handler_.WaitForEvent("SessionConnected 0"));
    // What the state handler sent on Connected; read, so that the peer's close is orderly.
    if (peer) {
      EXPECT_EQ(peer->Read(5), "hello");
    }
    return socket;
  }

  TRecordingHandler handler_;
  TLoopbackListener listener_;
};

// The first four events of every successful connect; tests slice from index 4 to check what
// follows.
const std::vector<std::string> kConnectEvents = {"Closed>Opened", "Opened>Connecting",
                                                 "Connecting>Connected", "SessionConnected 0"};

TEST_F(WSocketTest, ConnectAnnouncesStatesInOrderAndCanSendFromConnected) {
  // Repeated 200 times so ordering races between the connecting thread and the event thread have
  // many chances to show. Each round has its own handler, so logs never mix, while the fixture's
  // listener is shared.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TRecordingHandler handler;
    auto socket = std::make_unique<TWSocket>(handler, true);
    socket->SetAddr("127.0.0.1");
    socket->SetPort(std::to_string(listener_.Port()));
    socket->SetProto("tcp");
    // Before Connect there is no connection, so Send refuses with -1.
    EXPECT_EQ(socket->Send("x", 1), -1);
    socket->Connect();
    auto peer = listener_.Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(handler.WaitForEvent("SessionConnected 0"));
    EXPECT_EQ(handler.Events(), kConnectEvents);
    // Sends from the state handler: refused before Connected, sent on Connected.
    EXPECT_EQ(handler.SendResults(), (std::vector<int>{-1, -1, 5}));
    EXPECT_EQ(peer->Read(5), "hello");
    EXPECT_EQ(socket->State(), TSocketState::Connected);
    EXPECT_EQ(socket->BytesSent(), 5);
    // Events are read right after reset without waiting, so destroying the socket must already
    // have delivered both closing callbacks. Four connect events plus these two make six.
    socket.reset();
    const std::vector<std::string> closed = {"Connected>Closed", "SessionClosed 0"};
    auto events = handler.Events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(events.begin() + 4, events.end()), closed);
    // No overlap means the connecting thread and the event thread never ran callbacks at the same
    // time.
    EXPECT_FALSE(handler.Overlapped());
    EXPECT_TRUE(peer->WaitForEnd());
  }
}

TEST_F(WSocketTest, ReceivesAndSendsAndCountsBytes) {
  std::unique_ptr<TLoopbackPeer> peer;
  auto socket = ConnectAndAccept(peer);
  const std::string data(3000, 'q');
  ASSERT_TRUE(peer->Write(data));
  ASSERT_TRUE(handler_.WaitForReceived(data.size()));
  EXPECT_EQ(handler_.Received(), data);
  // The 3000 bytes may arrive over several reads; WaitForReceived only returns once the total is
  // reached.
  EXPECT_EQ(socket->BytesReceived(), 3000);

  const std::string reply = "0123456789";
  EXPECT_EQ(socket->Send(reply.data(), static_cast<int>(reply.size())), 10);
  EXPECT_EQ(peer->Read(10), reply);
  // 15 is the 5 bytes of "hello" sent from the Connected announcement plus the 10-byte reply.
  EXPECT_EQ(socket->BytesSent(), 15);
  EXPECT_EQ(socket->GetAddr(), "127.0.0.1");
  EXPECT_EQ(socket->GetProto(), "tcp");
  EXPECT_EQ(handler_.Errors(), 0);
}

TEST_F(WSocketTest, PeerCloseDeliversEveryByteThenClosesOnce) {
  // The first read is held until the peer has sent everything and closed, so the close is seen
  // with far more bytes waiting than one read takes.
  TEvent peerClosed{true};
  // firstRead shows that the event thread is inside the data handler, so the peer closes while
  // that first read is held back.
  TEvent firstRead{true};
  handler_.OnData = [&](TWSocket& socket) {
    firstRead.SetEvent();
    EXPECT_TRUE(peerClosed.WaitFor(kWait));
    char buffer[8192];
    const int got = socket.Receive(buffer, sizeof buffer);
    if (got > 0) handler_.AppendReceived(buffer, got);
  };
  std::unique_ptr<TLoopbackPeer> peer;
  auto socket = ConnectAndAccept(peer);
  // 20 * 1024 = 20480 bytes; at 8192 per read the handler needs three reads (8192, 8192, 4096)
  // after the close is already pending. The a-to-z pattern makes a lost or reordered block show up
  // as a mismatch.
  std::string data(20 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(peer->Write(data));
  ASSERT_TRUE(firstRead.WaitFor(kWait));
  // The close is issued before peerClosed is set, so it is already on its way when the held read
  // runs.
  peer->Close();
  peerClosed.SetEvent();

  ASSERT_TRUE(handler_.WaitForEvent("SessionClosed 0"));
  EXPECT_EQ(handler_.Received(), data);
  EXPECT_EQ(socket->BytesReceived(), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(socket->State(), TSocketState::Closed);
  // After the close the handle is invalid and Send refuses again.
  EXPECT_EQ(socket->HSocket(), kInvalidSocket);
  EXPECT_EQ(socket->Send("x", 1), -1);
  socket.reset();
  auto events = handler_.Events();
  EXPECT_EQ(std::vector<std::string>(events.begin() + 4, events.end()),
            (std::vector<std::string>{"Connected>Closed", "SessionClosed 0"}));
}

TEST_F(WSocketTest, CloseWithSilentPeerClosesOnce) {
  std::unique_ptr<TLoopbackPeer> peer;
  auto socket = ConnectAndAccept(peer);
  socket->Close();
  ASSERT_TRUE(handler_.WaitForEvent("SessionClosed 0"));
  EXPECT_EQ(socket->State(), TSocketState::Closed);
  EXPECT_TRUE(peer->WaitForEnd());
  // A second Close on a closed socket adds nothing; the total stays at six events.
  socket->Close();  // nothing more to do
  socket.reset();
  EXPECT_EQ(handler_.Count("SessionClosed 0"), 1);
  EXPECT_EQ(handler_.Count("Connected>Closed"), 1);
  EXPECT_EQ(handler_.Events().size(), 6u);
}

TEST_F(WSocketTest, CloseWhileConnectingToUnacceptedPeer) {
  // Nobody accepts: the kernel completes the connect, the host stays silent.
  auto socket = MakeSocket(listener_.Port());
  socket->Connect();
  socket->Close();
  ASSERT_TRUE(handler_.WaitForEvent("SessionClosed 0"));
  EXPECT_EQ(socket->State(), TSocketState::Closed);
  socket.reset();
  EXPECT_EQ(handler_.Count("SessionClosed 0"), 1);
  EXPECT_FALSE(handler_.Overlapped());
}

// The event thread reports nothing while Connect is still announcing Connecting, so a check made
// from that announcement sees a connect the network has completed but nobody has reported yet
// (a busy machine's slow event thread), and one that was refused.
TEST_F(WSocketTest, ConnectionEstablishedSeesTheNetworkBeforeTheEventThreadReportsIt) {
  std::unique_ptr<TLoopbackPeer> peer;
  bool establishedUnreported = false;
  // Accepting inside the Connecting announcement means the peer exists before Connect returns,
  // which the ASSERT after Connect relies on.
  handler_.OnState = [&](TWSocket& socket, TSocketState state) {
    if (state != TSocketState::Connecting) return;
    peer = listener_.Accept();
    establishedUnreported =
        socket.State() == TSocketState::Connecting && socket.ConnectionEstablished();
  };
  auto socket = MakeSocket(listener_.Port());
  EXPECT_FALSE(socket->ConnectionEstablished());
  socket->Connect();
  ASSERT_NE(peer, nullptr);
  EXPECT_TRUE(establishedUnreported);
  ASSERT_TRUE(handler_.WaitForEvent("SessionConnected 0"));
  EXPECT_TRUE(socket->ConnectionEstablished());
  socket->Close();
  EXPECT_FALSE(socket->ConnectionEstablished());

  // The port is saved before the listener closes, so the second socket dials a port that now
  // refuses.
  const std::uint16_t port = listener_.Port();
  listener_.Close();
  TRecordingHandler refusedHandler;
  // Starts true, so the check fails unless the Connecting announcement actually ran and reported
  // false.
  bool refusedEstablished = true;
  refusedHandler.OnState = [&](TWSocket& refused, TSocketState state) {
    if (state == TSocketState::Connecting) refusedEstablished = refused.ConnectionEstablished();
  };
  TWSocket refused(refusedHandler, true);
  refused.SetAddr("127.0.0.1");
  refused.SetPort(std::to_string(port));
  refused.Connect();
  EXPECT_FALSE(refusedEstablished);
  ASSERT_TRUE(refusedHandler.WaitForEvent("Connecting>Closed"));
  EXPECT_FALSE(refused.ConnectionEstablished());
}

// Setup breaks one setting after valid defaults are in place; Traces holds substrings that must
// all appear in the traceback.
struct TRefusalCase {
  const char* Name;
  std::function<void(TWSocket&, std::uint16_t)> Setup;
  std::vector<const char*> Traces;
};

// Each case resets the trace ring, so an earlier case's lines cannot satisfy a later search.
// Port() is 16-bit, so port + 65536 is promoted to int and always lands between 65536 and 131071.
// For example, 40000 gives 105536.
TEST_F(WSocketTest, RefusalsAreTracedAndConnectNothing) {
  const std::vector<TRefusalCase> cases = {
      {"unknown service",
       [](TWSocket& s, std::uint16_t) { s.SetPort("no-such-service-name"); },
       {"SetPort: Cannot convert port", "Exception: Connect: No Port Specified"}},
      {"port above 65535",
       [](TWSocket& s, std::uint16_t port) { s.SetPort(std::to_string(port + 65536)); },
       {"SetPort: Cannot convert port", "Exception: Connect: No Port Specified"}},
      {"unresolvable host",
       [](TWSocket& s, std::uint16_t) { s.SetAddr("no.such.host.invalid"); },
       {"Exception: SetAddr: Cannot convert host address",
        "Exception: Connect: No IP Address Specified"}},
      {"unknown protocol",
       [](TWSocket& s, std::uint16_t) { s.SetProto("no-such-protocol"); },
       {"Exception: Connect: No Protocol Specified"}},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.Name);
    ResetTraceState();
    InitTraceRing(kTraceRingSize);
    TRecordingHandler handler;
    TWSocket socket(handler, true);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(listener_.Port()));
    refusal.Setup(socket, listener_.Port());
    socket.Connect();
    EXPECT_EQ(socket.State(), TSocketState::Closed);
    EXPECT_EQ(socket.HSocket(), kInvalidSocket);
    EXPECT_TRUE(handler.Events().empty());
    const std::string trace = FormatTraceback();
    for (const char* text : refusal.Traces)
      EXPECT_NE(trace.find(text), std::string::npos) << text << "\n" << trace;
  }
  // Nothing waiting at the listener shows that no case reached the network.
  EXPECT_EQ(listener_.Accept(0ms), nullptr);
}

TEST_F(WSocketTest, SecondConnectIsRefused) {
  std::unique_ptr<TLoopbackPeer> peer;
  auto socket = ConnectAndAccept(peer);
  // The handle is saved so the test can show that the refused second Connect leaves it and the
  // state untouched and adds no events.
  const int fd = socket->HSocket();
  socket->Connect();
  EXPECT_NE(FormatTraceback().find("Exception: Connect: Socket already in use"), std::string::npos);
  EXPECT_EQ(socket->State(), TSocketState::Connected);
  EXPECT_EQ(socket->HSocket(), fd);
  EXPECT_EQ(handler_.Events(), kConnectEvents);
  EXPECT_EQ(listener_.Accept(0ms), nullptr);
}

TEST_F(WSocketTest, RefusedConnectEndsClosedWithoutSession) {
  const std::uint16_t port = listener_.Port();
  listener_.Close();
  auto socket = MakeSocket(port);
  socket->Connect();
  ASSERT_TRUE(handler_.WaitForEvent("Connecting>Closed"));
  socket.reset();  // joins the event thread: nothing further can arrive
  EXPECT_EQ(handler_.Events(),
            (std::vector<std::string>{"Closed>Opened", "Opened>Connecting", "Connecting>Closed"}));
  EXPECT_NE(FormatTraceback().find("FD_CONNECT: Connection refused"), std::string::npos);
}

TEST_F(WSocketTest, SocketOptionsFollowTheKeepAliveChoice) {
  for (const bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive ? "keep-alive" : "internet user");
    std::unique_ptr<TLoopbackPeer> peer;
    // handler is declared before socket, so the socket is destroyed first while its handler still
    // exists.
    TRecordingHandler handler;
    TWSocket socket(handler, keepAlive);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(listener_.Port()));
    socket.Connect();
    ASSERT_TRUE(handler.WaitForEvent("SessionConnected 0"));
    const int fd = socket.HSocket();
    // on starts as the opposite of the expected keep-alive value, so a GetSocketOption that never
    // writes it fails the check. NoDelay is expected on and Linger off in both modes.
    bool on = !keepAlive;
    ASSERT_EQ(GetSocketOption(fd, TSocketOption::KeepAlive, on), 0);
    EXPECT_EQ(on, keepAlive);
    ASSERT_EQ(GetSocketOption(fd, TSocketOption::NoDelay, on), 0);
    EXPECT_TRUE(on);
    ASSERT_EQ(GetSocketOption(fd, TSocketOption::Linger, on), 0);
    EXPECT_FALSE(on);
    // Accepting takes the connection off the listener's backlog before the next round connects.
    peer = listener_.Accept();
  }
}

TEST_F(WSocketTest, StopSocketThreadClosesAndReportsOnce) {
  std::unique_ptr<TLoopbackPeer> peer;
  auto socket = ConnectAndAccept(peer);
  socket->StopSocketThread();
  ASSERT_TRUE(handler_.WaitForEvent("ThreadStopped"));
  EXPECT_EQ(socket->State(), TSocketState::Closed);
  socket.reset();
  auto events = handler_.Events();
  // After a stop the order is the close, the session's end, then the thread's own report.
  EXPECT_EQ(std::vector<std::string>(events.begin() + 4, events.end()),
            (std::vector<std::string>{"Connected>Closed", "SessionClosed 0", "ThreadStopped"}));
  EXPECT_TRUE(peer->WaitForEnd());
}

// The trace-file lines written while a read is applied are held and written together before
// the thread waits again: with no time-out on the wait and nothing more to read, they reach the
// file while the thread waits.
TEST_F(WSocketTest, TraceLinesOfAReadReachTheFileBeforeTheThreadWaitsAgain) {
  TTempDir dir;
  OpenTraceFile();
  // Re-reads the whole file on each call and only counts a line with its "\r\n" ending, so a
  // partly written line does not match.
  const auto lineAt = [](const std::string& line) {
    return ReadFileText(TraceFileName()).find(line + "\r\n");
  };
  handler_.OnData = [&](TWSocket& socket) {
    char buffer[64];
    const int got = socket.Receive(buffer, sizeof buffer);
    if (got <= 0) return;
    const std::string text(buffer, static_cast<std::size_t>(got));
    WriteTraceLine("applied " + text);
    WriteTraceLine("then " + text);
    // Checks at once, still inside the read, whether the first line has reached the file, and
    // records "held" or "written".
    handler_.Note((lineAt("applied " + text) == std::string::npos ? "held " : "written ") + text);
  };
  auto socket = MakeSocket(listener_.Port());
  // -1 removes the time-out from the event thread's wait.
  socket->SetEventWaitMs(-1);
  socket->Connect();
  auto peer = listener_.Accept();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(handler_.WaitForEvent("SessionConnected 0"));
  EXPECT_EQ(peer->Read(5), "hello");
  for (const std::string text : {"one", "two"}) {
    ASSERT_TRUE(peer->Write(text));
    EXPECT_TRUE(handler_.WaitForEvent("held " + text));
    // The lines must appear later, in the order they were written, while the thread waits with
    // nothing to read.
    EXPECT_TRUE(Eventually([&] {
      const auto applied = lineAt("applied " + text);
      const auto then = lineAt("then " + text);
      return applied != std::string::npos && then != std::string::npos && applied < then;
    }));
  }
  EXPECT_EQ(handler_.Count("written one") + handler_.Count("written two"), 0);
}

// With no time-out on its wait, only the wake signal can end the event thread's poll: a stop,
// a close and the destructor each end an idle connection's wait at once, not after a poll.
TEST_F(WSocketTest, RequestsWakeAnIdleWaitThatHasNoTimeOut) {
  enum class TRequest { Stop, Close, Destroy };
  for (const TRequest request : {TRequest::Stop, TRequest::Close, TRequest::Destroy}) {
    SCOPED_TRACE(static_cast<int>(request));
    // A fresh watchdog per round; it is declared before the socket, so it is still armed while the
    // socket's destructor runs.
    TWatchdog watchdog(30s);
    TRecordingHandler handler;
    auto socket = std::make_unique<TWSocket>(handler, true);
    socket->SetAddr("127.0.0.1");
    socket->SetPort(std::to_string(listener_.Port()));
    socket->SetEventWaitMs(-1);
    socket->Connect();
    auto peer = listener_.Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(handler.WaitForEvent("SessionConnected 0"));
    EXPECT_EQ(peer->Read(5), "hello");
    if (request == TRequest::Stop) {
      socket->StopSocketThread();
      EXPECT_TRUE(handler.WaitForEvent("ThreadStopped"));
    } else if (request == TRequest::Close) {
      socket->Close();
      EXPECT_TRUE(handler.WaitForEvent("SessionClosed 0"));
    }
    socket.reset();
    // Whichever request ended the connection, the session's end is reported exactly once.
    EXPECT_EQ(handler.Count("SessionClosed 0"), 1);
    EXPECT_TRUE(peer->WaitForEnd());
  }
}

// Inside the data handler, on the event thread: a close or a send that fails hard must not wait
// for the thread it runs on.
TEST_F(WSocketTest, CloseOrHardSendErrorInsideDataHandlerDoesNotHang) {
  enum class TAction { Close, SendAfterReset, Stop };
  for (const TAction action : {TAction::Close, TAction::SendAfterReset, TAction::Stop}) {
    SCOPED_TRACE(static_cast<int>(action));
    TWatchdog watchdog(30s);
    TRecordingHandler handler;
    // Held until the test has seen the reset, so the Send runs only on a connection the peer has
    // already reset.
    TEvent peerReset{true};
    // Starts at 99 so the check against 0 fails if the Send never ran.
    std::atomic<int> sendResult{99};
    handler.OnData = [&](TWSocket& socket) {
      handler.Note("Data");
      if (action == TAction::Close) {
        socket.Close();
      } else if (action == TAction::Stop) {
        socket.StopSocketThread();
      } else {
        EXPECT_TRUE(peerReset.WaitFor(kWait));
        sendResult = socket.Send("after reset", 11);
      }
    };
    // The watchdog is declared before this socket and is destroyed after it, so a hang in the
    // socket's destructor also trips it.
    TWSocket socket(handler, true);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(listener_.Port()));
    socket.Connect();
    auto peer = listener_.Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(handler.WaitForEvent("SessionConnected 0"));
    ASSERT_TRUE(peer->Write("x"));
    if (action == TAction::SendAfterReset) {
      ASSERT_TRUE(handler.WaitForEvent("Data"));
      peer->Close(true);
      // The reset has arrived once the client socket reports it.
      pollfd entry{socket.HSocket(), 0, 0};
      EXPECT_EQ(::poll(&entry, 1, 10000), 1);
      peerReset.SetEvent();
    }
    ASSERT_TRUE(handler.WaitForEvent("SessionClosed 0"));
    EXPECT_EQ(socket.State(), TSocketState::Closed);
    if (action == TAction::SendAfterReset) {
      // A Send on the reset connection returns 0 here instead of -1 or a byte count.
      EXPECT_EQ(sendResult.load(), 0);
    }
    if (action == TAction::Stop) {
      EXPECT_TRUE(handler.WaitForEvent("ThreadStopped"));
    }
    EXPECT_EQ(handler.Count("SessionClosed 0"), 1);
  }
}

// A read that fails (the peer reset the connection while the handler was reading) is an error
// of the socket: InvalidState, then Closed and the session's end, once each.
TEST_F(WSocketTest, FailedReadGoesToInvalidStateThenClosesOnce) {
  TEvent peerReset{true};
  handler_.OnData = [&](TWSocket& socket) {
    handler_.Note("Data");
    EXPECT_TRUE(peerReset.WaitFor(kWait));
    char buffer[64];
    // Drains until Receive returns zero or less, so the read that meets the reset is the one that
    // fails.
    while (socket.Receive(buffer, sizeof buffer) > 0) {
    }
  };
  std::unique_ptr<TLoopbackPeer> peer;
  auto socket = ConnectAndAccept(peer);
  ASSERT_TRUE(peer->Write("x"));
  ASSERT_TRUE(handler_.WaitForEvent("Data"));
  peer->Close(true);
  // The reset has arrived once the client socket reports it.
  pollfd entry{socket->HSocket(), 0, 0};
  EXPECT_EQ(::poll(&entry, 1, 10000), 1);
  peerReset.SetEvent();

  ASSERT_TRUE(handler_.WaitForEvent("SessionClosed 0"));
  EXPECT_EQ(socket->State(), TSocketState::Closed);
  // 10054 is the code the error table below maps to "Connection reset by peer".
  EXPECT_EQ(socket->LastError(), 10054);
  socket.reset();
  const auto events = handler_.Events();
  // Guards the begin() + 4 slice below against a log shorter than the connect sequence.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(events.begin() + 4, events.end()),
            (std::vector<std::string>{"Data", "Connected>InvalidState", "InvalidState>Closed",
                                      "SessionClosed 0"}));
  EXPECT_NE(FormatTraceback().find("FD_READ:Connection reset by peer"), std::string::npos);
}

// Listed codes map to fixed texts; unlisted codes, whether close to the listed ones or far below
// them, all give "Not a WinSock error".
TEST(WinSockErrors, TextsAndMappings) {
  const struct {
    int Code;
    const char* Text;
  } texts[] = {{0, "No Error"},
               {10004, "Interrupted system call"},
               {10035, "Operation would block"},
               {10054, "Connection reset by peer"},
               {10058, "Can't send after socket shutdown"},
               {10061, "Connection refused"},
               {10092, "WinSock DLL cannot support this application"},
               {11001, "Host not found"},
               {11004, "No Data"},
               {10001, "Not a WinSock error"},
               {10072, "Not a WinSock error"},
               {32, "Not a WinSock error"}};
  for (const auto& row : texts)
    EXPECT_STREQ(WinSockErrorText(row.Code), row.Text) << row.Code;

  const struct {
    int Errno;
    int Code;
  } errnos[] = {{0, 0},
                {ECONNREFUSED, 10061},
                {EAGAIN, 10035},
                {EINPROGRESS, 10036},
                {ECONNRESET, 10054},
                {EPIPE, 10058},
                {ETIMEDOUT, 10060},
                {EHOSTUNREACH, 10065}};
  // errno 0 maps to 0, so "no error" keeps its meaning across the mapping.
  for (const auto& row : errnos)
    EXPECT_EQ(WSAErrorFromErrno(row.Errno), row.Code) << row.Errno;

  // For EAI_SYSTEM the second argument is mapped as an errno: ECONNREFUSED gives 10061, the same
  // as the errno table above.
  EXPECT_EQ(WSAErrorFromGai(EAI_NONAME, 0), 11001);
  EXPECT_EQ(WSAErrorFromGai(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(WSAErrorFromGai(EAI_FAIL, 0), 11003);
  EXPECT_EQ(WSAErrorFromGai(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(WinSockNames, PortsAndProtocolsWithoutSystemTables) {
  int number = 0;
  // "tcp" resolves to protocol number 6, and ProtocolName maps 6 back to "tcp".
  EXPECT_EQ(LookupProtocol("tcp", number), 0);
  EXPECT_EQ(number, 6);
  EXPECT_EQ(ProtocolName(6), "tcp");
  std::uint32_t address = 0;
  // A dotted-quad address survives the round trip through ResolveIPv4 and IPv4Text unchanged.
  EXPECT_EQ(ResolveIPv4("10.1.2.3", address), 0);
  EXPECT_EQ(IPv4Text(address), "10.1.2.3");
  EXPECT_NE(ResolveIPv4("", address), 0);
}

}  // namespace
}  // namespace vorn
