// The dispatcher thread of a running service: it waits, without time-out,
// for a control on the service's socket or a stop signal, and hands each to
// the framework. Only the service's own user and root may send controls.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/service/service_control.h"
#include "platform/system/unique_fd.h"

namespace qx::svc {

class ControlServer {
 public:
  struct Handlers {
    // The reason when the control is refused.
    std::function<std::optional<std::string>(Control)> control;
    std::function<void()> stop_signal;
  };

  // Listens at socket and starts the thread; signal_fd becomes readable on
  // a stop signal. Throws std::runtime_error when it cannot listen.
  ControlServer(const std::filesystem::path& socket, uid_t owner, int signal_fd, Handlers handlers);
  // Ends the thread and removes the socket.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

 private:
  void Run();
  void Serve(int client);
  std::string Answer(int client);

  const std::filesystem::path socket_;
  const uid_t owner_;
  const int signal_fd_;
  const Handlers handlers_;
  sys::UniqueFd listener_;
  sys::UniqueFd wake_;
  std::thread thread_;
};

}  // namespace qx::svc
