// QXThumbwellAdmin: the settings and service-control window.
#include <QApplication>

#include "admin/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qx::admin::TfrmQXThumbwellAdminMain window;
  window.show();
  return app.exec();
}
