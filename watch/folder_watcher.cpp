#include "watch/folder_watcher.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "common/settings_keys.h"
#include "platform/system/file_ops.h"
#include "platform/system/system_info.h"
#include "watch/ignore_messages.h"
#include "watch/wait_thread.h"

namespace qx {
namespace {

constexpr unsigned kIgnoreListTimerMs = 2000;
constexpr const char* kEventSourceName = "Vestrand Thumbwell Server";

}  // namespace

TForm1::TForm1() : TimerIgnoreList([this] { TimerIgnoreListTimer(); }, kIgnoreListTimerMs) {
  fisNTEventLog1.SetAppName(kEventSourceName);
  try {
    fisNTEventLog1.InitLogging();
  } catch (const ENTLogError&) {
    // A watcher without a log still watches; its entries are dropped.
  }
  FileToIgnoreMessage();
  FileToNotIgnoreMessage();
}

TForm1::~TForm1() { bStopClick(); }

void TForm1::Logg(const std::string& s, TLoggType sev) { LogAtLevel(fisNTEventLog1, s, sev); }

std::uint32_t TForm1::NotifyFilter() const {
  std::uint32_t filter = 0;
  if (ckMonitorFileName) filter |= dc::kNotifyFileName;
  if (ckMonitorDirName) filter |= dc::kNotifyDirName;
  if (ckMonitorAttributes) filter |= dc::kNotifyAttributes;
  if (ckMonitorSize) filter |= dc::kNotifySize;
  if (ckMonitorLastWrite) filter |= dc::kNotifyLastWrite;
  if (ckMonitorLastAccess) filter |= dc::kNotifyLastAccess;
  if (ckMonitorCreationDate) filter |= dc::kNotifyCreation;
  if (ckMonitorSecurity) filter |= dc::kNotifySecurity;
  return filter;
}

bool TForm1::IssueRead(int& error) {
  std::memset(FNotificationBuffer, 0, sizeof FNotificationBuffer);
  return FDirectoryHandle->ReadChanges(FNotificationBuffer, kNotificationBufferSize, ckWatchSubTree, FNotifyFilter,
                                       &FOverlapped, error);
}

void TForm1::bStartClick() {
  // A second start would drop the port the wait thread is blocked on.
  if (Watching()) return;
  FNotifyFilter = NotifyFilter();
  if (FNotifyFilter == 0) {
    Logg("At least one Monitorevent must be chosen! Can not Monitor " + ePath, ltError);
    return;
  }
  int error = 0;
  FDirectoryHandle = dc::DirectoryHandle::Open(ePath, error);
  if (!FDirectoryHandle) {
    Logg("Error creating handle to Folder: " + sys::SystemErrorText(error) + ". Can not Monitor " + ePath, ltError);
    return;
  }
  FHandledThrough = 0;  // a new handle numbers its records from 1
  FCompletionPort = std::make_unique<dc::CompletionPort>();
  FDirectoryHandle->Associate(*FCompletionPort, reinterpret_cast<std::uintptr_t>(this));
  FDirectoryHandle->SetProblemHandler([this](const std::string& message) { Logg(message, ltError); });
  // inotify sees only this machine's changes to a share: what others write
  // is found by scanning.
  const std::string share_type = sys::SharedFileSystemType(ePath);
  const int scan_seconds = std::max(1, NetworkScanSeconds);
  if (!share_type.empty()) FDirectoryHandle->ScanEvery(std::chrono::seconds(scan_seconds));
  if (!IssueRead(error)) {
    FDirectoryHandle.reset();
    FCompletionPort.reset();
    Logg("Error creating handle to Monitor Folder: " + sys::SystemErrorText(error) + ". Can not Monitor " + ePath,
         ltError);
    return;
  }
  Logg("Monitoring Folder " + ePath, ltInfo);
  if (!share_type.empty()) {
    Logg(ePath + " is on a network file system (" + share_type + "), scanned every " + std::to_string(scan_seconds) +
             " s",
         ltInfo);
  }
  FWatchThread = std::make_unique<TWaitThread>(*this);
  FWatchThread->Start();
}

void TForm1::bStopClick() {
  if (!FCompletionPort) return;
  Logg("Stop Monitoring Folder " + ePath, ltInfo);
  try {
    FCompletionPort->Post({0, 0, nullptr});
    // On the main thread this keeps serving a batch being handed over.
    FWatchThread->WaitFor();
    FWatchThread.reset();
    FDirectoryHandle.reset();
    FCompletionPort.reset();
    TimerIgnoreList.SetEnabled(false);
    // No record will be handled any more: nothing to hold paths back for.
    ReleaseDeferred(UINT64_MAX);
  } catch (const std::exception& e) {
    Logg(std::string("Error in Thread.onStop: ") + e.what(), ltError);
  }
}

// No read is armed while a batch is handled, so everything completed so far
// has now been handled.
void TForm1::BatchHandled() {
  FHandledThrough = FDirectoryHandle->Completed();
  ReleaseDeferred(FHandledThrough);
}

void TForm1::ReleaseDeferred(std::uint64_t handled_through) {
  std::erase_if(FDeferredRelease, [&](const auto& release) {
    if (release.second > handled_through) return false;
    std::erase(FIgnoreList, release.first);
    return true;
  });
}

bool TForm1::NotInIgnoreList(const std::string& path) const {
  return std::find(FIgnoreList.begin(), FIgnoreList.end(), path) == FIgnoreList.end();
}

void TForm1::SendFileToIgnore(const std::string& path) { SendPathMessage(Handle(), FileToIgnoreMessage(), path); }

void TForm1::SendFileToNotIgnore(const std::string& path) {
  SendPathMessage(Handle(), FileToNotIgnoreMessage(), path);
}

void TForm1::TimerIgnoreListTimer() {
  TimerIgnoreList.SetEnabled(false);
  FIgnoreList.clear();
  FDeferredRelease.clear();
}

ml::LRESULT TForm1::WndProc(ml::UINT msg, ml::WPARAM, ml::LPARAM lparam) {
  if (msg != FileToIgnoreMessage() && msg != FileToNotIgnoreMessage()) return 0;
  const std::string path = PathOfMessage(lparam);
  if (msg == FileToIgnoreMessage()) {
    // Announced again: a release still waiting for older records must not
    // take the new announcement off.
    std::erase_if(FDeferredRelease, [&](const auto& release) { return release.first == path; });
    if (NotInIgnoreList(path)) FIgnoreList.push_back(path);
    return 1;
  }
  if (NotInIgnoreList(path)) return 1;
  // The records of the sender's own writes may still be on their way: take
  // the path off only once everything reported before now is handled.
  const std::uint64_t barrier = FDirectoryHandle ? FDirectoryHandle->Barrier() : 0;
  if (barrier > FHandledThrough) {
    FDeferredRelease.emplace_back(path, barrier);
  } else {
    std::erase(FIgnoreList, path);
  }
  return 1;
}

}  // namespace qx
