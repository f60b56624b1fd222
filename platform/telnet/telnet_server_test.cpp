/*
 * Tests TelnetServer by driving it over real loopback sockets. The fixture wires the server's
 * events to a thread-safe Journal and to a scripted console, Execute, which prompts with "> ",
 * reads one line and reacts to a few keywords. Client objects connect, send raw bytes and read
 * until a marker or until the server closes, and every wait is bounded by kDeadline. Each test
 * then checks the exact byte stream the client saw and the entries the server's threads journaled.
 * Start must run before any client connects, because it picks the port.
 */
#include "platform/telnet/telnet_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/unique_fd.h"

namespace qx::telnet {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Only an upper bound: a hang fails instead of blocking the run.
constexpr auto kDeadline = 20s;

// Any family other than AF_INET gets the IPv6 loopback; the port is stored in network byte order.
sockaddr_storage LoopbackAddress(int family, std::uint16_t port) {
  sockaddr_storage storage{};
  if (family == AF_INET) {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
  }
  return storage;
}

// The length bind and connect need, since sockaddr_storage is larger than either address type.
socklen_t AddressSize(int family) { return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

// A socket of `family` bound to `port` on the wildcard address (listening
// when asked); empty when the bind fails.
sys::UniqueFd BoundSocket(int family, std::uint16_t port, bool listening) {
  // SO_REUSEADDR lets a port that was just freed be bound again. IPV6_V6ONLY keeps an IPv6 socket
  // from also taking the IPv4 port, so each family can be blocked on its own.
  sys::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // Only the family and port of the loopback address are kept; the address itself is then replaced
  // by the wildcard.
  sockaddr_storage address = LoopbackAddress(family, port);
  if (family == AF_INET) {
    reinterpret_cast<sockaddr_in&>(address).sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    reinterpret_cast<sockaddr_in6&>(address).sin6_addr = in6addr_any;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), AddressSize(family)) != 0) return {};
  if (listening && ::listen(fd.get(), 1) != 0) return {};
  return fd;
}

// Port 0 makes the kernel choose a free port, which getsockname reads back. The socket closes on
// return, so the port is only likely to stay free; this is why Start retries.
std::uint16_t EphemeralPort() {
  const sys::UniqueFd fd = BoundSocket(AF_INET, 0, false);
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (!fd.valid() || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port");
  }
  return ntohs(address.sin_port);
}

// True only when an IPv6 socket can be bound to ::1; the IPv6 cases are skipped otherwise.
bool MachineHasIpv6() {
  sys::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_storage address = LoopbackAddress(AF_INET6, 0);
  return fd.valid() && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), AddressSize(AF_INET6)) == 0;
}

// A blocking test client; every read gives up at the deadline.
class Client {
 public:
  // A failed connect throws with the errno text; DeactivationClosesSilentAndBlockedClients relies
  // on this throw to detect that nothing is listening. TCP_NODELAY sends small writes at once.
  Client(std::uint16_t port, int family = AF_INET) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_storage address = LoopbackAddress(family, port);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), AddressSize(family)) != 0) {
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    const int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  // False when the server has closed the connection.
  bool Send(std::string_view bytes) {
    // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of SIGPIPE.
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything received up to and including `marker`.
  std::string ReadUntil(std::string_view marker) {
    const auto deadline = Clock::now() + kDeadline;
    for (;;) {
      // Bytes after the marker stay buffered for the next read. For example, with "abc> x"
      // received and marker "> ", the call returns "abc> " and keeps "x".
      if (const auto at = received_.find(marker); at != std::string::npos) {
        std::string text = received_.substr(0, at + marker.size());
        received_.erase(0, at + marker.size());
        return text;
      }
      if (!Receive(deadline)) throw std::runtime_error("closed before \"" + std::string(marker) + "\": " + received_);
    }
  }

  // Everything received until the server closes the connection.
  std::string ReadToEnd() {
    const auto deadline = Clock::now() + kDeadline;
    while (Receive(deadline)) {
    }
    return std::exchange(received_, {});
  }

  void Close() { fd_.Reset(); }

 private:
  bool Receive(Clock::time_point deadline) {
    // The time left is recomputed on every call, so the deadline bounds the whole read, not each
    // single poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd polled{fd_.get(), POLLIN, 0};
    // A poll timeout (0) and a poll error (-1) both throw, so a silent server fails the test
    // instead of hanging it.
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) != 1) {
      throw std::runtime_error("nothing from the server in time; so far: " + received_);
    }
    char buffer[65536];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    // A recv of 0 is an orderly close; an error ends the read the same way.
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  sys::UniqueFd fd_;
  std::string received_;
};

