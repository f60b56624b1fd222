// TfrmQXThumbwellAdminMain: the settings window. It opens locked; the right
// password brings the settings panel, with the service controls, to the front.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_settings.h"
#include "admin/draw_panel.h"
#include "admin/radio_group.h"

namespace qx::admin {

inline constexpr char kWindowCaption[] = "Vestrand Thumbwell Admin   version: 1.00.0";

class TfrmQXThumbwellAdminMain : public QWidget {
  Q_OBJECT

 public:
  TfrmQXThumbwellAdminMain();

  // The process's current folder when the window was made, ending in "/".
  const std::string& WorkingFolder() const { return working_folder_; }

 private:
  void BuildUnlockPanel();
  void BuildSettingsPanel();
  QWidget* BuildSettingsGroup(QWidget* parent);
  QWidget* BuildFolderGroup(QWidget* parent);
  QWidget* BuildActionsGroup(QWidget* parent);
  void BuildBottomPanel();
  void CentreOnScreen();

  void BitBtn1Click();
  void btnCancelClick();
  void btnSparaClick();
  void newbuttonClick();
  void editbuttonClick();
  void Button1Click();
  void BitBtn4Click();
  void btnRestartServiceClick();
  void btnStopServiceClick();

  void LoadSettings();
  AdminSettings SettingsShown() const;
  std::vector<std::string> ListedFolders() const;
  QListWidgetItem* SelectedFolder() const;
  std::optional<QString> ChooseFolder(const QString& title, const QString& start);
  void RunServiceCommand(bool (*command)(std::string_view), const QString& failure);
  void RefreshServiceState();

  std::string working_folder_;

  TDrawPanel* DrawPanel1 = nullptr;
  TDrawPanel* DrawPanel2 = nullptr;
  TDrawPanel* DrawPanel3 = nullptr;
  TDrawPanel* Panel1 = nullptr;
  QLabel* Panel2 = nullptr;
  QLineEdit* edLosen = nullptr;
  QLabel* Label3 = nullptr;
  QListWidget* ListBox1 = nullptr;
  TRadioGroup* RadioGroup1 = nullptr;
  TRadioGroup* RadioGroup2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QSpinBox* SpinEdit2 = nullptr;
  QLineEdit* EdPasisPath = nullptr;
};

}  // namespace qx::admin
