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

std::string Setting(std::string_view name) { return RegReadString(HKEY_LOCAL_MACHINE, keys::kKey, name, "<missing>"); }

void Store(std::string_view name, std::string_view text) {
  QVERIFY(RegWriteString(HKEY_LOCAL_MACHINE, keys::kKey, name, text));
}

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
  std::unique_ptr<sys::TestSysroot> sysroot_;
  std::unique_ptr<TfrmQXThumbwellAdminMain> window_;

  template <typename T>
  T* Get(const char* name) {
    return Child<T>(window_.get(), name);
  }

  QString Unlock(const QString& password) {
    Get<QLineEdit>("edLosen")->setText(password);
    return ClickForMessage(Get<QPushButton>("BitBtn1"));
  }

  void UnlockOrFail() { QCOMPARE(Unlock("mundelar"), QString()); }

 private slots:
  void init() {
    if (!qEnvironmentVariableIsSet(kAsUserVariable)) sysroot_ = std::make_unique<sys::TestSysroot>();
    window_ = std::make_unique<TfrmQXThumbwellAdminMain>();
    window_->show();
  }

  void cleanup() {
    window_.reset();
    sysroot_.reset();
  }

  void opensLockedWithItsLayout() {
    QCOMPARE(window_->windowTitle(), QString("Vestrand Thumbwell Admin   version: 1.00.0"));
    QCOMPARE(window_->size(), QSize(598, 470));
    QCOMPARE(window_->minimumSize(), window_->maximumSize());
    QVERIFY(!(window_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!Get<TDrawPanel>("DrawPanel2")->isEnabled());
    QCOMPARE(Get<TDrawPanel>("DrawPanel1")->size(), QSize(598, 434));
    QCOMPARE(Get<TDrawPanel>("Panel1")->geometry(), QRect(0, 434, 598, 36));
    QVERIFY(Get<QPushButton>("BitBtn1")->isDefault());
    QCOMPARE(Get<QLineEdit>("edLosen")->width(), 121);
    QVERIFY(Get<QPushButton>("BitBtn2")->isEnabled());
    // The unlock panel lies in front: it is what a click in the middle reaches.
    QWidget* hit = window_->childAt(300, 200);
    QVERIFY(hit == Get<TDrawPanel>("DrawPanel1") || Get<TDrawPanel>("DrawPanel1")->isAncestorOf(hit));
  }

  void wrongPasswordIsRefused_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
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
    QVERIFY(!Get<TDrawPanel>("DrawPanel2")->isEnabled());
    QCOMPARE(Get<QLineEdit>("edLosen")->text(), typed);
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
    Get<QLineEdit>("edLosen")->setText(typed);
    QTest::keyClick(Get<QLineEdit>("edLosen"), Qt::Key_Return);  // Enter presses "Lås upp"
    QVERIFY(Get<TDrawPanel>("DrawPanel2")->isEnabled());
    QCOMPARE(Get<QLabel>("Label3")->text().toStdString(), window_->WorkingFolder());
    QVERIFY(window_->WorkingFolder().ends_with('/'));
    QWidget* hit = window_->childAt(300, 200);
    QVERIFY(Get<TDrawPanel>("DrawPanel2")->isAncestorOf(hit));
  }

  void emptyStoreShowsAndSavesTheDefaults() {
    UnlockOrFail();
    QCOMPARE(Get<TRadioGroup>("RadioGroup2")->ItemIndex(), 1);
    QCOMPARE(Get<QLineEdit>("Edit1")->text(), QString(";;dcm;dic;"));
    QCOMPARE(Get<QSpinBox>("SpinEdit2")->value(), 23);
    QCOMPARE(Get<QLineEdit>("EdPasisPath")->text(), QString("(none)"));
    QCOMPARE(Get<QListWidget>("ListBox1")->count(), 0);

    QCOMPARE(ClickForMessage(Get<QPushButton>("btnSpara")), QString());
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
    QCOMPARE(Get<TRadioGroup>("RadioGroup2")->ItemIndex(), index);
    ClickForMessage(Get<QPushButton>("btnSpara"));
    QCOMPARE(QString::fromStdString(Setting(keys::kIconInDicomFile)), saved);
  }

  void savedValuesComeBack() {
    Store(keys::kTelnetPort, "2323");
    Store(keys::kDicomFileExts, ";dcm;");
    Store(keys::kBackupFolder, "/srv/backup/");
    UnlockOrFail();
    QCOMPARE(Get<QSpinBox>("SpinEdit2")->value(), 2323);
    Get<QSpinBox>("SpinEdit2")->setValue(-5);  // no bounds, as the store has none
    Get<QLineEdit>("Edit1")->setText(";;img;");
    Get<TRadioGroup>("RadioGroup2")->SetItemIndex(0);
    ClickForMessage(Get<QPushButton>("btnSpara"));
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
    auto* list = Get<QListWidget>("ListBox1");
    QCOMPARE(Listed(list), QStringList({"/data/Folder0/", "/data/Folder1/", "/data/Folder2/"}));
    list->setCurrentRow(1);
    Get<QPushButton>("Button1")->click();
    // Qt makes a neighbour current without selecting it: a second press and
    // an edit find nothing selected and leave the list alone.
    Get<QPushButton>("Button1")->click();
    QCOMPARE(Listed(list), QStringList({"/data/Folder0/", "/data/Folder2/"}));
    QCOMPARE(ClickChoosingFolder(Get<QPushButton>("editbutton"), "/data/other"), QString());
    QCOMPARE(Listed(list), QStringList({"/data/Folder0/", "/data/Folder2/"}));
    ClickForMessage(Get<QPushButton>("btnSpara"));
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
    auto* list = Get<QListWidget>("ListBox1");
    auto* add = Get<QPushButton>("newbutton");
    QCOMPARE(ClickChoosingFolder(add, a), QString("Välj DICOMdir-katalog att övervaka"));
    QCOMPARE(Listed(list), QStringList({a + "/"}));
    ClickChoosingFolder(add, a + "/");
    ClickChoosingFolder(add, dir.path() + "/b/../a");
    ClickChoosingFolder(add, QString());  // cancelled
    QCOMPARE(Listed(list), QStringList({a + "/"}));

    ClickChoosingFolder(add, b);
    list->setCurrentRow(1);
    QCOMPARE(ClickChoosingFolder(Get<QPushButton>("editbutton"), a), QString("Välj DICOMdir-katalog att övervaka"));
    QCOMPARE(Listed(list), QStringList({a + "/", b + "/"}));  // a is listed already
    list->setCurrentRow(0);
    ClickChoosingFolder(Get<QPushButton>("editbutton"), dir.path());
    QCOMPARE(Listed(list), QStringList({dir.path() + "/", b + "/"}));

    QCOMPARE(ClickChoosingFolder(Get<QPushButton>("BitBtn4"), b),
             QString("Välj backupkatalog för DICOMdir-filerna"));
    QCOMPARE(Get<QLineEdit>("EdPasisPath")->text(), b + "/");
    QVERIFY(StoredFolderNames().empty());  // nothing is stored before "Spara"
  }

  void undoBringsBackTheStore() {
    QVERIFY(RegWriteString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, "Folder0", "/data/x/"));
    Store(keys::kDicomFileExts, ";dcm;");
    UnlockOrFail();
    Get<QListWidget>("ListBox1")->setCurrentRow(0);
    Get<QPushButton>("Button1")->click();
    Get<QLineEdit>("Edit1")->setText("changed");
    Get<QSpinBox>("SpinEdit2")->setValue(99);
    Get<TRadioGroup>("RadioGroup2")->SetItemIndex(0);
    Get<QPushButton>("btnCancel")->click();
    QCOMPARE(Listed(Get<QListWidget>("ListBox1")), QStringList({"/data/x/"}));
    QCOMPARE(Get<QLineEdit>("Edit1")->text(), QString(";dcm;"));
    QCOMPARE(Get<QSpinBox>("SpinEdit2")->value(), 23);
    QCOMPARE(Get<TRadioGroup>("RadioGroup2")->ItemIndex(), 1);
  }

  void damagedStoreIsReportedAndEditsKept() {
    std::filesystem::create_directories(sysroot_->path());
    std::ofstream(sysroot_->path() / "registry.db") << std::string(8192, 'x');
    UnlockOrFail();  // an unreadable store reads as defaults
    Get<QLineEdit>("Edit1")->setText(";edited;");
    const QString message = ClickForMessage(Get<QPushButton>("btnSpara"));
    QVERIFY2(message.startsWith("Inställningarna kunde inte sparas: inställningsfilen är skadad"), qPrintable(message));
    QVERIFY2(message.contains("registry.db"), qPrintable(message));
    QCOMPARE(Get<QLineEdit>("Edit1")->text(), QString(";edited;"));
  }

  // Root may write anything, so the refusal is seen by a copy of this test
  // running as nobody against the store root made.
  void storeWithoutRightsIsReported() {
    if (qEnvironmentVariableIsSet(kAsUserVariable)) {
      const QString message = ClickSaveAsUser();
      QVERIFY2(message.startsWith("Inställningarna kunde inte sparas: du saknar behörighet"), qPrintable(message));
      QVERIFY2(message.contains(QString::fromStdString(reg::StorePath())), qPrintable(message));
      return;
    }
    Store(keys::kTelnetPort, "2323");
    QProcess user;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kAsUserVariable, "1");
    user.setProcessEnvironment(env);
    user.setProcessChannelMode(QProcess::MergedChannels);
    user.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           QCoreApplication::applicationFilePath(), "storeWithoutRightsIsReported"});
    QVERIFY(user.waitForFinished(60000));
    QVERIFY2(user.exitCode() == 0, user.readAll().constData());
    QCOMPARE(Setting(keys::kTelnetPort), "2323");
  }

  void serviceNotInstalled() {
    UnlockOrFail();
    QCOMPARE(Get<TRadioGroup>("RadioGroup1")->ItemIndex(), -1);
    // The busy notice stays up until the message has been read.
    bool notice_shown = false;
    const auto look = [&] { notice_shown = Get<QLabel>("Panel2")->isVisible(); };
    QCOMPARE(ClickForMessage(Get<QPushButton>("btnRestartService"), look),
             QString("An error occurred while trying to start the service!"));
    QVERIFY(notice_shown);
    QCOMPARE(ClickForMessage(Get<QPushButton>("btnStopService")),
             QString("An error occurred while trying to stop the service!"));
    QCOMPARE(Get<TRadioGroup>("RadioGroup1")->ItemIndex(), -1);
    QVERIFY(Get<QLabel>("Panel2")->isHidden());
  }

  void closeButtonClosesTheWindow() {
    Get<QPushButton>("BitBtn2")->click();
    QVERIFY(!window_->isVisible());
  }

 private:
  QString ClickSaveAsUser() {
    UnlockOrFail();
    return ClickForMessage(Get<QPushButton>("btnSpara"));
  }
};

}  // namespace qx::admin

QTEST_MAIN(qx::admin::MainWindowTest)
#include "main_window_test.moc"