// What the server's events saw, in order, across threads.
class Journal {
 public:
  // notify_all wakes every WaitFor, and each one rechecks for its own entry.
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }

  void WaitFor(const std::string& entry) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before any wait, so an entry added before WaitFor
    // began is found at once.
    const bool seen = changed_.wait_for(lock, kDeadline, [&] {
      return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
    });
    if (!seen) throw std::runtime_error("the server never got to \"" + entry + "\"");
  }

  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // Matches by prefix: "exception" counts "exception:console failed" but not "listen
  // exception:...".
  std::size_t Count(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    return std::count_if(entries_.begin(), entries_.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// A console like the service's: each execute prompts, reads a line and
// journals it; a few lines ask for special behaviour.
class TelnetServerTest : public ::testing::Test {
 protected:
  // Authentication and execution go to the methods below. Connection errors, listener errors and
  // refused logins are only journaled, under the prefixes "exception:", "listen exception:" and
  // "refused:". The 10 ms pause keeps refusal tests fast; tests that time the pause set their own
  // value before Start.
  void SetUp() override {
    server_ = std::make_unique<TelnetServer>(ServerEvents{
        [this](Connection& c, const std::string& u, const std::string& p) { return Authenticate(c, u, p); },
        [this](Connection& c) { Execute(c); },
        [this](Connection&, const std::exception& e) { journal_.Add(std::string("exception:") + e.what()); },
        [this](const std::exception& e) { journal_.Add(std::string("listen exception:") + e.what()); },
        [this](Connection& c, const std::string& u) { journal_.Add("refused:" + u + " from " + c.PeerAddress()); }});
    server_->LoginMessage = "Test Console";
    server_->FailedLoginPause = 10ms;
  }

  // Up to 20 tries. Each runtime_error from SetActive(true) is taken to mean the port was busy,
  // and a fresh port is picked.
  void Start() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = EphemeralPort();
      server_->SetPort(port_);
      try {
        server_->SetActive(true);
        return;
      } catch (const std::runtime_error&) {
        // Taken by someone else meanwhile (another family, another test run).
      }
    }
    throw std::runtime_error("could not find a free port");
  }

  // User name and password go out in one send, so the server must split them from buffered input.
  // The method returns once "> " arrives, that is, once Execute has begun.
  std::unique_ptr<Client> LogIn(int family = AF_INET) {
    auto client = std::make_unique<Client>(port_, family);
    client->ReadUntil("Username: ");
    client->Send("operator\r\nsecret\r\n");
    client->ReadUntil("> ");
    return client;
  }

  // Every attempt is journaled, the failed ones included, before it is checked.
  bool Authenticate(Connection& connection, const std::string& username, const std::string& password) {
    journal_.Add("auth:" + username + "/" + password);
    if (username != "operator" || password != "secret") return false;
    connection.WriteLn("Welcome, " + username);
    return true;
  }

  // One call handles one line; the server calls it again for each line. ConnectionClosed is
  // journaled, then either swallowed or rethrown according to console_catches_close_.
  void Execute(Connection& connection) {
    journal_.Add("execute");
    connection.Write("> ");
    std::string line;
    try {
      line = connection.ReadLn();
    } catch (const ConnectionClosed& closed) {
      journal_.Add(std::string("closed:") + closed.what());
      if (console_catches_close_) return;
      throw;
    }
    journal_.Add("line:" + line);
    // "fail" exercises the exception event, "flood" a writer blocked on a full socket, and "stop"
    // a deactivation made from a connection thread.
    if (line == "fail") throw std::runtime_error("console failed");
    if (line == "flood") Flood(connection);
    if (line == "stop") {
      server_->SetActive(false);
      // Records whether Active already reads false when SetActive(false) returns inside Execute.
      journal_.Add(server_->Active() ? "stopped, still active" : "stopped");
    }
  }

  void Flood(Connection& connection) {
    journal_.Add("flooding");
    try {
      // Writes until the client's buffers fill and the write blocks. The loop ends only when the
      // server closes the connection and the write throws ConnectionClosed.
      for (;;) connection.WriteLn(std::string(1024, 'x'));
    } catch (const ConnectionClosed& closed) {
      journal_.Add(std::string("flood ended:") + closed.what());
    }
  }

  // Searches from the newest entry. substr(5) strips the five characters of "line:"; "(none)"
  // means no line was journaled.
  std::string LastLine() {
    const auto entries = journal_.Entries();
    const auto line = std::find_if(entries.rbegin(), entries.rend(), [](const std::string& e) { return e.starts_with("line:"); });
    return line == entries.rend() ? "(none)" : line->substr(5);
  }

  Journal journal_;
  // Chosen per case by ClientClosingTest; the other tests keep the default, swallowing the close
  // as the service's console does.
  bool console_catches_close_ = true;
  std::uint16_t port_ = 0;
  std::unique_ptr<TelnetServer> server_;  // last, so it stops before the rest goes
};

