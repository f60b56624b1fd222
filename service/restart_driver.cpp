// For the black-box tests: restarts the installed service the way the
// service itself does, through its restart batch.
#include <cstdio>
#include <stdexcept>

#include "common/environment.h"
#include "service/restart_batch.h"
#include "service/vestrand_thumbwell.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: restart_driver QXNET\n");
    return 2;
  }
  try {
    qx::LaunchRestartBatch(qx::GetTempDir(), argv[1], qx::kServiceName);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "restart_driver: %s\n", e.what());
    return 1;
  }
  return 0;
}
