// For the package's test under systemd: what the settings window's service
// panel does and sees, without a window. "state" prints the state number,
// "start" and "stop" wait as the panel does and print 1 on success.
#include <iostream>
#include <string_view>

#include "admin/service_ops.h"

int main(int argc, char** argv) {
  using namespace qx::admin;
  const std::string_view command = argc == 2 ? argv[1] : "";
  if (command == "state") {
    std::cout << GetServiceState(kServiceName) << '\n';
  } else if (command == "start") {
    std::cout << StartServiceAndWait(kServiceName) << '\n';
  } else if (command == "stop") {
    std::cout << StopServiceAndWait(kServiceName) << '\n';
  } else {
    std::cerr << "Usage: service_panel_probe state|start|stop\n";
    return 1;
  }
  return 0;
}
