// QXThumbwell: the service program.
#include <memory>

#include "platform/service/service_app.h"
#include "service/vestrand_thumbwell.h"

int main(int argc, char** argv) {
  return qx::svc::RunServiceApplication(argc, argv, [] { return std::make_unique<qx::TVestrandThumbwell>(); });
}