// The server echoes the user name, shows the password as one "*" per character ("secret" gives
// six) and journals nothing before authentication.
TEST_F(TelnetServerTest, LoginDialogueIsExact) {
  Start();
  Client client(port_);
  EXPECT_EQ(client.ReadUntil("Username: "), "Test Console\r\n\r\nUsername: ");
  client.Send("operator\r\n");
  EXPECT_EQ(client.ReadUntil("Password: "), "operator\r\nPassword: ");
  client.Send("secret\r\n");
  EXPECT_EQ(client.ReadUntil("> "), "******\r\n\r\nWelcome, operator\r\n> ");
  EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"auth:operator/secret", "execute"}));
}

// All six lines are sent at once. The server answers each one in turn, then closes after the third
// refusal without ever calling Execute.
TEST_F(TelnetServerTest, ThreeRefusalsEndTheConnection) {
  Start();
  Client client(port_);
  client.Send("intruder\r\nguess\r\nintruder\r\nguess\r\nintruder\r\nguess\r\n");
  std::string expected = "Test Console\r\n\r\n";
  for (int i = 0; i < 3; ++i) expected += "Username: intruder\r\nPassword: *****\r\n\r\nInvalid Login.\r\n";
  expected += "Allowed login attempts exceeded, good bye.\r\n";
  EXPECT_EQ(client.ReadToEnd(), expected);
  EXPECT_EQ(journal_.Count("auth:intruder/guess"), 3u);
  // The peer address arrives in numeric form.
  EXPECT_EQ(journal_.Count("refused:intruder from 127.0.0.1"), 3u);
  EXPECT_EQ(journal_.Count("execute"), 0u);
  EXPECT_EQ(journal_.Count("exception"), 0u);
}

// Runs once per family, and once for IPv6 only when the machine has it.
TEST_F(TelnetServerTest, ARefusedLoginIsReportedAndAnsweredAfterThePause) {
  server_->FailedLoginPause = 400ms;
  Start();
  for (const int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !MachineHasIpv6()) continue;
    Client client(port_, family);
    client.ReadUntil("Username: ");
    const auto sent = Clock::now();
    client.Send("intruder\r\nguess\r\n");
    EXPECT_EQ(client.ReadUntil("Invalid Login.\r\n"), "intruder\r\nPassword: *****\r\n\r\nInvalid Login.\r\n");
    EXPECT_GE(Clock::now() - sent, 400ms);  // a lower bound only, which no slow machine breaks
    journal_.WaitFor(std::string("refused:intruder from ") + (family == AF_INET ? "127.0.0.1" : "::1"));
  }
}

// A 60 s pause is under way when SetActive(false) is called; the 30 s bound shows deactivation cut
// it short.
TEST_F(TelnetServerTest, DeactivationDoesNotWaitForAPause) {
  server_->FailedLoginPause = 60s;
  Start();
  Client client(port_);
  client.ReadUntil("Username: ");
  client.Send("intruder\r\nguess\r\n");
  journal_.WaitFor("refused:intruder from 127.0.0.1");
  const auto stopping = Clock::now();
  server_->SetActive(false);
  EXPECT_LT(Clock::now() - stopping, 30s);
  // The client gets the dialogue up to the pause and then the close, never "Invalid Login.".
  EXPECT_EQ(client.ReadToEnd(), "intruder\r\nPassword: *****\r\n\r\n");
}

