// AdminWindow: the settings window. It opens locked; the right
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
#include "admin/choice_group.h"
#include "admin/gradient_panel.h"

namespace qx::admin {

// Also the exact title the tests check for.
inline constexpr char kWindowCaption[] = "Vestrand Thumbwell Admin   version: 1.00.0";

// Every widget pointer below is set by the Build methods during construction and parented into the
// window, so Qt deletes them with it and they stay non-null for the window's life.
class AdminWindow : public QWidget {
  Q_OBJECT

 public:
  AdminWindow();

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

  void Unlock();
  void Save();
  void AddFolder();
  void EditFolder();
  void RemoveFolder();
  void ChooseBackupFolder();
  void StartService();
  void StopService();

  void ShowStoredSettings();
  AdminSettings SettingsShown() const;
  std::vector<std::string> ListedFolders() const;
  QListWidgetItem* SelectedFolder() const;
  std::optional<QString> ChooseFolder(const QString& title, const QString& start);
  // command takes the service name and returns false on failure, as StartServiceAndWait and
  // StopServiceAndWait do.
  void RunServiceCommand(bool (*command)(std::string_view), const QString& failure);
  void RefreshServiceState();

  // Empty when the current folder could not be read.
  std::string working_folder_;

  GradientPanel* unlock_panel_ = nullptr;
  // Shares its rectangle with unlock_panel_; whichever is raised is the one seen.
  GradientPanel* settings_panel_ = nullptr;
  GradientPanel* save_bar_ = nullptr;
  GradientPanel* bottom_bar_ = nullptr;
  QLabel* busy_notice_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* working_folder_label_ = nullptr;
  QListWidget* folder_list_ = nullptr;
  // Its index is the service state value less one, set by RefreshServiceState.
  ChoiceGroup* service_state_ = nullptr;
  ChoiceGroup* icon_placement_ = nullptr;
  QLineEdit* extensions_ = nullptr;
  QSpinBox* telnet_port_ = nullptr;
  QLineEdit* backup_folder_ = nullptr;
};

}  // namespace qx::admin
