// For the black-box tests: rewrites files with their in-file icon through
// icon workers, as a watcher starts them, and ends once every worker has
// released its file. The tests kill it at random moments.
#include <atomic>
#include <cstdio>
#include <string>

#include "icons/icon_worker.h"
#include "platform/mainloop/mainloop.h"
#include "service/environment.h"
#include "watch/ignore_messages.h"

namespace {

class Owner final : public qx::ml::MessageTarget {
 public:
  explicit Owner(int expected) : remaining_(expected) {}

 protected:
  qx::ml::LRESULT WndProc(qx::ml::UINT msg, qx::ml::WPARAM, qx::ml::LPARAM) override {
    if (msg == qx::FileToNotIgnoreMessage() && --remaining_ == 0) qx::ml::QuitMessageLoop();
    return 0;
  }

 private:
  int remaining_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: icon_rewrite_driver MONITORED_FOLDER BACKUP_FOLDER FILE...\n");
    return 2;
  }
  Owner owner(argc - 3);
  qx::ml::PostToMainThread([&] {
    for (int i = 3; i < argc; ++i) {
      auto* worker = new qx::TCreateICONThread(true);
      worker->gettempdir = qx::GetTempDir();
      worker->COMQXDicomVer = 1025;
      worker->filename = argv[i];
      worker->overwrite = true;
      worker->iconplace = 1;
      worker->backupdir = argv[2];
      worker->monitordir = argv[1];
      worker->OwnerFormHandle = owner.Handle();
      worker->FreeOnTerminate = true;
      worker->Start();
    }
  });
  qx::ml::RunMessageLoop();
  std::puts("done");
  return 0;
}
