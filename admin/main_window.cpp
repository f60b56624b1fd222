/*
 * Builds a fixed-size settings window from two panels stacked in the same place above a bottom
 * bar: an unlock panel in front and a disabled settings panel behind it. Unlock checks the typed
 * password and swaps the two panels. It then fills the form from the settings store and reads the
 * service state. After that, edits live only in the widgets until Spara writes them all back
 * through SaveSettings, while Ångra reloads the store over them. The start and stop buttons run a
 * blocking service command under a busy notice and then read the state again.
 */
#include "admin/main_window.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QProxyStyle>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <limits>

#include "admin/folder_chooser.h"
#include "admin/folder_paths.h"
#include "admin/info_message.h"
#include "admin/service_ops.h"
#include "platform/service/service_control.h"

namespace qx::admin {
namespace {

constexpr int kWidth = 598;
constexpr int kHeight = 470;
constexpr int kBottomHeight = 36;
// The unlock and settings panels fill the height above the bottom bar: 470 − 36 = 434 pixels.
constexpr int kPanelHeight = kHeight - kBottomHeight;
// The actions group takes the right 192 pixels; the settings group gets the rest less margins, 598
// − 192 − 10 = 396 pixels wide.
constexpr int kActionsWidth = 192;

// Packed colour values handed to ColorFromValue; each gradient panel fades from a start colour to
// an end colour.
constexpr quint32 kRedish = 8421631;     // $8080FF
constexpr quint32 kYellowish = 8454143;  // $80FFFF
constexpr quint32 kGreenish = 8454016;   // $80FF80

constexpr char kFolderTitle[] = "Välj DICOMdir-katalog att övervaka";
constexpr char kBackupTitle[] = "Välj backupkatalog för DICOMdir-filerna";

// Every typed character of the password shows as "*".
class StarPasswordStyle : public QProxyStyle {
 public:
  // Qt asks this hint for the mask character of a password-mode line edit; every other hint goes
  // to the base style unchanged.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

QFont WindowFont() {
  QFont font;
  // The second family is tried when Tahoma is not installed, and the SansSerif hint covers the
  // case where neither is.
  font.setFamilies({"Tahoma", "DejaVu Sans Condensed"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

// The panel is parented to parent, so Qt deletes it with that widget; the same holds for every
// widget the helpers below create.
GradientPanel* MakeGradientPanel(QWidget* parent, const char* name, quint32 start, quint32 end) {
  auto* panel = new GradientPanel(parent);
  panel->setObjectName(name);
  panel->SetGradientColorStart(ColorFromValue(start));
  panel->SetGradientColorEnd(ColorFromValue(end));
  return panel;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QRect& place) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(place);
  return button;
}

QGroupBox* Group(QWidget* parent, const QString& title, const QRect& place) {
  auto* group = new QGroupBox(title, parent);
  group->setGeometry(place);
  return group;
}

QLineEdit* Edit(QWidget* parent, const char* name, const QRect& place) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(place);
  return edit;
}

// Returns the process's current folder with a trailing '/', e.g. /home/op becomes /home/op/ and /
// stays /. An empty path also becomes /, so only a thrown filesystem error yields the empty string
// the constructor checks for.
std::string CurrentFolder() {
  try {
    std::string path = std::filesystem::current_path().string();
    if (path.empty() || path.back() != '/') path += '/';
    return path;
  } catch (const std::filesystem::filesystem_error&) {
    return {};
  }
}

}  // namespace

// Listing the hints explicitly with CustomizeWindowHint leaves out the maximize button;
// setFixedSize then holds the window at 598 by 470.
AdminWindow::AdminWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName("admin_window");
  setWindowTitle(kWindowCaption);
  setFont(WindowFont());
  setFixedSize(kWidth, kHeight);
  BuildUnlockPanel();
  BuildSettingsPanel();
  BuildBottomPanel();
  // Both panels share one rectangle, so stacking order decides which one is seen and clicked;
  // disabling the hidden settings panel also keeps its controls from taking keyboard focus.
  unlock_panel_->raise();
  settings_panel_->lower();
  settings_panel_->setEnabled(false);
  working_folder_ = CurrentFolder();
  if (working_folder_.empty()) {
    // The window still opens; the operator learns why the top line is empty.
    QTimer::singleShot(0, this, [this] { ShowInfoMessage(this, "Unable to get Current path"); });
  }
  CentreOnScreen();
}

void AdminWindow::CentreOnScreen() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Moving by the difference of the two centres puts the window's centre on the centre of the
    // primary screen's available area; with no primary screen the window stays where Qt placed it.
    move(screen->availableGeometry().center() - rect().center());
  }
}

