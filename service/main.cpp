// QXThumbwell: the service program.
#include <memory>

#include "platform/resources/program_info.h"
#include "platform/service/service_app.h"
#include "service/vestrand_thumbwell.h"

namespace {

// The text printed for --help.
constexpr char kUsage[] = R"(Usage: QXThumbwell [/INSTALL | /UNINSTALL [/SILENT]]

The Thumbwell service: gives every DICOM file in the watched folders its icon
or thumbnail, with a Telnet console and an event log. Its settings and state
live under QX_SYSROOT (default /var/lib/qxthumbwell).

  (no argument)  run the service; from a terminal it runs in the foreground
                 until Ctrl-C
  /INSTALL       register the service with the service manager (and, where
                 systemd runs, write and enable its unit)
  /UNINSTALL     stop the service and remove its registration
  /SILENT        with /INSTALL or /UNINSTALL: no message on success
  --help         show this text
  --version      show the program's version

Switches start with / or - in any letter case.
)";

}  // namespace

int main(int argc, char** argv) {
  // Help and version requests are answered with their exit code before anything of the service
  // starts.
  if (const auto answered = qx::res::AnswerHelpOrVersion(argc, argv, kUsage)) return *answered;
  // Every other command line goes to the service runner, which gets a factory making a new
  // TVestrandThumbwell on each call.
  return qx::svc::RunServiceApplication(argc, argv, [] { return std::make_unique<qx::TVestrandThumbwell>(); });
}
