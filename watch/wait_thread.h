// ChangeWaitThread: blocks on its watcher's completion port and hands every
// completed read to the main thread, then issues the next read.
#pragma once

#include "platform/mainloop/mainloop.h"

namespace qx {

class FolderWatcher;

class ChangeWaitThread : public ml::TThread {
 public:
  // Created suspended; the watcher starts it and frees it in Stop.
  explicit ChangeWaitThread(FolderWatcher& form) : ml::TThread(true), FForm(form) {}

 protected:
  void Execute() override;

 private:
  FolderWatcher& FForm;
};

}  // namespace qx