void AdminWindow::BuildUnlockPanel() {
  unlock_panel_ = MakeGradientPanel(this, "unlock_panel", kRedish, kYellowish);
  unlock_panel_->setGeometry(0, 0, kWidth, kPanelHeight);
  auto* heading = new QLabel("Inställningarna nås genom att först låsa upp Admin-programmet", unlock_panel_);
  heading->setGeometry(16, 16, kWidth - 32, 16);
  auto* prompt = new QLabel("Lösen:", unlock_panel_);
  prompt->setGeometry(16, 53, 40, 16);
  password_ = Edit(unlock_panel_, "password", QRect(60, 50, 121, 22));
  // The style gets the edit as its QObject parent so that it is deleted with the edit, since
  // setStyle does not take ownership.
  auto* style = new StarPasswordStyle;
  style->setParent(password_);
  password_->setStyle(style);
  password_->setEchoMode(QLineEdit::Password);
  QPushButton* unlock = Button(unlock_panel_, "unlock_button", "Lås upp", QRect(190, 48, 80, 26));
  unlock->setDefault(true);
  connect(unlock, &QPushButton::clicked, this, &AdminWindow::Unlock);
  // Return in the password field clicks Lås upp, which runs Unlock just as a mouse click does.
  connect(password_, &QLineEdit::returnPressed, unlock, &QPushButton::click);
}

void AdminWindow::BuildSettingsPanel() {
  settings_panel_ = MakeGradientPanel(this, "settings_panel", kYellowish, kGreenish);
  settings_panel_->setGeometry(0, 0, kWidth, kPanelHeight);
  // The settings group spans x 4 to 400 and the actions group x 402 to 594, both 430 tall from y
  // 2, leaving a 2-pixel gap between them and 4 pixels at the right.
  BuildSettingsGroup(settings_panel_)->setGeometry(4, 2, kWidth - kActionsWidth - 10, kPanelHeight - 4);
  BuildActionsGroup(settings_panel_)->setGeometry(kWidth - kActionsWidth - 4, 2, kActionsWidth, kPanelHeight - 4);
}

QWidget* AdminWindow::BuildSettingsGroup(QWidget* parent) {
  // Created with an empty rectangle; BuildSettingsPanel places it through the returned pointer.
  QGroupBox* settings = Group(parent, "Inställningar för Thumbwell:", {});
  // Width left inside the group for its rows: 396 − 16 = 380 pixels.
  const int inner = kWidth - kActionsWidth - 10 - 16;
  working_folder_label_ = new QLabel(settings);
  working_folder_label_->setObjectName("working_folder");
  working_folder_label_->setGeometry(10, 18, inner - 4, 14);
  BuildFolderGroup(settings)->setGeometry(8, 34, inner, 118);

  QGroupBox* placement =
      Group(settings, "Välj om miniatyrbilder skall skapas på separat fil eller i DICOMdir-filen", {8, 156, inner, 62});
  // The chosen index is what Save stores for icon placement, so 0 means a .tmb file and 1 the
  // DICOMdir file.
  icon_placement_ = new ChoiceGroup("Ikontyp", {"ICON på fil (*.tmb)", "ICON i DICOMdir-fil"}, 2, placement);
  icon_placement_->setObjectName("icon_placement");
  icon_placement_->setGeometry(8, 16, inner - 16, 40);

  QGroupBox* extensions = Group(settings, "Filer med följande ändelser betraktas som DICOMdir-filer:", {8, 222, inner, 44});
  extensions_ = Edit(extensions, "extensions", QRect(8, 17, inner - 16, 21));

  QGroupBox* telnet = Group(settings, "Telnet - Port", {8, 270, inner, 44});
  (new QLabel("Den port Thumbwell startar Telnet-server:", telnet))->setGeometry(8, 20, 210, 16);
  telnet_port_ = new QSpinBox(telnet);
  telnet_port_->setObjectName("telnet_port");
  // The full int range is allowed, so any stored number, negative ones included, shows and saves
  // unchanged.
  telnet_port_->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  telnet_port_->setGeometry(226, 17, 90, 21);

  QGroupBox* backup = Group(settings, "Backup-katalog för DICOMdir-filer", {8, 318, inner, 48});
  // The edit leaves 104 pixels on the right for the Välj... button, which starts at inner − 88.
  backup_folder_ = Edit(backup, "backup_folder", QRect(8, 19, inner - 104, 21));
  QPushButton* choose = Button(backup, "choose_backup_button", "Välj...", QRect(inner - 88, 17, 80, 25));
  connect(choose, &QPushButton::clicked, this, &AdminWindow::ChooseBackupFolder);

  // A lowered bevel around the save bar. The bar sits 1 pixel inside it, 380 − 2 wide and 44 of 46
  // high, so the bevel shows as a frame.
  auto* sunken = new GradientPanel(settings);
  sunken->SetBevelOuter(BevelCut::kLowered);
  sunken->setGeometry(8, 374, inner, 46);
  save_bar_ = MakeGradientPanel(sunken, "save_bar", kGreenish, kRedish);
  save_bar_->setGeometry(1, 1, inner - 2, 44);
  QPushButton* save = Button(save_bar_, "save_button", "Spara", QRect(8, 9, 90, 26));
  save->setToolTip("Sparar inmatade uppgifter till registret");
  connect(save, &QPushButton::clicked, this, &AdminWindow::Save);
  QPushButton* undo = Button(save_bar_, "undo_button", "Ångra", QRect(inner - 100, 9, 90, 26));
  undo->setToolTip("Ångrar alla inmatade uppgifter");
  // Ångra reloads the stored settings over every field, folder list included, discarding all
  // unsaved edits.
  connect(undo, &QPushButton::clicked, this, &AdminWindow::ShowStoredSettings);
  return settings;
}

