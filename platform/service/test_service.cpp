// qxtestsvc: a service program for the black-box tests of the framework and
// qxnet. Each module event appends "<event> <pid>" to $QXTESTSVC_MARKERS/events;
// $QXTESTSVC_START makes the start "throw", "refuse", "hang" or
// "post-error" (queue main-thread work that fails); $QXTESTSVC_WAIT_HINT_MS
// sets the wait hint.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>

#include "platform/mainloop/mainloop.h"
#include "platform/service/service_app.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void Mark(const std::string& event) {
  const std::string folder = Env("QXTESTSVC_MARKERS");
  if (folder.empty()) return;
  const int fd = ::open((folder + "/events").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write the marker file in " + folder);
  const std::string line = event + " " + std::to_string(::getpid()) + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write the marker file in " + folder);
}

qx::svc::ServiceIdentity Identity() {
  const std::string hint = Env("QXTESTSVC_WAIT_HINT_MS");
  return {"QxTestService", "Qx Test Service", hint.empty() ? 5000u : static_cast<unsigned>(std::stoul(hint))};
}

class TestService : public qx::svc::Service {
 public:
  TestService() : Service(Identity()) {}

  void ServiceCreate() override { Mark("create"); }

  void ServiceStart(bool& started) override {
    Mark("start");
    const std::string how = Env("QXTESTSVC_START");
    if (how == "throw") throw std::runtime_error("the test asked for a failing start");
    if (how == "refuse") started = false;
    if (how == "hang") std::promise<void>().get_future().wait();
    if (how == "post-error") qx::ml::PostToMainThread([] { throw std::runtime_error("posted work failed"); });
  }

  void ServiceDestroy() override { Mark("destroy"); }
};

}  // namespace

int main(int argc, char** argv) {
  return qx::svc::RunServiceApplication(argc, argv, [] { return std::make_unique<TestService>(); });
}
