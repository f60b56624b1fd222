#include "admin/window_driver.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

namespace qx::admin::test {
namespace {

// Runs `answer` on the first modal dialog that opens while the button's
// click runs.
void ClickAnswering(QAbstractButton* button, const std::function<void(QWidget*)>& answer) {
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      poll.stop();
      answer(modal);
    }
  });
  poll.start();
  button->click();
}

}  // namespace

QString ClickForMessage(QAbstractButton* button, const std::function<void()>& while_open) {
  QString text;
  ClickAnswering(button, [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) qFatal("expected a message box");
    text = box->text();
    if (while_open) while_open();
    box->button(QMessageBox::Ok)->click();
  });
  return text;
}

QString ClickChoosingFolder(QAbstractButton* button, const QString& folder) {
  QString title;
  ClickAnswering(button, [&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) qFatal("expected a folder dialog");
    title = dialog->windowTitle();
    if (folder.isEmpty()) {
      dialog->reject();
      return;
    }
    // What is typed in the name field wins over the folder shown.
    dialog->setDirectory(folder);
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!name) qFatal("folder dialog without a name field");
    name->setText(folder);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it; the dialog still runs its own check
  });
  return title;
}

}  // namespace qx::admin::test
