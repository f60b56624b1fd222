// FolderWatcher, the watcher of one monitored folder: it keeps one
// directory-change read open on the folder's tree through a completion port
// of its own, and its wait thread hands every batch of changes (a typed list)
// to the main thread. It owns the ignore list, which paths enter and leave on
// the main thread, and through the icon jobs it hands out. Kept watching, it
// looks after its folder: lost changes and a folder that went away and came
// back are followed by a rescan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/log_level.h"
#include "common/placement.h"
#include "icons/dicom_instance.h"
#include "icons/icon_job.h"
#include "log/log_function.h"
#include "platform/dirchanges/dirchanges.h"
#include "platform/mainloop/mainloop.h"
#include "platform/system/file_identity.h"

namespace qx {

class IconMaker;
class IconWorkerPool;
class RescanThread;
class ChangeWaitThread;

class FolderWatcher : public ml::MessageTarget, public IconJobOwner {
 public:
  // log: where the watcher's entries go; they are not counted as the
  // service's errors.
  explicit FolderWatcher(LogFunction log);
  ~FolderWatcher() override;

  // Settings, filled by the service before Start.
  std::string Folder;  // monitored folder, with a trailing '/'
  bool WatchSubTree = true;
  bool NotifyFileName = true;
  bool NotifyDirName = false;
  bool NotifyAttributes = false;
  bool NotifySize = true;
  bool NotifyLastWrite = false;
  bool NotifyLastAccess = false;
  bool NotifyCreation = false;
  bool NotifySecurity = false;
  std::string Extensions;    // extension list
  std::string BackupFolder;  // backup folder; empty when backup is disabled
  int COMQXDicomVer = 0;
  // How often a folder on a network or FUSE file system is scanned for what
  // other machines wrote, in seconds (at least 1).
  int NetworkScanSeconds = 10;
  void SetIconPlacement(int placement) { FPlacement = LimitIconPlacement(placement); }
  int IconPlacement() const { return FPlacement; }

  void Start();
  // Also ends KeepWatching.
  void Stop();
  bool Watching() const { return FCompletionPort != nullptr; }
  // Starts watching and keeps at it: a folder that is missing, goes away or
  // is replaced is logged once and looked for again (soon, then at least
  // every minute); when it is there again it is watched and rescanned.
  // absence_told: its caller has logged that the folder is missing.
  void KeepWatching(bool absence_told = false);
  // Lost changes: logged, and the tree rescanned.
  void ChangesLost();
  // Hands every listed file below the folder that is not on the ignore
  // list to the icon workers without overwrite, so only missing icons and
  // thumbnails are made. On a thread of its own; a rescan asked for while
  // one runs follows it.
  void Rescan();
  bool Rescanning() const;
  void Logg(const std::string& s, TLoggType sev);
  // Where the watcher's entries go; its icon jobs log there too.
  const LogFunction& Log() const { return FLog; }
  // The full refresh: makes the missing icons of every listed file below the
  // folder, on the calling thread; returns the number made. The watcher
  // keeps watching, and a file that an icon job has is left to it. Two
  // refreshes of one watcher never overlap.
  std::int32_t UpdateAllObjects();
  // The refresh's threads (as many as processors unless a test says).
  std::size_t RefreshThreads = 0;
  // Every file below folder, depth first.
  std::vector<std::string> GetFileList(const std::string& folder);
  void ScanFolder(const std::string& folder, std::vector<std::string>& list);
  // Whether the extension (without its dot) is on the extension list.
  bool IsDICOMDirExt(const std::string& ext) const;
  // The files below folder whose extension is on the extension list, depth first.
  std::vector<std::string> GetDicomFileList(const std::string& folder);

  // The icon writers as the full refresh runs them: true when the icon or
  // thumbnail was made.
  bool CreateICONinFile(const std::string& file, bool overwrite);
  bool CreateICONtoFile(const std::string& file, bool overwrite);
  // Where the writers get their component instance (a seam for tests).
  DicomFactory CreateDataSet = CreateDicomDataSet;
  // Where the folder's change records come from (a seam for tests: a fake
  // source the test feeds).
  std::function<std::unique_ptr<dc::ChangeSource>(const std::string& folder, int& error)> OpenChanges =
      [](const std::string& folder, int& error) -> std::unique_ptr<dc::ChangeSource> {
    return dc::DirectoryHandle::Open(folder, error);
  };
  // False: no wait thread; a test steps completed reads on the main thread
  // with HandleCompletedReads.
  bool ThreadedReads = true;
  // On the main thread: handles every read completed so far and issues the
  // next read, as the wait thread does.
  void HandleCompletedReads();

