// The settings window against a real settings store in a private system root,
// driven through its buttons as an operator would.
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "admin/main_window.h"
#include "admin/window_driver.h"
#include "common/registry_ops.h"
#include "common/settings_keys.h"
#include "platform/system/test_sysroot.h"

namespace qx::admin {
namespace {

namespace keys = qx::settings;
using test::Child;
using test::ClickChoosingFolder;
using test::ClickForMessage;

// Set in the copy of this program that runs as an unprivileged user.
constexpr char kAsUserVariable[] = "QX_ADMIN_TEST_AS_USER";

// Reads a value under the settings key and gives "<missing>" when it is absent, so a missing value
// is told apart from an empty one.
std::string Setting(std::string_view name) { return RegReadString(HKEY_LOCAL_MACHINE, keys::kKey, name, "<missing>"); }

// Writes straight to the store before the window loads it.
void Store(std::string_view name, std::string_view text) {
  QVERIFY(RegWriteString(HKEY_LOCAL_MACHINE, keys::kKey, name, text));
}

// Value names under the monitored-folders key, e.g. Folder0 and Folder1 after two folders are
// saved.
std::vector<std::string> StoredFolderNames() {
  std::vector<std::string> names;
  RegEnumValueNames(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, names);
  return names;
}

QStringList Listed(QListWidget* list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
  return entries;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Private system root holding the store; left unset in the copy running as another user.
  std::unique_ptr<sys::TestSysroot> sysroot_;
  std::unique_ptr<AdminWindow> window_;

  template <typename T>
  T* Get(const char* name) {
    return Child<T>(window_.get(), name);
  }

  // The click's message comes back, and tests compare it with an empty QString where none should
  // appear.
  QString Unlock(const QString& password) {
    Get<QLineEdit>("password")->setText(password);
    return ClickForMessage(Get<QPushButton>("unlock_button"));
  }

  // Uses the default password of an empty store and fails the test if any message appears.
  void UnlockOrFail() { QCOMPARE(Unlock("mundelar"), QString()); }

 private slots:
  void init() {
    // The as-user copy makes no TestSysroot of its own, so it works on the store the parent
    // arranged.
    if (!qEnvironmentVariableIsSet(kAsUserVariable)) sysroot_ = std::make_unique<sys::TestSysroot>();
    window_ = std::make_unique<AdminWindow>();
    window_->show();
  }

  void cleanup() {
    // The window goes before the root it read from.
    window_.reset();
    sysroot_.reset();
  }

  void opensLockedWithItsLayout() {
    QCOMPARE(window_->windowTitle(), QString("Vestrand Thumbwell Admin   version: 1.00.0"));
    QCOMPARE(window_->size(), QSize(598, 470));
    QCOMPARE(window_->minimumSize(), window_->maximumSize());
    QVERIFY(!(window_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!Get<GradientPanel>("settings_panel")->isEnabled());
    // 434 is the window height less the 36-pixel bottom bar.
    QCOMPARE(Get<GradientPanel>("unlock_panel")->size(), QSize(598, 434));
    QCOMPARE(Get<GradientPanel>("bottom_bar")->geometry(), QRect(0, 434, 598, 36));
    QVERIFY(Get<QPushButton>("unlock_button")->isDefault());
    QCOMPARE(Get<QLineEdit>("password")->width(), 121);
    QVERIFY(Get<QPushButton>("close_button")->isEnabled());
    // The unlock panel lies in front: it is what a click in the middle reaches.
    QWidget* hit = window_->childAt(300, 200);
    QVERIFY(hit == Get<GradientPanel>("unlock_panel") || Get<GradientPanel>("unlock_panel")->isAncestorOf(hit));
  }

  void wrongPasswordIsRefused_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    // An empty stored column means no password is written, so the default applies. The rows show
    // that matching is exact in case and blanks, and that a stored password replaces the default.
    QTest::newRow("other case") << "" << "Mundelar";
    QTest::newRow("trailing blank") << "" << "mundelar ";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("default after a new password") << "Hemligt-1" << "mundelar";
    QTest::newRow("new password in other case") << "Hemligt-1" << "hemligt-1";
  }

  void wrongPasswordIsRefused() {
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    if (!stored.isEmpty()) Store(keys::kAdminPassword, stored.toStdString());
    QCOMPARE(Unlock(typed), QString("Fel lösen!"));
    QVERIFY(!Get<GradientPanel>("settings_panel")->isEnabled());
    // The refused text stays in the field.
    QCOMPARE(Get<QLineEdit>("password")->text(), typed);
  }

  void rightPasswordUnlocks_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::newRow("default") << "" << "mundelar";
    QTest::newRow("own password") << "Hemligt-1" << "Hemligt-1";
  }

