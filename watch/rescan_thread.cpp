#include "watch/rescan_thread.h"

#include <chrono>
#include <thread>

#include "common/placement.h"
#include "icons/icon_worker_pool.h"
#include "watch/change_handler.h"
#include "watch/folder_watcher.h"

namespace qx {
namespace {

constexpr std::size_t kPortion = 256;
// Waiting jobs the rescan lets build up before it waits for the workers.
constexpr std::size_t kWaitingJobs = 4 * kPortion;
constexpr auto kRoomCheck = std::chrono::milliseconds(50);

}  // namespace

void RescanThread::Execute() {
  for (;;) {
    RescanOnce();
    const std::lock_guard lock(FForm.FRescanLock);
    if (!FForm.FRescanAgain || Terminated()) {
      FForm.FRescanRunning = false;
      FForm.FRescanAgain = false;
      return;
    }
    FForm.FRescanAgain = false;
  }
}

void RescanThread::RescanOnce() {
  const std::string folder = FForm.Folder;
  std::size_t handed = 0;
  std::vector<std::string> portion;
  for (const std::string& path : FForm.GetDicomFileList(folder)) {
    portion.push_back(path);
    if (portion.size() == kPortion && !HandOver(portion, handed)) return;
  }
  if (!HandOver(portion, handed)) return;
  FForm.Logg("Rescan of " + folder + " finished. " + std::to_string(handed) + " files handed to the icon workers",
             ltInfo);
}

bool RescanThread::HandOver(std::vector<std::string>& files, std::size_t& handed) {
  // Bounded waiting while the workers are busy: the only way to learn
  // that there is room again without tying the pool to its feeders.
  while (!Terminated() && FForm.Pool().Queued() > kWaitingJobs) std::this_thread::sleep_for(kRoomCheck);
  if (Terminated()) return false;
  Synchronize([&] {
    const int placement = FForm.IconPlacement();
    if (placement != kPlacementThumbnail && placement != kPlacementInFile) return;
    ChangeHandler handler(FForm);
    for (const std::string& path : files) {
      if (!FForm.NotInIgnoreList(path)) continue;  // a job has it already
      FForm.SendFileToIgnore(path);
      handler.CreateICONThread(path, false, placement);
      ++handed;
    }
  });
  files.clear();
  return true;
}

}  // namespace qx
