/*
 * Returns no value when Qt's directory dialog gives back an empty path, which is how a cancel
 * arrives.
 */
#include "admin/folder_chooser.h"

#include <QFileDialog>

namespace qx::admin {

std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const QString& start) {
  const QString chosen = QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

}  // namespace qx::admin