  void rightPasswordUnlocks() {
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    if (!stored.isEmpty()) Store(keys::kAdminPassword, stored.toStdString());
    Get<QLineEdit>("password")->setText(typed);
    QTest::keyClick(Get<QLineEdit>("password"), Qt::Key_Return);  // Enter presses "Lås upp"
    QVERIFY(Get<GradientPanel>("settings_panel")->isEnabled());
    // The label shows the folder read at construction only once the window is unlocked.
    QCOMPARE(Get<QLabel>("working_folder")->text().toStdString(), window_->WorkingFolder());
    QVERIFY(window_->WorkingFolder().ends_with('/'));
    QWidget* hit = window_->childAt(300, 200);
    QVERIFY(Get<GradientPanel>("settings_panel")->isAncestorOf(hit));
  }

  void emptyStoreShowsAndSavesTheDefaults() {
    UnlockOrFail();
    // An empty store loads as: icon in the DICOMdir file, extensions ;;dcm;dic;, port 23, backup
    // (none) and no folders.
    QCOMPARE(Get<ChoiceGroup>("icon_placement")->Chosen(), 1);
    QCOMPARE(Get<QLineEdit>("extensions")->text(), QString(";;dcm;dic;"));
    QCOMPARE(Get<QSpinBox>("telnet_port")->value(), 23);
    QCOMPARE(Get<QLineEdit>("backup_folder")->text(), QString("(none)"));
    QCOMPARE(Get<QListWidget>("folder_list")->count(), 0);

    // Saving the defaults writes each one, but an empty folder list creates no monitored-folders
    // key at all.
    QCOMPARE(ClickForMessage(Get<QPushButton>("save_button")), QString());
    QCOMPARE(Setting(keys::kIconInDicomFile), "1");
    QCOMPARE(Setting(keys::kBackupFolder), "(none)");
    QCOMPARE(Setting(keys::kDicomFileExts), ";;dcm;dic;");
    QCOMPARE(Setting(keys::kTelnetPort), "23");
    reg::Key key;
    QCOMPARE(reg::OpenKey(reg::Hive::LocalMachine, keys::kMonitoredFoldersKey, reg::Access::Read, key),
             reg::kFileNotFound);
  }

  void placementIsLimitedOnTheWayThrough_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("saved");
    // Stored placement is limited on load: 7 becomes 1, -3 becomes -1 and a non-number becomes 1,
    // and the limited index is what is saved back.
    QTest::newRow("above") << "7" << 1 << "1";
    QTest::newRow("below") << "-3" << -1 << "-1";
    QTest::newRow("thumbnail") << "0" << 0 << "0";
    QTest::newRow("no number") << "zwei" << 1 << "1";
  }

  void placementIsLimitedOnTheWayThrough() {
    QFETCH(QString, stored);
    QFETCH(int, index);
    QFETCH(QString, saved);
    Store(keys::kIconInDicomFile, stored.toStdString());
    UnlockOrFail();
    QCOMPARE(Get<ChoiceGroup>("icon_placement")->Chosen(), index);
    ClickForMessage(Get<QPushButton>("save_button"));
    QCOMPARE(QString::fromStdString(Setting(keys::kIconInDicomFile)), saved);
  }

  void savedValuesComeBack() {
    Store(keys::kTelnetPort, "2323");
    Store(keys::kDicomFileExts, ";dcm;");
    Store(keys::kBackupFolder, "/srv/backup/");
    UnlockOrFail();
    QCOMPARE(Get<QSpinBox>("telnet_port")->value(), 2323);
    Get<QSpinBox>("telnet_port")->setValue(-5);  // no bounds, as the store has none
    Get<QLineEdit>("extensions")->setText(";;img;");
    Get<ChoiceGroup>("icon_placement")->Choose(0);
    ClickForMessage(Get<QPushButton>("save_button"));
    QCOMPARE(Setting(keys::kTelnetPort), "-5");
    QCOMPARE(Setting(keys::kDicomFileExts), ";;img;");
    QCOMPARE(Setting(keys::kBackupFolder), "/srv/backup/");
    QCOMPARE(Setting(keys::kIconInDicomFile), "0");
  }