  // The ignore list; on the main thread.
  bool NotInIgnoreList(const std::string& path) const;
  void SendFileToIgnore(const std::string& path);
  void SendFileToNotIgnore(const std::string& path);
  void TimerIgnoreListTimer();
  // Sorted.
  std::vector<std::string> IgnoreList() const;

  // From a job's thread: the file leaves the ignore list once the records
  // of the job's own writes have been handled.
  void IconJobDone(const std::string& path) override;
  // Where the jobs go (the process's shared pool unless a test says).
  IconWorkerPool* Workers = nullptr;
  IconWorkerPool& Pool() const;

  // Files written (or renamed into place) that were gone when their record
  // was handled: an error only when no later record tells that they were
  // renamed away (the change handler's, kept from one batch to the next).
  std::vector<std::string> FMissingWritten;

  // Takes the place of the change handler when set (tests record batches
  // with it): gets each batch on the main thread.
  std::function<void(FolderWatcher& form, const dc::ChangeList& batch)> OnBatch;

  ml::Timer TimerIgnoreList;
  ml::Timer TimerFolderCheck;

 protected:
  ml::LRESULT WndProc(ml::UINT msg, ml::WPARAM wparam, ml::LPARAM lparam) override;

 private:
  friend class ChangeWaitThread;
  friend class RescanThread;
  friend class FullRefresh;
  std::uint32_t NotifyFilter() const;
  bool IssueRead(int& error);
  void StopWatching();
  // The completed read's batch, on the main thread.
  void HandleBatch();
  void BatchHandled();
  void Release(const std::vector<std::string>& paths);
  void DeferRelease(const std::string& path, std::uint64_t barrier);
  void CancelRelease(const std::string& path);
  void ReleaseDeferred(std::uint64_t handled_through);
  void TakeJobsDone();
  void TimerFolderCheckTimer();
  void CheckFolder(bool gone);
  // Claims a file for the full refresh or a rescan; false when a job has it.
  bool Claim(const std::string& path);
  // The writers in the watcher's form; log takes their entries (the
  // watcher's log unless given).
  IconMaker Maker(std::function<void(const std::string&, TLoggType)> log = nullptr);

  int FPlacement = kPlacementInFile;
  std::unique_ptr<dc::ChangeSource> FDirectoryHandle;
  std::unique_ptr<dc::CompletionPort> FCompletionPort;
  std::unique_ptr<ChangeWaitThread> FWatchThread;
  std::uint32_t FNotifyFilter = 0;
  dc::ChangeList FChanges;  // what the armed read delivers
  int FOverlapped = 0;
  void* FPOverlapped = &FOverlapped;
  std::unordered_set<std::string> FIgnoreList;
  // Paths a worker has released, kept listed until the records queued
  // before the release (the worker's own writes) have been handled: by
  // path, and by the record number they wait for.
  std::unordered_map<std::string, std::uint64_t> FDeferredRelease;
  std::multimap<std::uint64_t, std::string> FDeferredByBarrier;
  std::mutex FRefreshing;
  std::uint64_t FHandledThrough = 0;  // last record number handed to OnBatch
  // Files the jobs are done with, waiting for the main thread.
  std::mutex FJobsDoneLock;
  std::vector<std::string> FJobsDone;
  // Kept watching: the folder's identity while watched, whether its
  // absence was told, and the next look's delay.
  bool FKeepWatching = false;
  std::optional<sys::FileIdentity> FWatchedFolder;
  std::optional<sys::FileIdentity> FFailedFolder;  // a present folder that could not be watched
  bool FFolderAbsenceTold = false;
  bool FRescanWhenBack = false;
  bool FLookingForFolder = false;
  ml::WPARAM FHandleGeneration = 0;
  unsigned FFolderCheckMs = 0;
  std::unique_ptr<RescanThread> FRescanThread;
  mutable std::mutex FRescanLock;
  bool FRescanRunning = false;
  bool FRescanAgain = false;
  LogFunction FLog;
};

}  // namespace qx
