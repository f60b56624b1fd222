// QXThumbwellAdmin: the settings and service-control window.
#include <QApplication>
#include <iostream>

#include "admin/display_check.h"
#include "admin/main_window.h"
#include "platform/resources/program_info.h"

namespace {

// The text answered for --help through AnswerHelpOrVersion.
constexpr char kUsage[] = R"(Usage: QXThumbwellAdmin

Opens the Thumbwell settings window: unlock it with the AdminPassword, edit
the folders to watch, the icon placement, the extensions, the Telnet port and
the backup folder, and start or stop the service. It needs a display and
works on the settings store of QX_SYSROOT (default /var/lib/qxthumbwell), so
run it as the store's owner or as root.

  --help      show this text
  --version   show the program's version
)";

}  // namespace

int main(int argc, char** argv) {
  // An answered help or version request returns its exit code before any display is needed.
  if (const auto answered = qx::res::AnswerHelpOrVersion(argc, argv, kUsage)) return *answered;
  // The display is checked before QApplication is built, so a missing one ends with exit code 1
  // and the sentence on standard error instead of Qt's abort.
  if (const auto missing = qx::admin::MissingDisplay()) {
    std::cerr << "QXThumbwellAdmin: " << *missing << '\n';
    return 1;
  }
  QApplication app(argc, argv);
  qx::admin::AdminWindow window;
  window.show();
  return app.exec();
}