QWidget* AdminWindow::BuildFolderGroup(QWidget* parent) {
  QGroupBox* folders = Group(parent, "Kataloger att övervaka (minst en måste finnas)", {});
  // Same 380-pixel inner width as the settings group: the list keeps width − 104 = 276 pixels and
  // the buttons stand at x = 292.
  const int width = kWidth - kActionsWidth - 10 - 16;
  folder_list_ = new QListWidget(folders);
  folder_list_->setObjectName("folder_list");
  folder_list_->setGeometry(8, 18, width - 104, 92);
  const int x = width - 88;
  connect(Button(folders, "add_folder_button", "Lägg till...", QRect(x, 18, 80, 25)), &QPushButton::clicked, this,
          &AdminWindow::AddFolder);
  connect(Button(folders, "edit_folder_button", "Redigera...", QRect(x, 48, 80, 25)), &QPushButton::clicked, this,
          &AdminWindow::EditFolder);
  connect(Button(folders, "remove_folder_button", "Radera", QRect(x, 78, 80, 25)), &QPushButton::clicked, this,
          &AdminWindow::RemoveFolder);
  return folders;
}

QWidget* AdminWindow::BuildActionsGroup(QWidget* parent) {
  QGroupBox* actions = Group(parent, "Actions", {});
  const int inner = kActionsWidth - 16;
  QStringList states;
  // Lists every state by numeric value from svc::kStopped through svc::kPaused, in that order.
  for (std::uint32_t state = svc::kStopped; state <= svc::kPaused; ++state) {
    states << QString::fromStdString(svc::StateName(static_cast<svc::ServiceState>(state)));
  }
  service_state_ = new ChoiceGroup("Service Status", states, 1, actions);
  service_state_->setObjectName("service_state");
  service_state_->setGeometry(4, 18, kActionsWidth - 8, 190);  // room for SERVICE_CONTINUE_PENDING
  // Created after the status group and given its rectangle and a filled background, the notice
  // lies above it and hides the choices while shown.
  busy_notice_ = new QLabel("Refreshing, please wait....", actions);
  busy_notice_->setObjectName("busy_notice");
  busy_notice_->setGeometry(service_state_->geometry());
  busy_notice_->setAlignment(Qt::AlignCenter);
  busy_notice_->setWordWrap(true);
  busy_notice_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  busy_notice_->setAutoFillBackground(true);
  busy_notice_->setStyleSheet("color: maroon;");
  busy_notice_->hide();
  // Bottom of the group's inside area, 430; the stop and start buttons sit at y 358 and 392, each
  // 28 high.
  const int bottom = kPanelHeight - 4;
  connect(Button(actions, "stop_service_button", "Stoppa Tjänsten", QRect(8, bottom - 72, inner, 28)),
          &QPushButton::clicked, this, &AdminWindow::StopService);
  connect(Button(actions, "start_service_button", "Starta Tjänsten", QRect(8, bottom - 38, inner, 28)),
          &QPushButton::clicked, this, &AdminWindow::StartService);
  return actions;
}

void AdminWindow::BuildBottomPanel() {
  bottom_bar_ = new GradientPanel(this);  // equal colours: an ordinary panel
  bottom_bar_->setObjectName("bottom_bar");
  bottom_bar_->setGeometry(0, kPanelHeight, kWidth, kBottomHeight);
  // Stäng closes the window through QWidget::close.
  connect(Button(bottom_bar_, "close_button", "Stäng", QRect(kWidth - 90, 5, 82, 26)), &QPushButton::clicked, this,
          &QWidget::close);
}

void AdminWindow::Unlock() {
  // A wrong password leaves the typed text in the field and the settings locked.
  if (!IsAdminPassword(password_->text().toStdString())) {
    ShowInfoMessage(this, "Fel lösen!");
    return;
  }
  // Reverses the constructor's stacking. The folder label is filled only now, although the folder
  // was read at construction.
  unlock_panel_->lower();
  settings_panel_->raise();
  settings_panel_->setEnabled(true);
  working_folder_label_->setText(QString::fromStdString(working_folder_));
  // The fields are filled from the store on a successful unlock, and then the service state is
  // read.
  ShowStoredSettings();
  RefreshServiceState();
}

