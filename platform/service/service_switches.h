// The command line of a service program: nothing (run the service),
// INSTALL or UNINSTALL, optionally with SILENT, each after "/" or "-" in any
// letter case.
#pragma once

#include <string>
#include <vector>

namespace qx::svc {

enum class Mode { Run, Install, Uninstall };

struct Switches {
  Mode mode = Mode::Run;
  bool silent = false;
};

// Throws std::invalid_argument naming the argument that is not understood.
Switches ParseSwitches(const std::vector<std::string>& args);

}  // namespace qx::svc
