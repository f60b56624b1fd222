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
constexpr int kPanelHeight = kHeight - kBottomHeight;
constexpr int kActionsWidth = 192;

constexpr quint32 kRedish = 8421631;     // $8080FF
constexpr quint32 kYellowish = 8454143;  // $80FFFF
constexpr quint32 kGreenish = 8454016;   // $80FF80

constexpr char kFolderTitle[] = "Välj DICOMdir-katalog att övervaka";
constexpr char kBackupTitle[] = "Välj backupkatalog för DICOMdir-filerna";

// Every typed character of the password shows as "*".
class StarPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

QFont WindowFont() {
  QFont font;
  font.setFamilies({"Tahoma", "DejaVu Sans Condensed"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

TDrawPanel* GradientPanel(QWidget* parent, const char* name, quint32 start, quint32 end) {
  auto* panel = new TDrawPanel(parent);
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

TfrmQXThumbwellAdminMain::TfrmQXThumbwellAdminMain()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName("frmQXThumbwellAdminMain");
  setWindowTitle(kWindowCaption);
  setFont(WindowFont());
  setFixedSize(kWidth, kHeight);
  BuildUnlockPanel();
  BuildSettingsPanel();
  BuildBottomPanel();
  DrawPanel1->raise();
  DrawPanel2->lower();
  DrawPanel2->setEnabled(false);
  working_folder_ = CurrentFolder();
  if (working_folder_.empty()) {
    // The window still opens; the operator learns why the top line is empty.
    QTimer::singleShot(0, this, [this] { ShowInfoMessage(this, "Unable to get Current path"); });
  }
  CentreOnScreen();
}

void TfrmQXThumbwellAdminMain::CentreOnScreen() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TfrmQXThumbwellAdminMain::BuildUnlockPanel() {
  DrawPanel1 = GradientPanel(this, "DrawPanel1", kRedish, kYellowish);
  DrawPanel1->setGeometry(0, 0, kWidth, kPanelHeight);
  auto* heading = new QLabel("Inställningarna nås genom att först låsa upp Admin-programmet", DrawPanel1);
  heading->setGeometry(16, 16, kWidth - 32, 16);
  auto* prompt = new QLabel("Lösen:", DrawPanel1);
  prompt->setGeometry(16, 53, 40, 16);
  edLosen = Edit(DrawPanel1, "edLosen", QRect(60, 50, 121, 22));
  auto* style = new StarPasswordStyle;
  style->setParent(edLosen);
  edLosen->setStyle(style);
  edLosen->setEchoMode(QLineEdit::Password);
  QPushButton* unlock = Button(DrawPanel1, "BitBtn1", "Lås upp", QRect(190, 48, 80, 26));
  unlock->setDefault(true);
  connect(unlock, &QPushButton::clicked, this, &TfrmQXThumbwellAdminMain::BitBtn1Click);
  connect(edLosen, &QLineEdit::returnPressed, unlock, &QPushButton::click);
}

void TfrmQXThumbwellAdminMain::BuildSettingsPanel() {
  DrawPanel2 = GradientPanel(this, "DrawPanel2", kYellowish, kGreenish);
  DrawPanel2->setGeometry(0, 0, kWidth, kPanelHeight);
  BuildSettingsGroup(DrawPanel2)->setGeometry(4, 2, kWidth - kActionsWidth - 10, kPanelHeight - 4);
  BuildActionsGroup(DrawPanel2)->setGeometry(kWidth - kActionsWidth - 4, 2, kActionsWidth, kPanelHeight - 4);
}

QWidget* TfrmQXThumbwellAdminMain::BuildSettingsGroup(QWidget* parent) {
  QGroupBox* settings = Group(parent, "Inställningar för Thumbwell:", {});
  const int inner = kWidth - kActionsWidth - 10 - 16;
  Label3 = new QLabel(settings);
  Label3->setObjectName("Label3");
  Label3->setGeometry(10, 18, inner - 4, 14);
  BuildFolderGroup(settings)->setGeometry(8, 34, inner, 118);

  QGroupBox* placement =
      Group(settings, "Välj om miniatyrbilder skall skapas på separat fil eller i DICOMdir-filen", {8, 156, inner, 62});
  RadioGroup2 = new TRadioGroup("Ikontyp", {"ICON på fil (*.tmb)", "ICON i DICOMdir-fil"}, 2, placement);
  RadioGroup2->setObjectName("RadioGroup2");
  RadioGroup2->setGeometry(8, 16, inner - 16, 40);

  QGroupBox* extensions = Group(settings, "Filer med följande ändelser betraktas som DICOMdir-filer:", {8, 222, inner, 44});
  Edit1 = Edit(extensions, "Edit1", QRect(8, 17, inner - 16, 21));

  QGroupBox* telnet = Group(settings, "Telnet - Port", {8, 270, inner, 44});
  (new QLabel("Den port Thumbwell startar Telnet-server:", telnet))->setGeometry(8, 20, 210, 16);
  SpinEdit2 = new QSpinBox(telnet);
  SpinEdit2->setObjectName("SpinEdit2");
  SpinEdit2->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  SpinEdit2->setGeometry(226, 17, 90, 21);

  QGroupBox* backup = Group(settings, "Backup-katalog för DICOMdir-filer", {8, 318, inner, 48});
  EdPasisPath = Edit(backup, "EdPasisPath", QRect(8, 19, inner - 104, 21));
  connect(Button(backup, "BitBtn4", "Välj...", QRect(inner - 88, 17, 80, 25)), &QPushButton::clicked, this,
          &TfrmQXThumbwellAdminMain::BitBtn4Click);

  auto* sunken = new TDrawPanel(settings);
  sunken->SetBevelOuter(TBevelCut::bvLowered);
  sunken->setGeometry(8, 374, inner, 46);
  DrawPanel3 = GradientPanel(sunken, "DrawPanel3", kGreenish, kRedish);
  DrawPanel3->setGeometry(1, 1, inner - 2, 44);
  QPushButton* save = Button(DrawPanel3, "btnSpara", "Spara", QRect(8, 9, 90, 26));
  save->setToolTip("Sparar inmatade uppgifter till registret");
  connect(save, &QPushButton::clicked, this, &TfrmQXThumbwellAdminMain::btnSparaClick);
  QPushButton* undo = Button(DrawPanel3, "btnCancel", "Ångra", QRect(inner - 100, 9, 90, 26));
  undo->setToolTip("Ångrar alla inmatade uppgifter");
  connect(undo, &QPushButton::clicked, this, &TfrmQXThumbwellAdminMain::btnCancelClick);
  return settings;
}

QWidget* TfrmQXThumbwellAdminMain::BuildFolderGroup(QWidget* parent) {
  QGroupBox* folders = Group(parent, "Kataloger att övervaka (minst en måste finnas)", {});
  const int width = kWidth - kActionsWidth - 10 - 16;
  ListBox1 = new QListWidget(folders);
  ListBox1->setObjectName("ListBox1");
  ListBox1->setGeometry(8, 18, width - 104, 92);
  const int x = width - 88;
  connect(Button(folders, "newbutton", "Lägg till...", QRect(x, 18, 80, 25)), &QPushButton::clicked, this,
          &TfrmQXThumbwellAdminMain::newbuttonClick);
  connect(Button(folders, "editbutton", "Redigera...", QRect(x, 48, 80, 25)), &QPushButton::clicked, this,
          &TfrmQXThumbwellAdminMain::editbuttonClick);
  connect(Button(folders, "Button1", "Radera", QRect(x, 78, 80, 25)), &QPushButton::clicked, this,
          &TfrmQXThumbwellAdminMain::Button1Click);
  return folders;
}

QWidget* TfrmQXThumbwellAdminMain::BuildActionsGroup(QWidget* parent) {
  QGroupBox* actions = Group(parent, "Actions", {});
  const int inner = kActionsWidth - 16;
  QStringList states;
  for (std::uint32_t state = svc::kStopped; state <= svc::kPaused; ++state) {
    states << QString::fromStdString(svc::StateName(static_cast<svc::ServiceState>(state)));
  }
  RadioGroup1 = new TRadioGroup("Service Status", states, 1, actions);
  RadioGroup1->setObjectName("RadioGroup1");
  RadioGroup1->setGeometry(4, 18, kActionsWidth - 8, 190);  // room for SERVICE_CONTINUE_PENDING
  Panel2 = new QLabel("Refreshing, please wait....", actions);
  Panel2->setObjectName("Panel2");
  Panel2->setGeometry(RadioGroup1->geometry());
  Panel2->setAlignment(Qt::AlignCenter);
  Panel2->setWordWrap(true);
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel2->setAutoFillBackground(true);
  Panel2->setStyleSheet("color: maroon;");
  Panel2->hide();
  const int bottom = kPanelHeight - 4;
  connect(Button(actions, "btnStopService", "Stoppa Tjänsten", QRect(8, bottom - 72, inner, 28)),
          &QPushButton::clicked, this, &TfrmQXThumbwellAdminMain::btnStopServiceClick);
  connect(Button(actions, "btnRestartService", "Starta Tjänsten", QRect(8, bottom - 38, inner, 28)),
          &QPushButton::clicked, this, &TfrmQXThumbwellAdminMain::btnRestartServiceClick);
  return actions;
}

void TfrmQXThumbwellAdminMain::BuildBottomPanel() {
  Panel1 = new TDrawPanel(this);  // equal colours: an ordinary panel
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(0, kPanelHeight, kWidth, kBottomHeight);
  connect(Button(Panel1, "BitBtn2", "Stäng", QRect(kWidth - 90, 5, 82, 26)), &QPushButton::clicked, this,
          &QWidget::close);
}

void TfrmQXThumbwellAdminMain::BitBtn1Click() {
  if (!IsAdminPassword(edLosen->text().toStdString())) {
    ShowInfoMessage(this, "Fel lösen!");
    return;
  }
  DrawPanel1->lower();
  DrawPanel2->raise();
  DrawPanel2->setEnabled(true);
  Label3->setText(QString::fromStdString(working_folder_));
  btnCancelClick();
  RefreshServiceState();
}

void TfrmQXThumbwellAdminMain::btnCancelClick() { LoadSettings(); }

void TfrmQXThumbwellAdminMain::LoadSettings() {
  const AdminSettings s = admin::LoadSettings();
  RadioGroup2->SetItemIndex(s.icon_placement);
  EdPasisPath->setText(QString::fromStdString(s.backup_folder));
  Edit1->setText(QString::fromStdString(s.extensions));
  SpinEdit2->setValue(s.telnet_port);
  ListBox1->clear();
  for (const std::string& folder : s.folders) ListBox1->addItem(QString::fromStdString(folder));
}

AdminSettings TfrmQXThumbwellAdminMain::SettingsShown() const {
  return {RadioGroup2->ItemIndex(), EdPasisPath->text().toStdString(), Edit1->text().toStdString(),
          SpinEdit2->value(), ListedFolders()};
}

std::vector<std::string> TfrmQXThumbwellAdminMain::ListedFolders() const {
  std::vector<std::string> folders;
  for (int i = 0; i < ListBox1->count(); ++i) folders.push_back(ListBox1->item(i)->text().toStdString());
  return folders;
}

void TfrmQXThumbwellAdminMain::btnSparaClick() {
  try {
    SaveSettings(SettingsShown());
  } catch (const std::runtime_error& error) {
    // The window keeps the edits, so the operator can save again.
    ShowInfoMessage(this, QString::fromStdString(error.what()));
  }
}

std::optional<QString> TfrmQXThumbwellAdminMain::ChooseFolder(const QString& title, const QString& start) {
  const std::optional<QString> chosen = BrowseForFolder(this, title, start);
  if (!chosen) return std::nullopt;
  return QString::fromStdString(NormalizeFolder(chosen->toStdString()));
}

void TfrmQXThumbwellAdminMain::newbuttonClick() {
  const std::optional<QString> folder = ChooseFolder(kFolderTitle, QString());
  if (folder && FolderInList(ListedFolders(), folder->toStdString()) == 0) ListBox1->addItem(*folder);
}

// Only an entry the operator selected is edited or removed, never merely the
// current one.
QListWidgetItem* TfrmQXThumbwellAdminMain::SelectedFolder() const {
  const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

void TfrmQXThumbwellAdminMain::editbuttonClick() {
  QListWidgetItem* selected = SelectedFolder();
  if (!selected) return;
  const std::optional<QString> folder = ChooseFolder(kFolderTitle, selected->text());
  if (folder && FolderInList(ListedFolders(), folder->toStdString()) == 0) selected->setText(*folder);
}

void TfrmQXThumbwellAdminMain::Button1Click() {
  QListWidgetItem* selected = SelectedFolder();
  if (!selected) return;
  delete selected;
  // Qt hands the selection on to a neighbour; the operator chose none.
  ListBox1->clearSelection();
}

void TfrmQXThumbwellAdminMain::BitBtn4Click() {
  if (const std::optional<QString> folder = ChooseFolder(kBackupTitle, EdPasisPath->text())) {
    EdPasisPath->setText(*folder);
  }
}

void TfrmQXThumbwellAdminMain::btnRestartServiceClick() {
  RunServiceCommand(StartServiceAndWait, "An error occurred while trying to start the service!");
}

void TfrmQXThumbwellAdminMain::btnStopServiceClick() {
  RunServiceCommand(StopServiceAndWait, "An error occurred while trying to stop the service!");
}

// The wait blocks this thread, so the notice is painted before it starts.
void TfrmQXThumbwellAdminMain::RunServiceCommand(bool (*command)(std::string_view), const QString& failure) {
  Panel2->show();
  Panel2->repaint();
  if (!command(kServiceName)) ShowInfoMessage(this, failure);
  RefreshServiceState();
  Panel2->hide();
}

void TfrmQXThumbwellAdminMain::RefreshServiceState() {
  RadioGroup1->SetItemIndex(static_cast<int>(GetServiceState(kServiceName)) - 1);
}

}  // namespace qx::admin
