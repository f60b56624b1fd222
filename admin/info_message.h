// The settings window's one way of showing a message.
#pragma once

#include <QString>
#include <QWidget>

namespace qx::admin {

// Tells an open progress window to step back, then shows a modal
// information box with the text and an OK button.
void ShowInfoMessage(QWidget* owner, const QString& text);

}  // namespace qx::admin