// Both CRLF and a bare LF end a line.
TEST_F(TelnetServerTest, ExecuteIsCalledForEveryLine) {
  Start();
  auto client = LogIn();
  client->Send("one\r\ntwo\nthree\r\n");
  journal_.WaitFor("line:three");
  client->ReadUntil("three\r\n> ");
  const auto entries = journal_.Entries();
  // The first entry, the auth one, is skipped; each line is followed by a new execute.
  EXPECT_EQ(std::vector<std::string>(entries.begin() + 1, entries.end()),
            (std::vector<std::string>{"execute", "line:one", "execute", "line:two", "execute", "line:three", "execute"}));
}

// Backspace and DEL erase one character, echoed as "\b \b"; tab pads with spaces to the next
// multiple of 8 (after "a", 7 spaces; after 8 characters, 8); bare CR, ESC and NUL are dropped;
// each byte from 0x80 up becomes "?".
TEST_F(TelnetServerTest, LinesAreEditedAsTyped) {
  struct Case {
    std::string typed, line, echo;
  };
  const std::vector<Case> cases = {
      {"plain\r\n", "plain", "plain\r\n"},
      {"ab\bc\n", "ac", "ab\b \bc\r\n"},
      {"ab\x7f\x7f\x7f" "c\n", "c", "ab\b \b\b \bc\r\n"},  // the third has nothing to remove
      {"a\tb\n", "a       b", "a       b\r\n"},
      {"12345678\tx\n", "12345678        x", "12345678        x\r\n"},
      {std::string("a\rb\x1b[A\0c\n", 9), "ab[Ac", "ab[Ac\r\n"},
      {"caf\xc3\xa9 \x80\xff\xff\n", "caf?? ??", "caf?? ??\r\n"},  // one "?" per byte; IAC IAC is a 255
      {"\n", "", "\r\n"},
  };
  Start();
  auto client = LogIn();
  for (const Case& c : cases) {
    client->Send(c.typed);
    EXPECT_EQ(client->ReadUntil("> "), c.echo + "> ") << "typed " << testing::PrintToString(c.typed);
    EXPECT_EQ(LastLine(), c.line) << "typed " << testing::PrintToString(c.typed);
  }
}

// The client's option requests come first and get refusals, which are sent after the banner and
// before the echoed name. A command placed inside the name and a subnegotiation after it are kept
// out of the text.
TEST_F(TelnetServerTest, OptionsAreRefusedAndCommandsKeptOutOfTheText) {
  Start();
  Client client(port_);
  // As real clients do: negotiation before the user name.
  client.Send("\xff\xfd\x01\xff\xfb\x03" "oper\xff\xf1" "ator\xff\xfa\x18\x01\xff\xf0\r\n");
  EXPECT_EQ(client.ReadUntil("Username: "), "Test Console\r\n\r\nUsername: ");
  EXPECT_EQ(client.ReadUntil("Password: "), "\xff\xfc\x01\xff\xfe\x03" "operator\r\nPassword: ");
  client.Send("secret\r\n\xff\xfe\x01\xff\xfc\x03x\xff\xffy\r\n");
  // The doubled escape byte between x and y reaches the line as one byte and is shown as "?".
  EXPECT_EQ(client.ReadUntil("x?y\r\n> "), "******\r\n\r\nWelcome, operator\r\n> x?y\r\n> ");
  EXPECT_EQ(LastLine(), "x?y");
}

