#include "watch/folder_watcher.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/settings_keys.h"
#include "icons/icon_worker_pool.h"
#include "watch/change_handler.h"
#include "platform/system/file_ops.h"
#include "platform/system/system_info.h"
#include "watch/rescan_thread.h"
#include "watch/wait_thread.h"

namespace qx {
namespace {

constexpr unsigned kIgnoreListTimerMs = 2000;
// A folder that is watched is looked at every minute; one that is missing
// soon after it went, then less often, and at least every minute.
constexpr unsigned kFolderCheckMs = 60000;
constexpr unsigned kFirstLookMs = 1000;
// The watcher's own messages, posted to its window from other threads.
constexpr ml::UINT kJobsDoneMessage = 0x0401;
constexpr ml::UINT kFolderGoneMessage = 0x0402;

}  // namespace

FolderWatcher::FolderWatcher(LogFunction log)
    : TimerIgnoreList([this] { TimerIgnoreListTimer(); }, kIgnoreListTimerMs),
      TimerFolderCheck([this] { TimerFolderCheckTimer(); }, kFolderCheckMs),
      FLog(std::move(log)) {}

FolderWatcher::~FolderWatcher() {
  Stop();
  if (FRescanThread) {
    FRescanThread->Terminate();
    FRescanThread->WaitFor();
  }
  // No job may tell a watcher that is gone.
  Pool().Forget(this);
}

void FolderWatcher::Logg(const std::string& s, TLoggType sev) {
  if (FLog) FLog(s, sev);
}

IconWorkerPool& FolderWatcher::Pool() const { return Workers != nullptr ? *Workers : IconWorkerPool::Shared(); }

std::uint32_t FolderWatcher::NotifyFilter() const {
  std::uint32_t filter = 0;
  if (NotifyFileName) filter |= dc::kNotifyFileName;
  if (NotifyDirName) filter |= dc::kNotifyDirName;
  if (NotifyAttributes) filter |= dc::kNotifyAttributes;
  if (NotifySize) filter |= dc::kNotifySize;
  if (NotifyLastWrite) filter |= dc::kNotifyLastWrite;
  if (NotifyLastAccess) filter |= dc::kNotifyLastAccess;
  if (NotifyCreation) filter |= dc::kNotifyCreation;
  if (NotifySecurity) filter |= dc::kNotifySecurity;
  return filter;
}

bool FolderWatcher::IssueRead(int& error) {
  return FDirectoryHandle->ReadChanges(FChanges, WatchSubTree, FNotifyFilter, &FOverlapped, error);
}

void FolderWatcher::HandleBatch() {
  if (OnBatch) {
    OnBatch(*this, FChanges);
  } else {
    ChangeHandler(*this).HandleEvent(FChanges);
  }
  BatchHandled();
}

void FolderWatcher::HandleCompletedReads() {
  dc::CompletionPort::Packet packet;
  while (FCompletionPort && FCompletionPort->TryGet(packet)) {
    HandleBatch();
    int error = 0;
    IssueRead(error);  // a read that cannot be issued ends the news
  }
}

void FolderWatcher::Start() {
  // A second start would drop the port the wait thread is blocked on.
  if (Watching()) return;
  FNotifyFilter = NotifyFilter();
  if (FNotifyFilter == 0) {
    Logg("At least one Monitorevent must be chosen! Can not Monitor " + Folder, ltError);
    return;
  }
  int error = 0;
  FWatchedFolder = sys::IdentityOf(Folder);
  FDirectoryHandle = OpenChanges(Folder, error);
  if (!FDirectoryHandle) {
    Logg("Error creating handle to Folder: " + sys::SystemErrorText(error) + ". Can not Monitor " + Folder, ltError);
    return;
  }
  FHandledThrough = 0;  // a new handle numbers its records from 1
  FCompletionPort = std::make_unique<dc::CompletionPort>();
  FDirectoryHandle->Associate(*FCompletionPort, reinterpret_cast<std::uintptr_t>(this));
  FDirectoryHandle->SetProblemHandler([this](const std::string& message) { Logg(message, ltError); });
  // inotify sees only this machine's changes to a share: what others write
  // is found by scanning.
  const std::string share_type = sys::SharedFileSystemType(Folder);
  const int scan_seconds = std::max(1, NetworkScanSeconds);
  if (!share_type.empty()) FDirectoryHandle->ScanEvery(std::chrono::seconds(scan_seconds));
  // The news may come after this handle was replaced: it names its handle.
  FDirectoryHandle->SetGoneHandler(
      [window = Handle(), generation = ++FHandleGeneration] { ml::PostMessage(window, kFolderGoneMessage, generation, 0); });
  if (!IssueRead(error)) {
    FDirectoryHandle.reset();
    FCompletionPort.reset();
    Logg("Error creating handle to Monitor Folder: " + sys::SystemErrorText(error) + ". Can not Monitor " + Folder,
         ltError);
    return;
  }
  Logg("Monitoring Folder " + Folder, ltInfo);
  if (!share_type.empty()) {
    Logg(Folder + " is on a network file system (" + share_type + "), scanned every " + std::to_string(scan_seconds) +
             " s",
         ltInfo);
  }
  if (!ThreadedReads) return;
  FWatchThread = std::make_unique<ChangeWaitThread>(*this);
  FWatchThread->Start();
}

void FolderWatcher::Stop() {
  FKeepWatching = false;
  TimerFolderCheck.SetEnabled(false);
  StopWatching();
}

void FolderWatcher::StopWatching() {
  // While a stop waits for the wait thread it serves other work, which may
  // ask for a stop again: that one is left to the stop under way.
  if (!FCompletionPort || (ThreadedReads && !FWatchThread)) return;
  Logg("Stop Monitoring Folder " + Folder, ltInfo);
  try {
    if (FWatchThread) {
      FCompletionPort->Post({0, 0, nullptr});
      const std::unique_ptr<ChangeWaitThread> waiting = std::move(FWatchThread);
      // On the main thread this keeps serving a batch being handed over.
      waiting->WaitFor();
    }
    FDirectoryHandle.reset();
    FCompletionPort.reset();
    TimerIgnoreList.SetEnabled(false);
    // No record will be handled any more: nothing to hold paths back for.
    ReleaseDeferred(UINT64_MAX);
  } catch (const std::exception& e) {
    Logg(std::string("Error in Thread.onStop: ") + e.what(), ltError);
  }
}

void FolderWatcher::KeepWatching(bool absence_told) {
  FKeepWatching = true;
  FFolderAbsenceTold = absence_told;
  FRescanWhenBack = absence_told;
  FFailedFolder.reset();
  FLookingForFolder = false;
  CheckFolder(false);
}

void FolderWatcher::TimerFolderCheckTimer() {
  TimerFolderCheck.SetEnabled(false);
  if (FKeepWatching) CheckFolder(false);
}

// gone: the watch itself told that the folder went away.
void FolderWatcher::CheckFolder(bool gone) {
  const std::optional<sys::FileIdentity> identity = sys::IdentityOf(Folder);
  if (Watching() && (gone || identity != FWatchedFolder)) {
    Logg("Monitored folder " + Folder + " is gone or was replaced. Watching it again when it is back", ltWarning);
    FFolderAbsenceTold = true;
    FRescanWhenBack = true;
    StopWatching();
  }
  if (!Watching() && identity && identity != FFailedFolder) {
    Start();
    if (Watching()) {
      FFailedFolder.reset();
      if (FRescanWhenBack) {
        Logg("Monitored folder " + Folder + " is back. Rescanning it", ltInfo);
        Rescan();
      }
      FFolderAbsenceTold = false;
      FRescanWhenBack = false;
    } else {
      // Its start logged why; a folder put in its place is tried again.
      FFailedFolder = identity;
    }
  } else if (!identity && !FFolderAbsenceTold) {
    Logg("Folder " + Folder + " does not exist!", ltWarning);
    FFolderAbsenceTold = true;
    FRescanWhenBack = true;
  }
  if (!identity) FFailedFolder.reset();
  if (Watching()) {
    FFolderCheckMs = kFolderCheckMs;
  } else {
    FFolderCheckMs = FLookingForFolder ? std::min(kFolderCheckMs, 2 * FFolderCheckMs) : kFirstLookMs;
  }
  FLookingForFolder = !Watching();
  TimerFolderCheck.SetInterval(FFolderCheckMs);
  TimerFolderCheck.SetEnabled(true);
}

void FolderWatcher::ChangesLost() {
  Logg("Changes in " + Folder + " were lost. Rescanning it for files without their icon", ltWarning);
  Rescan();
}

void FolderWatcher::Rescan() {
  const std::lock_guard lock(FRescanLock);
  if (FRescanRunning) {
    FRescanAgain = true;
    return;
  }
  if (FRescanThread) FRescanThread->WaitFor();  // it has ended its work
  FRescanThread = std::make_unique<RescanThread>(*this);
  FRescanRunning = true;
  FRescanThread->Start();
}

bool FolderWatcher::Rescanning() const {
  const std::lock_guard lock(FRescanLock);
  return FRescanRunning;
}

// No read is armed while a batch is handled, so everything completed so far
// has now been handled.
void FolderWatcher::BatchHandled() {
  FHandledThrough = FDirectoryHandle->Completed();
  ReleaseDeferred(FHandledThrough);
}

void FolderWatcher::DeferRelease(const std::string& path, std::uint64_t barrier) {
  CancelRelease(path);
  FDeferredRelease.emplace(path, barrier);
  FDeferredByBarrier.emplace(barrier, path);
}

void FolderWatcher::CancelRelease(const std::string& path) {
  const auto it = FDeferredRelease.find(path);
  if (it == FDeferredRelease.end()) return;
  const auto [first, last] = FDeferredByBarrier.equal_range(it->second);
  for (auto entry = first; entry != last; ++entry) {
    if (entry->second == path) {
      FDeferredByBarrier.erase(entry);
      break;
    }
  }
  FDeferredRelease.erase(it);
}

void FolderWatcher::ReleaseDeferred(std::uint64_t handled_through) {
  while (!FDeferredByBarrier.empty() && FDeferredByBarrier.begin()->first <= handled_through) {
    const std::string path = std::move(FDeferredByBarrier.begin()->second);
    FDeferredByBarrier.erase(FDeferredByBarrier.begin());
    FDeferredRelease.erase(path);
    FIgnoreList.erase(path);
  }
}

// The records of the releasing writers' own writes may still be on their
// way: a path is taken off only once everything reported before now is
// handled. One barrier serves all the paths.
void FolderWatcher::Release(const std::vector<std::string>& paths) {
  std::optional<std::uint64_t> barrier;
  for (const std::string& path : paths) {
    if (NotInIgnoreList(path)) continue;
    if (!barrier) barrier = FDirectoryHandle ? FDirectoryHandle->Barrier() : 0;
    if (*barrier > FHandledThrough) {
      DeferRelease(path, *barrier);
    } else {
      CancelRelease(path);
      FIgnoreList.erase(path);
    }
  }
}

void FolderWatcher::IconJobDone(const std::string& path) {
  bool first = false;
  {
    const std::lock_guard lock(FJobsDoneLock);
    first = FJobsDone.empty();
    FJobsDone.push_back(path);
  }
  // One message takes all the files done until the main thread gets to it.
  if (first) ml::PostMessage(Handle(), kJobsDoneMessage, 0, 0);
}

void FolderWatcher::TakeJobsDone() {
  std::vector<std::string> done;
  {
    const std::lock_guard lock(FJobsDoneLock);
    done.swap(FJobsDone);
  }
  Release(done);
}

bool FolderWatcher::Claim(const std::string& path) {
  if (!NotInIgnoreList(path)) return false;
  FIgnoreList.insert(path);
  return true;
}

bool FolderWatcher::NotInIgnoreList(const std::string& path) const { return !FIgnoreList.contains(path); }

std::vector<std::string> FolderWatcher::IgnoreList() const {
  std::vector<std::string> list(FIgnoreList.begin(), FIgnoreList.end());
  std::sort(list.begin(), list.end());
  return list;
}

void FolderWatcher::SendFileToIgnore(const std::string& path) {
  // Announced again: a release still waiting for older records must not
  // take the new announcement off.
  CancelRelease(path);
  FIgnoreList.insert(path);
}

void FolderWatcher::SendFileToNotIgnore(const std::string& path) { Release({path}); }

void FolderWatcher::TimerIgnoreListTimer() {
  TimerIgnoreList.SetEnabled(false);
  FIgnoreList.clear();
  FDeferredRelease.clear();
  FDeferredByBarrier.clear();
}

ml::LRESULT FolderWatcher::WndProc(ml::UINT msg, ml::WPARAM wparam, ml::LPARAM) {
  if (msg == kJobsDoneMessage) {
    TakeJobsDone();
    return 1;
  }
  if (msg == kFolderGoneMessage) {
    if (FKeepWatching && wparam == FHandleGeneration) CheckFolder(true);
    return 1;
  }
  return 0;
}

}  // namespace qx
