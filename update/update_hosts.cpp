/*
 * Both function-local statics are built on the first call; CurrentServer hands out a reference
 * whose changes last for the life of the process.
 */
#include "update/update_hosts.h"

namespace qx {

const BuiltInUpdateHosts& UpdateHosts() {
  static const BuiltInUpdateHosts hosts{QX_UPDATE_PRIMARY_HOST, QX_UPDATE_SECONDARY_HOST,
                                        QX_UPDATE_PRIVATE_ADDRESS};
  return hosts;
}

std::string& CurrentServer() {
  static std::string server = UpdateHosts().primary;
  return server;
}

}  // namespace qx