  void removingTheMiddleFolderRenumbersTheRest() {
    for (const char* name : {"Folder0", "Folder1", "Folder2"}) {
      QVERIFY(RegWriteString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, name, std::string("/data/") + name + "/"));
    }
    UnlockOrFail();
    auto* list = Get<QListWidget>("folder_list");
    QCOMPARE(Listed(list), QStringList({"/data/Folder0/", "/data/Folder1/", "/data/Folder2/"}));
    // setCurrentRow also selects the row, so the first Radera finds it selected.
    list->setCurrentRow(1);
    Get<QPushButton>("remove_folder_button")->click();
    // Qt makes a neighbour current without selecting it: a second press and
    // an edit find nothing selected and leave the list alone.
    Get<QPushButton>("remove_folder_button")->click();
    QCOMPARE(Listed(list), QStringList({"/data/Folder0/", "/data/Folder2/"}));
    // An empty result means no dialog opened, because with nothing selected the edit returns at
    // once.
    QCOMPARE(ClickChoosingFolder(Get<QPushButton>("edit_folder_button"), "/data/other"), QString());
    QCOMPARE(Listed(list), QStringList({"/data/Folder0/", "/data/Folder2/"}));
    ClickForMessage(Get<QPushButton>("save_button"));
    // Saved folders are renumbered from Folder0 without gaps: removing the middle one of three
    // leaves Folder0 and Folder1, the latter now holding /data/Folder2/.
    QCOMPARE(StoredFolderNames(), std::vector<std::string>({"Folder0", "Folder1"}));
    QCOMPARE(RegReadString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, "Folder0"), "/data/Folder0/");
    QCOMPARE(RegReadString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, "Folder1"), "/data/Folder2/");
  }

  void foldersAreChosenNormalisedAndNotRepeated() {
    QTemporaryDir dir;
    const QString a = dir.path() + "/a";
    const QString b = dir.path() + "/b";
    QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
    UnlockOrFail();
    auto* list = Get<QListWidget>("folder_list");
    auto* add = Get<QPushButton>("add_folder_button");
    // The returned text is the title of the folder dialog that opened.
    QCOMPARE(ClickChoosingFolder(add, a), QString("Välj DICOMdir-katalog att övervaka"));
    QCOMPARE(Listed(list), QStringList({a + "/"}));
    // A trailing slash and a .. detour both normalise to a/, already listed, and the cancel adds
    // nothing, so the list keeps its one entry.
    ClickChoosingFolder(add, a + "/");
    ClickChoosingFolder(add, dir.path() + "/b/../a");
    ClickChoosingFolder(add, QString());  // cancelled
    QCOMPARE(Listed(list), QStringList({a + "/"}));

    ClickChoosingFolder(add, b);
    list->setCurrentRow(1);
    // Editing row 1 to a, already listed at row 0, opens the dialog but changes nothing.
    QCOMPARE(ClickChoosingFolder(Get<QPushButton>("edit_folder_button"), a),
             QString("Välj DICOMdir-katalog att övervaka"));
    QCOMPARE(Listed(list), QStringList({a + "/", b + "/"}));  // a is listed already
    list->setCurrentRow(0);
    // Editing to the parent folder is accepted because it is not yet listed, and it is stored with
    // a trailing /.
    ClickChoosingFolder(Get<QPushButton>("edit_folder_button"), dir.path());
    QCOMPARE(Listed(list), QStringList({dir.path() + "/", b + "/"}));

    QCOMPARE(ClickChoosingFolder(Get<QPushButton>("choose_backup_button"), b),
             QString("Välj backupkatalog för DICOMdir-filerna"));
    QCOMPARE(Get<QLineEdit>("backup_folder")->text(), b + "/");
    QVERIFY(StoredFolderNames().empty());  // nothing is stored before "Spara"
  }

  // Ångra restores every field: the removed folder, the stored extensions, and the defaults of
  // port 23 and placement 1.
  void undoBringsBackTheStore() {
    QVERIFY(RegWriteString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, "Folder0", "/data/x/"));
    Store(keys::kDicomFileExts, ";dcm;");
    UnlockOrFail();
    Get<QListWidget>("folder_list")->setCurrentRow(0);
    Get<QPushButton>("remove_folder_button")->click();
    Get<QLineEdit>("extensions")->setText("changed");
    Get<QSpinBox>("telnet_port")->setValue(99);
    Get<ChoiceGroup>("icon_placement")->Choose(0);
    Get<QPushButton>("undo_button")->click();
    QCOMPARE(Listed(Get<QListWidget>("folder_list")), QStringList({"/data/x/"}));
    QCOMPARE(Get<QLineEdit>("extensions")->text(), QString(";dcm;"));
    QCOMPARE(Get<QSpinBox>("telnet_port")->value(), 23);
    QCOMPARE(Get<ChoiceGroup>("icon_placement")->Chosen(), 1);
  }

  void damagedStoreIsReportedAndEditsKept() {
    std::filesystem::create_directories(sysroot_->path());
    // 8192 bytes of x make the store file unreadable: the window still unlocks with defaults, but
    // saving reports the damage and the file path and keeps the edit.
    std::ofstream(sysroot_->path() / "registry.db") << std::string(8192, 'x');
    UnlockOrFail();  // an unreadable store reads as defaults
    Get<QLineEdit>("extensions")->setText(";edited;");
    const QString message = ClickForMessage(Get<QPushButton>("save_button"));
    QVERIFY2(message.startsWith("Inställningarna kunde inte sparas: inställningsfilen är skadad"), qPrintable(message));
    QVERIFY2(message.contains("registry.db"), qPrintable(message));
    QCOMPARE(Get<QLineEdit>("extensions")->text(), QString(";edited;"));
  }

  // Root may write anything, so the refusal is seen by a copy of this test
  // running as nobody against the store root made.
  void storeWithoutRightsIsReported() {
    if (qEnvironmentVariableIsSet(kAsUserVariable)) {
      // In the copy: save as nobody and expect the permission message naming the store path.
      const QString message = ClickSaveAsUser();
      QVERIFY2(message.startsWith("Inställningarna kunde inte sparas: du saknar behörighet"), qPrintable(message));
      QVERIFY2(message.contains(QString::fromStdString(reg::StorePath())), qPrintable(message));
      return;
    }
    // Written by the parent first, so the check after the child has run shows its save changed
    // nothing.
    Store(keys::kTelnetPort, "2323");
    QProcess user;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kAsUserVariable, "1");
    user.setProcessEnvironment(env);
    user.setProcessChannelMode(QProcess::MergedChannels);
    // setpriv reruns this test binary as nobody/nogroup with no supplementary groups, limited to
    // this one test function; the environment variable sends it into the branch above.
    user.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           QCoreApplication::applicationFilePath(), "storeWithoutRightsIsReported"});
    // The child gets up to 60 seconds, and its merged output is shown if it fails.
    QVERIFY(user.waitForFinished(60000));
    QVERIFY2(user.exitCode() == 0, user.readAll().constData());
    QCOMPARE(Setting(keys::kTelnetPort), "2323");
  }

  void serviceNotInstalled() {
    UnlockOrFail();
    // No status choice, the index expected for a service that is not installed.
    QCOMPARE(Get<ChoiceGroup>("service_state")->Chosen(), -1);
    // The busy notice stays up until the message has been read.
    bool notice_shown = false;
    // Given to ClickForMessage with the start click, it records whether the busy notice is visible
    // when it runs.
    const auto look = [&] { notice_shown = Get<QLabel>("busy_notice")->isVisible(); };
    QCOMPARE(ClickForMessage(Get<QPushButton>("start_service_button"), look),
             QString("An error occurred while trying to start the service!"));
    QVERIFY(notice_shown);
    QCOMPARE(ClickForMessage(Get<QPushButton>("stop_service_button")),
             QString("An error occurred while trying to stop the service!"));
    QCOMPARE(Get<ChoiceGroup>("service_state")->Chosen(), -1);
    // Once the messages are gone, the notice is hidden again and the status still shows no choice.
    QVERIFY(Get<QLabel>("busy_notice")->isHidden());
  }

  void closeButtonClosesTheWindow() {
    Get<QPushButton>("close_button")->click();
    QVERIFY(!window_->isVisible());
  }

 private:
  // Runs only in the as-user copy.
  QString ClickSaveAsUser() {
    UnlockOrFail();
    return ClickForMessage(Get<QPushButton>("save_button"));
  }
};

}  // namespace qx::admin

// Generates main; a test function name given on the command line, as the as-user copy gets, runs
// just that function.
QTEST_MAIN(qx::admin::MainWindowTest)
#include "main_window_test.moc"