// One client sends 512 KiB without a line end, another is served meanwhile, and then the flood is
// completed. A third client sends 64 KiB of random bytes, made repeatable by the fixed seed, and
// drops the connection. The first clients and a late one must still be answered, and no exception
// may be journaled.
TEST_F(TelnetServerTest, FloodsAndGarbageStallNobodyElse) {
  Start();
  auto flooding = LogIn();
  const std::string half(512 * 1024, 'a');
  ASSERT_TRUE(flooding->Send(half));

  auto other = LogIn();
  other->Send("hello\r\n");
  journal_.WaitFor("line:hello");

  ASSERT_TRUE(flooding->Send(half + "\r\n"));
  // The 1 MiB line is cut to Connection::kMaxLine characters; the rest up to the line end is
  // dropped.
  EXPECT_EQ(flooding->ReadUntil("> "), std::string(Connection::kMaxLine, 'a') + "\r\n> ");
  EXPECT_EQ(LastLine(), std::string(Connection::kMaxLine, 'a'));

  std::mt19937 random(7);
  std::string garbage(64 * 1024, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  auto garbling = LogIn();
  garbling->Send(garbage);
  garbling->Close();

  other->Send("still here\r\n");
  journal_.WaitFor("line:still here");
  auto late = LogIn();
  late->Send("late\r\n");
  journal_.WaitFor("line:late");
  EXPECT_EQ(journal_.Count("exception"), 0u);
}

// Whether the console catches ConnectionClosed itself (as the service's
// does) or lets it escape, the connection ends quietly after that call.
class ClientClosingTest : public TelnetServerTest, public testing::WithParamInterface<bool> {};

// The first execute reads "one" and the second sees the close, so two executes and one "closed:"
// entry are expected. A client that leaves during login adds neither.
TEST_P(ClientClosingTest, ReachesTheConsoleAsConnectionClosed) {
  console_catches_close_ = GetParam();
  Start();
  auto client = LogIn();
  client->Send("one\r\n");
  client->ReadUntil("> ");
  client->Close();
  // A peer closing while ReadLn waits reaches the console as ConnectionClosed carrying this
  // message.
  journal_.WaitFor("closed:Connection Closed Gracefully.");

  Client leaving_during_login(port_);
  leaving_during_login.ReadUntil("Username: ");
  leaving_during_login.Close();

  server_->SetActive(false);  // waits for both connection threads
  EXPECT_EQ(journal_.Count("execute"), 2u);
  EXPECT_EQ(journal_.Count("closed:"), 1u);
  EXPECT_EQ(journal_.Count("exception"), 0u);
}

INSTANTIATE_TEST_SUITE_P(ConsoleCatches, ClientClosingTest, testing::Bool());

// The console's runtime_error goes to the exception event. The connection closes right after the
// echo, and Execute is not called again.
TEST_F(TelnetServerTest, UncaughtErrorsGoToTheExceptionEventAndClose) {
  Start();
  auto client = LogIn();
  client->Send("fail\r\n");
  EXPECT_EQ(client->ReadToEnd(), "fail\r\n");
  journal_.WaitFor("exception:console failed");
  EXPECT_EQ(journal_.Count("execute"), 1u);  // no call after the error
}

// A listening socket of one family blocks the port, so activation must fail with the bind message.
// The test then binds the other family's socket on that port to show the failed activation left no
// listener there.
TEST_F(TelnetServerTest, PortInUseRefusesActivationAndLeavesNothingOpen) {
  const bool ipv6 = MachineHasIpv6();
  for (const int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !ipv6) continue;
    SCOPED_TRACE(family == AF_INET ? "IPv4 taken" : "IPv6 taken");
    const std::uint16_t port = EphemeralPort();
    sys::UniqueFd blocker = BoundSocket(family, port, true);
    ASSERT_TRUE(blocker.valid());
    server_->SetPort(port);
    try {
      server_->SetActive(true);
      ADD_FAILURE() << "activated on a port in use";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), ("Could not bind socket on port " + std::to_string(port) + ": Address already in use").c_str());
    }
    EXPECT_FALSE(server_->Active());
    if (ipv6) {
      const int other = family == AF_INET ? AF_INET6 : AF_INET;
      EXPECT_TRUE(BoundSocket(other, port, true).valid()) << "the other family was left open";
    }
    blocker.Reset();
    // Activation succeeds once the blocker is gone, and a client gets the banner.
    server_->SetActive(true);  // the port is free again
    EXPECT_TRUE(server_->Active());
    EXPECT_EQ(Client(port).ReadUntil("Username: "), "Test Console\r\n\r\nUsername: ");
    server_->SetActive(false);
  }
}

