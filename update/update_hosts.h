// The update servers the service knows without being told: build-time
// constants, and the server in use, which outlives a single run.
#pragma once

#include <string>

namespace qx {

struct BuiltInUpdateHosts {
  std::string primary;
  std::string secondary;
  std::string private_address;
};

const BuiltInUpdateHosts& UpdateHosts();

// The host of the update server in use; starts as the primary host. Only
// update runs touch it, and at most one runs at a time.
std::string& CurrentServer();

}  // namespace qx
