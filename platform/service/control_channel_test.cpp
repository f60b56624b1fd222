// The control socket end to end: the dispatcher's server against the
// client that qxnet and the settings window use.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include "platform/service/control_client.h"
#include "platform/service/control_server.h"
#include "platform/service/scm_paths.h"
#include "platform/service/service_messages.h"
#include "platform/service/unix_socket.h"
#include "platform/system/sysroot.h"
#include "platform/system/test_sysroot.h"

namespace qx::svc {
namespace {

// Each test gets its own sysroot, a control folder and a pipe; the server watches the pipe's read
// end as its signal descriptor, and a write to the other end must reach the stop handler.
class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureScmDirectory();
    int fds[2];
    // Non-blocking, so the server's loop that drains the pipe ends once it is empty instead of
    // blocking the dispatcher.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    signal_read_ = sys::UniqueFd(fds[0]);
    signal_write_ = sys::UniqueFd(fds[1]);
  }

  // The control handler records every control and refuses only Continue, with "Not paused."; the
  // stop handler fulfils stop_signal_.
  std::unique_ptr<ControlServer> Serve(uid_t owner) {
    return std::make_unique<ControlServer>(
        SocketPath("Svc"), owner, signal_read_.get(),
        ControlServer::Handlers{[this](Control control) -> std::optional<std::string> {
                                  // The handlers run on the server's dispatcher thread, while
                                  // Received reads the same vector from the test thread.
                                  std::lock_guard lock(mutex_);
                                  received_.push_back(control);
                                  if (control == Control::Continue) return "Not paused.";
                                  return std::nullopt;
                                },
                                [this] { stop_signal_.set_value(); }});
  }

  std::vector<Control> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // The ServiceError text when the service or the client refuses, and "accepted" when SendControl
  // returns normally.
  std::string Refusal(Control control) {
    try {
      SendControl("Svc", control);
    } catch (const ServiceError& error) {
      return error.what();
    }
    return "accepted";
  }

  // The answer to a client that connects as uid, from a child process. The
  // socket is made reachable for it, so that only the server's check of its
  // credentials can refuse it.
  std::string RefusalAs(uid_t uid, Control control) {
    namespace fs = std::filesystem;
    // Others get search on the root and the socket's folder and read and write on the socket, so
    // file permissions cannot be what refuses the child.
    fs::permissions(sys::SystemRoot(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(SocketPath("Svc").parent_path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(SocketPath("Svc"), fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      // Groups, then the gid, then the uid: once the uid is dropped the gid can no longer be
      // changed. On any failure the child writes nothing and the answer is empty.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) _exit(1);
      const std::string answer = Refusal(control);
      _exit(::write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[256];
    // Reads until end of input, which comes once the child has exited and its write end is closed.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
  }

  sys::TestSysroot root_;
  sys::UniqueFd signal_read_, signal_write_;
  std::mutex mutex_;
  std::vector<Control> received_;
  std::promise<void> stop_signal_;
};

TEST_F(ControlChannelTest, DeliversControlsAndTheServicesRefusals) {
  // Each SendControl waits for the answer, so the handler has seen the controls in the order they
  // were sent.
  const auto server = Serve(::geteuid());
  SendControl("Svc", Control::Pause);
  SendControl("Svc", Control::Stop);
  EXPECT_EQ(Refusal(Control::Continue), "Not paused.");
  EXPECT_EQ(Received(), (std::vector<Control>{Control::Pause, Control::Stop, Control::Continue}));
}

TEST_F(ControlChannelTest, RefusesOtherUsersAndUnknownRequests) {
  // As root the owner is 12345: root itself is accepted, while uid 65534 is neither owner nor root
  // and is refused.
  if (::geteuid() == 0) {
    // Root manages a service that runs as its own user; a third user may not.
    const auto server = Serve(12345);
    EXPECT_EQ(Refusal(Control::Pause), "accepted");
    EXPECT_EQ(RefusalAs(65534, Control::Stop), msg::kAccessDenied);
    // A refused client never reaches the handler, so only Pause was recorded.
    EXPECT_EQ(Received(), std::vector<Control>{Control::Pause});
    std::lock_guard lock(mutex_);
    // Cleared so that the final check sees only what the unknown request leaves behind.
    received_.clear();
  } else {
    // Not root: the owner is another uid, and this caller is neither it nor root.
    const auto server = Serve(::geteuid() + 1);
    EXPECT_EQ(Refusal(Control::Stop), msg::kAccessDenied);
  }
  // The server of either branch was destroyed at the end of its scope, which removed its socket,
  // so this one can listen at the same path.
  const auto server = Serve(::geteuid());
  // A raw connection, so that a name ParseControl does not know can be sent at all.
  const sys::UniqueFd raw = ConnectUnix(SocketPath("Svc"));
  WriteLine(raw.get(), "reboot");
  EXPECT_EQ(ReadLine(raw.get(), 200), "ERROR Unknown control \"reboot\".");
  EXPECT_TRUE(Received().empty());
}

TEST_F(ControlChannelTest, PassesStopSignalsOn) {
  const auto server = Serve(::geteuid());
  // Makes the signal descriptor readable; the dispatcher drains it and calls stop_signal, which
  // fulfils the promise.
  ASSERT_EQ(::write(signal_write_.get(), "x", 1), 1);
  // The 20 seconds only bound the wait when the signal is lost.
  EXPECT_EQ(stop_signal_.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(ControlChannelTest, WithoutAServerTheServiceCannotTakeControls) {
  // With nothing listening, connecting fails with ENOENT or ECONNREFUSED, which the client turns
  // into kCannotAcceptControl.
  EXPECT_EQ(Refusal(Control::Stop), msg::kCannotAcceptControl);
  {
    const auto server = Serve(::geteuid());
    // Only the owner may read and write the socket.
    EXPECT_EQ(sys::ModeOf(SocketPath("Svc")), 0600u);
  }
  // The server's destructor removes the socket file.
  EXPECT_FALSE(std::filesystem::exists(SocketPath("Svc")));
}

TEST(ControlChannelLongPathTest, WorksBeyondTheSocketAddressLimit) {
  sys::TestSysroot root;
  const std::string deep = root.path().string() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  ::setenv("QX_SYSROOT", deep.c_str(), 1);
  // The path must exceed 108 bytes, the size of sun_path in sockaddr_un on Linux, while a full
  // exchange is still expected to work.
  ASSERT_GT(SocketPath("Svc").string().size(), 108u);
  EnsureScmDirectory();
  std::promise<Control> received;
  // A signal descriptor of -1 is ignored by poll, so this server never sees a stop signal.
  const ControlServer server(SocketPath("Svc"), ::geteuid(), -1,
                             {[&received](Control control) -> std::optional<std::string> {
                                received.set_value(control);
                                return std::nullopt;
                              },
                              [] {}});
  SendControl("Svc", Control::Shutdown);
  // Blocks until the handler has run on the dispatcher thread.
  EXPECT_EQ(received.get_future().get(), Control::Shutdown);
}

}  // namespace
}  // namespace qx::svc
