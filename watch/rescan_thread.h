// RescanThread: goes through a watcher's tree after changes were lost or
// the folder came back, and hands every listed file that no job has to the
// icon workers without overwrite: only missing icons and thumbnails are
// made. It hands files over in portions, and no faster than the workers
// take them, so a large tree never fills memory with waiting jobs.
#pragma once

#include <string>
#include <vector>

#include "platform/mainloop/mainloop.h"

namespace qx {

class FolderWatcher;

class RescanThread : public ml::TThread {
 public:
  // Created suspended; the watcher starts it and frees it.
  explicit RescanThread(FolderWatcher& form) : ml::TThread(true), FForm(form) {}

 protected:
  void Execute() override;

 private:
  void RescanOnce();
  // False when the rescan was ended meanwhile.
  bool HandOver(std::vector<std::string>& files, std::size_t& handed);

  FolderWatcher& FForm;
};

}  // namespace qx