// Whether a client reaches the port at the numeric address.
bool Reaches(const std::string& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    size = sizeof v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    size = sizeof v6;
  } else {
    throw std::invalid_argument(address);
  }
  sys::UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), size) == 0;
}

// Loopback unless told otherwise; 127.0.0.2 is a loopback address too, but
// only a server on every address answers there.
TEST_F(TelnetServerTest, ListensOnLoopbackUnlessGivenAnAddress) {
  const bool ipv6 = MachineHasIpv6();
  struct Case {
    std::string address;
    std::vector<std::string> reached, not_reached;
  };
  std::vector<Case> cases = {
      {"", {"127.0.0.1"}, {"127.0.0.2"}},
      {"0.0.0.0", {"127.0.0.1", "127.0.0.2"}, {}},
      {"127.0.0.2", {"127.0.0.2"}, {"127.0.0.1"}},
  };
  if (ipv6) {
    cases[0].reached.push_back("::1");
    cases[1].not_reached.push_back("::1");
    cases.push_back({"::", {"127.0.0.2", "::1"}, {}});
    cases.push_back({"::1", {"::1"}, {"127.0.0.1"}});
  }
  for (const Case& c : cases) {
    server_->SetAddress(c.address);
    // Each case picks a new port and deactivates at its end.
    Start();
    for (const auto& address : c.reached) EXPECT_TRUE(Reaches(address, port_)) << c.address << ": " << address;
    for (const auto& address : c.not_reached) EXPECT_FALSE(Reaches(address, port_)) << c.address << ": " << address;
    server_->SetActive(false);
  }
}

// Names and addresses with stray spaces are rejected before any bind. The third address is
// numeric, but the expected message shows the bind failing because no local interface has it.
TEST_F(TelnetServerTest, AnAddressThatIsNoneOrNotHereRefusesActivation) {
  const std::uint16_t port = EphemeralPort();
  server_->SetPort(port);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"localhost", "\"localhost\" is no IPv4 or IPv6 address"},
      {"0.0.0.0 ", "\"0.0.0.0 \" is no IPv4 or IPv6 address"},
      {"192.0.2.1", "Could not bind socket on port " + std::to_string(port) + ": Cannot assign requested address"},
  };
  for (const auto& [address, message] : cases) {
    server_->SetAddress(address);
    try {
      server_->SetActive(true);
      ADD_FAILURE() << "activated on " << address;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_FALSE(server_->Active());
  }
}

TEST_F(TelnetServerTest, Ipv6LoopbackConnects) {
  if (!MachineHasIpv6()) GTEST_SKIP() << "no IPv6 on this machine";
  Start();
  auto client = LogIn(AF_INET6);
  client->Send("over ipv6\r\n");
  journal_.WaitFor("line:over ipv6");
}

// One client waits silently at "Username: " and another client's connection thread is blocked
// writing its flood; deactivation must end both.
TEST_F(TelnetServerTest, DeactivationClosesSilentAndBlockedClients) {
  Start();
  Client silent(port_);
  silent.ReadUntil("Username: ");
  auto unread = LogIn();
  unread->Send("flood\r\n");
  journal_.WaitFor("flooding");

  server_->SetActive(false);
  EXPECT_FALSE(server_->Active());
  EXPECT_EQ(silent.ReadToEnd(), "");
  EXPECT_EQ(journal_.Count("flood ended:Connection Closed Gracefully."), 1u);
  // The Client constructor throws because nothing is listening any more.
  EXPECT_THROW(Client{port_}, std::runtime_error);  // no longer listening
}

// SetActive(false) is called on a connection thread and returns there. The client then sees the
// close, and the same port can be activated again.
TEST_F(TelnetServerTest, StoppingFromInsideExecuteEndsCleanly) {
  Start();
  auto client = LogIn();
  client->Send("stop\r\n");
  journal_.WaitFor("stopped");
  EXPECT_FALSE(server_->Active());
  EXPECT_EQ(client->ReadToEnd(), "stop\r\n");

  // As the service does when it restarts itself: the same port again.
  server_->SetActive(true);
  auto again = LogIn();
  again->Send("back\r\n");
  journal_.WaitFor("line:back");
}

}  // namespace
}  // namespace qx::telnet
