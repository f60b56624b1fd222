/*
 * Calls InactivateProgressApp before opening an information box titled with the owner's top-level
 * window title. exec blocks until OK is pressed.
 */
#include "admin/info_message.h"

#include <QMessageBox>

#include "admin/progress_notice.h"

namespace qx::admin {

void ShowInfoMessage(QWidget* owner, const QString& text) {
  InactivateProgressApp(owner);
  QMessageBox box(QMessageBox::Information, owner->window()->windowTitle(), text, QMessageBox::Ok, owner);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

}  // namespace qx::admin
