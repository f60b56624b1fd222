// Under a real X server: the unlocked window as an operator sees it, and the
// notice sent to a progress window.
#include <xcb/xcb.h>

#include <QDir>
#include <QGuiApplication>
#include <QListWidget>
#include <QtTest>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>

#include "admin/main_window.h"
#include "admin/progress_notice.h"
#include "admin/window_driver.h"
#include "common/registry_ops.h"
#include "common/settings_keys.h"
#include "platform/system/test_sysroot.h"

namespace qx::admin {
namespace {

// Where the picture goes: QX_ADMIN_SCREENSHOT when set, so the one in the
// documentation can be made again; a temporary file otherwise.
QString ScreenshotPath(const QDir& temp) {
  const QString wanted = qEnvironmentVariable("QX_ADMIN_SCREENSHOT");
  return wanted.isEmpty() ? temp.filePath("admin-window.png") : wanted;
}

// Another X client with a top-level window of the progress program's class.
class ProgressWindow {
 public:
  ProgressWindow() : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    constexpr std::string_view kClass("progress\0TProgressFormG4\0", 25);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, kClass.size(),
                        kClass.data());
    xcb_map_window(c_, window_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // the server has it all
  }
  ~ProgressWindow() { xcb_disconnect(c_); }

  // The next client message this window receives.
  xcb_client_message_event_t NextClientMessage() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
      const bool client_message = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE;
      const auto message = *reinterpret_cast<xcb_client_message_event_t*>(event);
      std::free(event);
      if (client_message) return message;
    }
    qFatal("X connection lost");
  }

  xcb_atom_t Atom(std::string_view name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, name.size(), name.data()), nullptr);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
};

}  // namespace

class X11WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QString("xcb")); }

  void progressWindowIsTold() {
    AdminWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!InactivateProgressApp(&window));  // none open: nothing sent

    ProgressWindow progress;
    QVERIFY(InactivateProgressApp(&window));
    const xcb_client_message_event_t message = progress.NextClientMessage();
    QCOMPARE(message.type, progress.Atom(kInactivateMessage));
    QCOMPARE(message.format, uint8_t{32});
    QCOMPARE(message.data.data32[0], static_cast<uint32_t>(window.winId()));
    QCOMPARE(message.data.data32[1], uint32_t{0});
  }

  void unlockedWindowPicture() {
    sys::TestSysroot sysroot;
    const char* folders[] = {"/srv/dicom/mr/", "/srv/dicom/ct/", "/mnt/arkiv/"};
    for (int i = 0; i < 3; ++i) {
      QVERIFY(RegWriteString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, "Folder" + std::to_string(i),
                             folders[i]));
    }
    QVERIFY(RegWriteString(HKEY_LOCAL_MACHINE, settings::kKey, settings::kBackupFolder, "/srv/backup/"));
    AdminWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    test::Child<QLineEdit>(&window, "password")->setText("mundelar");
    QCOMPARE(test::ClickForMessage(test::Child<QPushButton>(&window, "unlock_button")), QString());
    QCOMPARE(test::Child<QListWidget>(&window, "folder_list")->count(), 3);

    const QImage image = window.grab().toImage();
    QTemporaryDir temp;
    const QString path = ScreenshotPath(QDir(temp.path()));
    QVERIFY(image.save(path, "PNG"));
    const QImage saved(path);
    QCOMPARE(saved.size(), QSize(598, 470));
    // The gradients give the picture many colours; a blank or one-colour
    // grab would not.
    std::set<QRgb> colours;
    for (int y = 0; y < saved.height(); y += 2) {
      for (int x = 0; x < saved.width(); x += 2) colours.insert(saved.pixel(x, y));
    }
    QVERIFY2(colours.size() > 200, qPrintable(QString::number(colours.size())));
    // The settings panel's gradient runs from $80FFFF at the left to $80FF80.
    const QColor left = saved.pixelColor(2, 200);
    const QColor right = saved.pixelColor(595, 200);
    QVERIFY(left.red() > 240 && left.green() > 240 && left.blue() < 140);
    QVERIFY(right.red() < 140 && right.green() > 240 && right.blue() < 140);
  }
};

}  // namespace qx::admin

QTEST_MAIN(qx::admin::X11WindowTest)
#include "x11_window_test.moc"
