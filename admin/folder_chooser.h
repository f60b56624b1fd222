// The folder chooser of the settings window.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

namespace qx::admin {

// Shows a folder dialog titled `title`, starting at `start` (or the user's
// default place when empty). Nothing when the user cancels.
std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const QString& start);

}  // namespace qx::admin