void AdminWindow::ShowStoredSettings() {
  const AdminSettings s = LoadSettings();
  icon_placement_->Choose(s.icon_placement);
  backup_folder_->setText(QString::fromStdString(s.backup_folder));
  extensions_->setText(QString::fromStdString(s.extensions));
  telnet_port_->setValue(s.telnet_port);
  // Clearing first keeps repeated loads, such as Ångra, from listing folders twice.
  folder_list_->clear();
  for (const std::string& folder : s.folders) folder_list_->addItem(QString::fromStdString(folder));
}

AdminSettings AdminWindow::SettingsShown() const {
  return {icon_placement_->Chosen(), backup_folder_->text().toStdString(), extensions_->text().toStdString(),
          telnet_port_->value(), ListedFolders()};
}

std::vector<std::string> AdminWindow::ListedFolders() const {
  std::vector<std::string> folders;
  // Entries in list order; this order is what Save hands to SaveSettings.
  for (int i = 0; i < folder_list_->count(); ++i) folders.push_back(folder_list_->item(i)->text().toStdString());
  return folders;
}

void AdminWindow::Save() {
  try {
    // Every field shown is saved at once, including those left as loaded.
    SaveSettings(SettingsShown());
  } catch (const std::runtime_error& error) {
    // The window keeps the edits, so the operator can save again.
    ShowInfoMessage(this, QString::fromStdString(error.what()));
  }
}

std::optional<QString> AdminWindow::ChooseFolder(const QString& title, const QString& start) {
  const std::optional<QString> chosen = BrowseForFolder(this, title, start);
  // A cancelled dialog gives nothing; otherwise the chosen path goes through NormalizeFolder,
  // which the tests show turns both a/ and b/../a into a/.
  if (!chosen) return std::nullopt;
  return QString::fromStdString(NormalizeFolder(chosen->toStdString()));
}

void AdminWindow::AddFolder() {
  const std::optional<QString> folder = ChooseFolder(kFolderTitle, QString());
  // Added only when FolderInList reports 0 against the current entries, so a folder already
  // listed, in any spelling that normalises to the same path, is not added twice.
  if (folder && FolderInList(ListedFolders(), folder->toStdString()) == 0) folder_list_->addItem(*folder);
}

// Only an entry the operator selected is edited or removed, never merely the
// current one.
QListWidgetItem* AdminWindow::SelectedFolder() const {
  const QList<QListWidgetItem*> selected = folder_list_->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

void AdminWindow::EditFolder() {
  QListWidgetItem* selected = SelectedFolder();
  if (!selected) return;
  // The browse starts at the entry's own folder; choosing a folder already in the list, the
  // entry's own included, leaves the entry unchanged.
  const std::optional<QString> folder = ChooseFolder(kFolderTitle, selected->text());
  if (folder && FolderInList(ListedFolders(), folder->toStdString()) == 0) selected->setText(*folder);
}

void AdminWindow::RemoveFolder() {
  QListWidgetItem* selected = SelectedFolder();
  if (!selected) return;
  // Deleting a QListWidgetItem takes it out of its list.
  delete selected;
  // Qt hands the selection on to a neighbour; the operator chose none.
  folder_list_->clearSelection();
}

void AdminWindow::ChooseBackupFolder() {
  if (const std::optional<QString> folder = ChooseFolder(kBackupTitle, backup_folder_->text())) {
    backup_folder_->setText(*folder);
  }
}

void AdminWindow::StartService() {
  // Start and stop differ only in the command and the message shown on failure.
  RunServiceCommand(StartServiceAndWait, "An error occurred while trying to start the service!");
}

void AdminWindow::StopService() {
  RunServiceCommand(StopServiceAndWait, "An error occurred while trying to stop the service!");
}

// The wait blocks this thread, so the notice is painted before it starts.
void AdminWindow::RunServiceCommand(bool (*command)(std::string_view), const QString& failure) {
  busy_notice_->show();
  // repaint paints at once rather than waiting for the event loop, which the blocking command
  // would hold up.
  busy_notice_->repaint();
  // The failure message appears while the notice is still up. The state is read again whether or
  // not the command succeeded, and only then is the notice hidden.
  if (!command(kServiceName)) ShowInfoMessage(this, failure);
  RefreshServiceState();
  busy_notice_->hide();
}

void AdminWindow::RefreshServiceState() {
  // The state's numeric value less one is taken as the index in the status group; the tests expect
  // index -1 when the service is not installed.
  service_state_->Choose(static_cast<int>(GetServiceState(kServiceName)) - 1);
}

}  // namespace qx::admin
