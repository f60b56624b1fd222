// TForm1, the watcher of one monitored folder: it keeps one directory-change
// read open on the folder's tree through a completion port of its own, and
// its wait thread hands every batch of change records to the main thread. It
// owns the ignore list, which paths enter and leave through two registered
// messages sent to its window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/log_level.h"
#include "common/placement.h"
#include "icons/dicom_instance.h"
#include "platform/dirchanges/dirchanges.h"
#include "platform/mainloop/mainloop.h"
#include "service/nt_event_log.h"

namespace qx {

class IconMaker;
class TWaitThread;

class TForm1 : public ml::MessageTarget {
 public:
  static constexpr std::uint32_t kNotificationBufferSize = 4097;

  TForm1();
  ~TForm1() override;

  // Settings, filled by the service before Start.
  std::string ePath;  // monitored folder, with a trailing '/'
  bool ckWatchSubTree = true;
  bool ckMonitorFileName = true;
  bool ckMonitorDirName = false;
  bool ckMonitorAttributes = false;
  bool ckMonitorSize = true;
  bool ckMonitorLastWrite = false;
  bool ckMonitorLastAccess = false;
  bool ckMonitorCreationDate = false;
  bool ckMonitorSecurity = false;
  std::string Label1;    // extension list
  std::string CJLabel1;  // backup folder; empty when backup is disabled
  int COMQXDicomVer = 0;
  // How often a folder on a network or FUSE file system is scanned for what
  // other machines wrote, in seconds (at least 1).
  int NetworkScanSeconds = 10;
  void SetIconPlacement(int placement) { RadioGroup1 = LimitIconPlacement(placement); }
  int IconPlacement() const { return RadioGroup1; }

  void bStartClick();
  void bStopClick();
  bool Watching() const { return FCompletionPort != nullptr; }
  void Logg(const std::string& s, TLoggType sev);
  // The full refresh: makes the missing icons of every listed file below the
  // folder, on the calling thread, with the watcher stopped meanwhile;
  // returns the number made. Two refreshes of one watcher never overlap.
  std::int32_t UpdateAllObjects();
  // Every file below folder, depth first.
  std::vector<std::string> GetFileList(const std::string& folder);
  void ScanFolder(const std::string& folder, std::vector<std::string>& list);
  // Whether the extension (without its dot) is on the extension list.
  bool IsDICOMDirExt(const std::string& ext) const;

  // The icon writers as the full refresh runs them: true when the icon or
  // thumbnail was made.
  bool CreateICONinFile(const std::string& file, bool overwrite);
  bool CreateICONtoFile(const std::string& file, bool overwrite);
  // Where the writers get their component instance (a seam for tests).
  DicomFactory CreateDataSet = CreateDicomDataSet;

  // The ignore list.
  bool NotInIgnoreList(const std::string& path) const;
  void SendFileToIgnore(const std::string& path);
  void SendFileToNotIgnore(const std::string& path);
  void TimerIgnoreListTimer();
  const std::vector<std::string>& IgnoreList() const { return FIgnoreList; }

  // Takes the place of the change handler when set (tests record batches
  // with it): gets each batch on the main thread, the buffer and the number
  // of bytes the read delivered.
  std::function<void(TForm1& form, const std::uint8_t* buffer, std::uint32_t bytes)> OnBatch;

  ml::Timer TimerIgnoreList;

 protected:
  ml::LRESULT WndProc(ml::UINT msg, ml::WPARAM wparam, ml::LPARAM lparam) override;

 private:
  friend class TWaitThread;
  std::uint32_t NotifyFilter() const;
  bool IssueRead(int& error);
  void BatchHandled();
  void ReleaseDeferred(std::uint64_t handled_through);
  IconMaker Maker();

  int RadioGroup1 = kPlacementInFile;
  std::unique_ptr<dc::DirectoryHandle> FDirectoryHandle;
  std::unique_ptr<dc::CompletionPort> FCompletionPort;
  std::unique_ptr<TWaitThread> FWatchThread;
  std::uint32_t FNotifyFilter = 0;
  alignas(4) std::uint8_t FNotificationBuffer[kNotificationBufferSize] = {};
  int FOverlapped = 0;
  void* FPOverlapped = &FOverlapped;
  std::vector<std::string> FIgnoreList;
  // Paths a worker has released, kept listed until the records queued
  // before the release (the worker's own writes) have been handled.
  std::vector<std::pair<std::string, std::uint64_t>> FDeferredRelease;
  std::mutex FRefreshing;
  std::uint64_t FHandledThrough = 0;  // last record number handed to OnBatch
  TfisNTEventLog fisNTEventLog1;
};

}  // namespace qx
