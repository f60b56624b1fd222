// For tests: drives the settings window the way an operator does, answering
// the modal dialogs that its buttons open.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>

namespace qx::admin::test {

// The window's child of that name and type; fails the test when missing.
template <typename T>
T* Child(QWidget* window, const char* name) {
  T* child = window->findChild<T*>(name);
  if (!child) qFatal("no child %s", name);
  return child;
}

// Clicks the button; returns the text of the message box it showed (which
// is closed with OK after `while_open` has looked at the window), or an
// empty text when it showed none.
QString ClickForMessage(QAbstractButton* button, const std::function<void()>& while_open = {});

// Clicks the button and picks `folder` in the folder dialog it opens (or
// cancels it when `folder` is empty); returns the dialog's title.
QString ClickChoosingFolder(QAbstractButton* button, const QString& folder);

}  // namespace qx::admin::test
