// The service panel against the real service, installed in a private system
// root: what the operator sees after each button.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <memory>

#include "admin/main_window.h"
#include "admin/service_ops.h"
#include "admin/window_driver.h"
#include "common/registry_ops.h"
#include "common/settings_keys.h"
#include "platform/system/test_sysroot.h"

namespace qx::admin {
namespace {

using test::Child;
using test::ClickForMessage;

// These are positions in the service_state choice group. They are not the state numbers that
// GetServiceState returns.
constexpr int kStopped = 0;  // index of SERVICE_STOPPED
constexpr int kRunning = 3;  // index of SERVICE_RUNNING

// Binding port 0 lets the system choose a free port, getsockname reads it back, and closing the
// socket leaves it for the service. ntohs turns the port from network byte order into a number.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Runs the service program with the given arguments, allows it up to 60 s to finish, and requires
// exit code 0.
void RunService(const QStringList& args) {
  QProcess service;
  service.start(QXTHUMBWELL, args);
  QVERIFY(service.waitForFinished(60000));
  QCOMPARE(service.exitCode(), 0);
}

}  // namespace

class ServicePanelTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<sys::TestSysroot> sysroot_;
  std::unique_ptr<AdminWindow> window_;

  template <typename T>
  T* Get(const char* name) {
    return Child<T>(window_.get(), name);
  }

  QString StateShown() {
    auto* group = Get<ChoiceGroup>("service_state");
    return group->ChoiceText(group->Chosen());
  }

 private slots:
  // Runs before each test: a fresh private system root, then a new window with the password
  // already typed for the unlock button.
  void init() {
    sysroot_ = std::make_unique<sys::TestSysroot>();
    window_ = std::make_unique<AdminWindow>();
    window_->show();
    Get<QLineEdit>("password")->setText("mundelar");
  }

  // Runs after each test. The service is stopped and uninstalled before the system root it lives
  // in is dropped.
  void cleanup() {
    StopServiceAndWait(kServiceName);
    QProcess::execute(QXTHUMBWELL, {"/UNINSTALL", "/SILENT"});  // fails where nothing was installed
    window_.reset();
    sysroot_.reset();
  }

  // With nothing installed, unlocking shows no message but chooses no state (-1). Both buttons
  // then report an error and still leave no state chosen.
  void notInstalled() {
    QCOMPARE(ClickForMessage(Get<QPushButton>("unlock_button")), QString());
    QCOMPARE(Get<ChoiceGroup>("service_state")->Chosen(), -1);
    QCOMPARE(ClickForMessage(Get<QPushButton>("start_service_button")),
             QString("An error occurred while trying to start the service!"));
    QCOMPARE(ClickForMessage(Get<QPushButton>("stop_service_button")),
             QString("An error occurred while trying to stop the service!"));
    QCOMPARE(Get<ChoiceGroup>("service_state")->Chosen(), -1);
  }

  void stopAndStart() {
    // The port is written before installing so that the service, once started, listens on a port
    // that was free.
    QVERIFY(RegWriteString(HKEY_LOCAL_MACHINE, settings::kKey, settings::kTelnetPort, std::to_string(FreePort())));
    RunService({"/INSTALL", "/SILENT"});
    QCOMPARE(ClickForMessage(Get<QPushButton>("unlock_button")), QString());
    QCOMPARE(StateShown(), QString("SERVICE_STOPPED"));

    // Stopping a stopped service is no failure.
    QCOMPARE(ClickForMessage(Get<QPushButton>("stop_service_button")), QString());
    QCOMPARE(Get<ChoiceGroup>("service_state")->Chosen(), kStopped);

    QCOMPARE(ClickForMessage(Get<QPushButton>("start_service_button")), QString());
    QCOMPARE(StateShown(), QString("SERVICE_RUNNING"));
    // The busy notice is hidden again once the start has been waited on.
    QVERIFY(Get<QLabel>("busy_notice")->isHidden());

    // Starting a running service is reported as an error, and the group still shows running.
    QCOMPARE(ClickForMessage(Get<QPushButton>("start_service_button")),
             QString("An error occurred while trying to start the service!"));
    QCOMPARE(Get<ChoiceGroup>("service_state")->Chosen(), kRunning);

    QCOMPARE(ClickForMessage(Get<QPushButton>("stop_service_button")), QString());
    QCOMPARE(StateShown(), QString("SERVICE_STOPPED"));
    // Checks the real service directly, not only what the panel shows.
    QCOMPARE(GetServiceState(kServiceName), std::uint32_t{svc::kStopped});
  }
};

}  // namespace qx::admin

QTEST_MAIN(qx::admin::ServicePanelTest)
#include "service_panel_test.moc"
