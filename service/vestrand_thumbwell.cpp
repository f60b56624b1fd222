#include "service/vestrand_thumbwell.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>

#include "common/environment.h"
#include "common/int_text.h"
#include "common/paths.h"
#include "common/registry_ops.h"
#include "common/service_settings.h"
#include "common/settings_keys.h"
#include "common/version_info.h"
#include "dicomapi/component_ids.h"
#include "icons/icon_worker_pool.h"
#include "platform/system/system_info.h"
#include "service/restart_batch.h"
#include "service/telnet_console.h"
#include "update/update_thread.h"

namespace qx {
namespace {

constexpr unsigned kFirstRereadMs = 2000;
constexpr unsigned kFirstUpdateTickMs = 10000;
constexpr unsigned kUpdateTickMs = 60000;

std::function<int(int)> SeededRandom() {
  // Seeded once from a high-resolution counter, as the draw of the update
  // schedule expects.
  auto engine = std::make_shared<std::mt19937>(
      static_cast<std::mt19937::result_type>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  auto mutex = std::make_shared<std::mutex>();
  return [engine, mutex](int n) {
    std::lock_guard lock(*mutex);
    return std::uniform_int_distribution<int>(0, n - 1)(*engine);
  };
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

TVestrandThumbwell::TVestrandThumbwell()
    : svc::Service({kServiceName, kServiceDisplayName, 5000}),
      RereadTimer([this] { RereadTimerFired(); }, kFirstRereadMs),
      UpdateTimer([this] { UpdateTimerTimer(); }, kFirstUpdateTickMs),
      DeferredRestart([this] { RestartOrClose(); }, 1),
      Random(SeededRandom()),
      CloseService(ml::QuitMessageLoop),
      Console(*this) {
  EventLog.SetAppName(kEventSourceName);
}

TVestrandThumbwell::~TVestrandThumbwell() = default;

void TVestrandThumbwell::ServiceCreate() {
  EventLog.InitLogging();
  try {
    ErrorCount = 0;
    UpdateIsRunning = false;
    // The process-wide formats are fixed: DateTimeText is "yyyy-mm-dd hh:nn:ss".
    ErrorCount = 0;
    Logg(std::string("Service started version ") + kServiceVersion, ltInfo);
    Logg("Using TEMP=" + GetTempDir(), ltInfo);
    MonitoredFolders.clear();
    const std::string backup = ServiceSettings::BackupFolder();
    if (backup != settings::kNoBackupFolder && !IsDirectory(backup)) {
      Logg("BackupFolder does not exists: " + backup, ltWarning);
    }
    Console.Start();
    ApplicationExeName = "QXThumbwell.exe";
    AnyKlinikName = "QXThumbwell on " + GetLocalComputerName();
    ProgramFolder = qx::ProgramFolder();
    // Without the key that updates are signed with nothing could be
    // installed: no checks then, which would only fill the log.
    if (ServiceSettings::UpdatePublicKey().empty()) {
      Logg(kSelfUpdateOff, ltInfo);
    } else {
      UpdateTimer.SetEnabled(true);
    }
  } catch (const std::exception& e) {
    Logg(std::string("Error in VestrandThumbwell.ServiceCreate: ") + e.what(), ltError);
  }
}

void TVestrandThumbwell::ServiceStart(bool& started) {
  ProbeDicomComponentVersion();
  // Timers belong to the main thread; the watchers are configured there.
  ml::PostToMainThread([this] { RereadTimer.SetEnabled(true); });
  started = true;
}

void TVestrandThumbwell::RereadTimerFired() {
  RereadTimer.SetEnabled(false);
  // A console command has the watchers: try again after another interval.
  const WatcherGate::Turn turn(FWatcherGate, std::try_to_lock);
  if (!turn) {
    RereadTimer.SetEnabled(true);
    return;
  }
  RereadMonitoredFolders();
}

void TVestrandThumbwell::RereadMonitoredFolders() {
  MonitoredFolders = ServiceSettings::MonitoredFolderNames();
  if (MonitoredFolders.empty()) ServiceSettings::AddFolderPlaceholder();
  for (std::size_t i = 0; i < Watchers.Count(); ++i) Watchers[i].Stop();
  if (MonitoredFolders.empty()) {
    Logg("No Folders to Monitor. Idle...", ltInfo);
    return;
  }
  std::set<std::string> configured;
  for (const std::string& name : MonitoredFolders) ConfigureWatcher(name, configured);
}

void TVestrandThumbwell::ConfigureWatcher(const std::string& value_name, std::set<std::string>& configured) {
  const std::string stored = ServiceSettings::MonitoredFolder(value_name);
  const std::string path = IncludeTrailingPathDelimiter(stored);
  // An empty value would name "/", the whole machine: not a monitored folder.
  if (stored.empty()) {
    Logg("Folder " + stored + " does not exist!", ltInfo);
    return;
  }
  // A folder listed twice ("/x" and "/x/") is watched once: two watchers
  // would make every icon twice.
  if (!configured.insert(path).second) {
    Logg("Folder " + stored + " is already monitored", ltInfo);
    return;
  }
  // Told once; the watcher looks for it until it is there.
  const bool missing = !IsDirectory(path);
  if (missing) Logg("Folder " + stored + " does not exist!", ltWarning);
  FolderWatcher* watcher = nullptr;
  for (std::size_t i = 0; i < Watchers.Count() && !watcher; ++i) {
    if (Watchers[i].Folder == path) watcher = &Watchers[i];
  }
  if (!watcher) watcher = &Watchers.Add(std::make_unique<FolderWatcher>(LogThrough(EventLog)));

  watcher->COMQXDicomVer = COMQXDicomVer;
  const WatcherSettings settings = ServiceSettings::Watcher();
  watcher->NetworkScanSeconds = settings.network_scan_seconds;
  watcher->Extensions = settings.extensions;
  watcher->BackupFolder = settings.backup_folder;
  watcher->Folder = path;
  if (watcher->BackupFolder.find(path) != std::string::npos) {
    watcher->BackupFolder.clear();
    Logg("Backupfolder can not exist as a subfolder to the monitored folder! Backup is disabled for " + path,
         ltError);
  }
  watcher->SetIconPlacement(settings.icon_placement);
  ServiceSettings::WriteWatcher(watcher->IconPlacement(), watcher->Extensions, watcher->BackupFolder);
  // A folder missing now, or gone later, is looked for until it is back.
  watcher->KeepWatching(missing);
}

void TVestrandThumbwell::ProbeDicomComponentVersion() {
  if (COMQXDicomVer != 0) return;
  comqxdicompath = RegReadString(HKEY_CLASSES_ROOT, kDicomComponentTypeLibKey, "");
  std::error_code ec;
  if (comqxdicompath.empty() || !std::filesystem::is_regular_file(comqxdicompath, ec)) return;
  VersionInfo info;
  info.GetInfo(comqxdicompath);
  std::string digits = info.FileVersion();
  std::erase(digits, '.');
  COMQXDicomVer = StrToIntDef(digits, 0);
}

void TVestrandThumbwell::UpdateTimerTimer() {
  if (UpdateTimer.Interval() == kFirstUpdateTickMs) {
    UpdateTimer.SetInterval(kUpdateTickMs);
    StartUpdateCheck(true);
  } else {
    StartUpdateCheck(false);
  }
}

void TVestrandThumbwell::StartUpdateCheck(bool force) {
  try {
    if (UpdateIsRunning) return;
    bStartNewExeFile = false;
    const TDateTime now = Clock();
    const TDateTime last = dtLastUpdated;
    const bool start = (HourOf(now) > HourOf(last) && Random(5) <= MinuteOf(now)) ||
                       std::floor(now) > std::floor(last) || force;
    if (!start) return;
    UpdateIsRunning = true;
    auto* worker = new UpdateWorker(true, *this);
    worker->FreeOnTerminate = true;
    worker->forcecheck = force;
    worker->LicenseName = AnyKlinikName;
    worker->OnTerminate = [this](ml::TThread&) { UpdateWorkerDone(); };
    worker->Start();
  } catch (const std::exception& e) {
    ++ErrorCount;
    Logg(std::string("Error in UpdateProgram: ") + e.what(), ltError);
  }
}

void TVestrandThumbwell::UpdateWorkerDone() {
  UpdateIsRunning = false;
  if (!bStartNewExeFile) return;
  UpdateTimer.SetEnabled(false);
  ErrorCount = 0;
  EventLog.LogInfo("New version available. Restarting VestrandThumbwell Server " + DateTimeText(Clock()), 0);
  RestartService();
}

std::string TVestrandThumbwell::UpdateRunningFileName() {
  const std::string exe = sys::ModuleFileName();
  return exe.substr(exe.rfind('/') + 1);
}

// Threads that log at the same moment may all see the counter over the
// limit: only the one that resets it restarts, so one crossing launches one
// restart.
bool TVestrandThumbwell::TakeTooManyErrors() {
  const int hour = HourOf(Clock());
  const bool night = hour < 7 || hour >= 18;
  std::int32_t count = ErrorCount.load();
  while (count > 20 || (count > 5 && night)) {
    if (ErrorCount.compare_exchange_weak(count, 0)) return true;
  }
  return false;
}

void TVestrandThumbwell::Logg(const std::string& s, TLoggType sev) {
  try {
    switch (sev) {
      case ltError: EventLog.LogError(s, 0); break;
      case ltWarning: EventLog.LogWarning(s, 0); break;
      case ltInfo: EventLog.LogInfo(s, 0); break;
    }
  } catch (const std::exception&) {
    // A log entry that cannot be written must not stop the service.
  }
  if (!TakeTooManyErrors()) return;
  try {
    EventLog.LogError("Too many Errors! Restarting VestrandThumbwell " + DateTimeText(Clock()), 0);
  } catch (const std::exception&) {
    CloseAfterFailedRestart();
    return;
  }
  // The main thread may be serving a console command whose connection waits
  // for it, and deactivating the console waits for that connection: restart
  // on the loop's next turn instead.
  if (ml::IsMainThread()) {
    DeferredRestart.SetEnabled(true);
  } else {
    RestartOrClose();
  }
}

void TVestrandThumbwell::RestartOrClose() {
  DeferredRestart.SetEnabled(false);
  try {
    RestartService();
  } catch (const std::exception&) {
    CloseAfterFailedRestart();
  }
}

void TVestrandThumbwell::CloseAfterFailedRestart() {
  try {
    EventLog.LogError("Error Restarting VestrandThumbwell closing Service...", 0);
  } catch (const std::exception&) {
    // Closing matters more than saying so.
  }
  CloseService();
}

void TVestrandThumbwell::RestartService() {
  Console.Deactivate();
  const std::string folder = ProgramFolder.empty() ? qx::ProgramFolder() : ProgramFolder;
  LaunchRestartBatch(GetTempDir(), folder + "qxnet", kServiceName);
}

void TVestrandThumbwell::ServiceDestroy() {
  // A console command still running finishes first; none starts after.
  FWatcherGate.Close();
  Console.Deactivate();
  // Icon jobs at work finish their file; queued ones are dropped. None may
  // run while the process ends.
  IconWorkerPool::Shared().Close();
  ml::WaitServingSends([] { return IconWorkerPool::Shared().Running() == 0; });
  try {
    MonitoredFolders.clear();
    Watchers.DeleteForms([this](const std::string& message) { Logg("Error destroying form: " + message, ltError); });
  } catch (const std::exception& e) {
    Logg(std::string("Error in VestrandThumbwell.ServiceDestroy.free: ") + e.what(), ltError);
  }
  Logg("Service shutting down", ltInfo);
}

}  // namespace qx
