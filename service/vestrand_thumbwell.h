// TVestrandThumbwell, the service module: the root object of the service
// program. It reads the settings, keeps one watcher per monitored folder,
// logs, counts errors and restarts the service when there are too many, and
// schedules the update checks. All its work happens in its event handlers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/log_level.h"
#include "log/event_log_writer.h"
#include "platform/mainloop/mainloop.h"
#include "platform/service/service_app.h"
#include "service/telnet_console.h"
#include "service/watcher_gate.h"
#include "service/watcher_list.h"
#include "update/update_host.h"

namespace qx {

inline constexpr const char* kServiceName = "VestrandThumbwell";
inline constexpr const char* kServiceDisplayName = "Vestrand Thumbwell";
inline constexpr const char* kServiceVersion = "1.00.0";
inline constexpr const char* kSelfUpdateOff =
    "Self-update is off: UpdatePublicKey is not set. To turn it on, set UpdatePublicKey under "
    "HKLM\\SOFTWARE\\Vestrand\\Thumbwell to the minisign public key the updates are signed with, "
    "then restart the service.";

class TVestrandThumbwell : public svc::Service, public UpdateHost {
 public:
  TVestrandThumbwell();
  ~TVestrandThumbwell() override;

  // Events.
  void ServiceCreate() override;
  void ServiceStart(bool& started) override;
  void ServiceDestroy() override;
  void RereadTimerFired();
  void UpdateTimerTimer();

  // Operations.
  // On the main thread, with the watchers' turn (FWatcherGate) held.
  void RereadMonitoredFolders();
  void ProbeDicomComponentVersion();
  void StartUpdateCheck(bool force);
  void UpdateWorkerDone();
  void Logg(const std::string& s, TLoggType sev) override;
  void RestartService();
  void RestartOrClose();
  void CloseAfterFailedRestart();

  EventLogWriter EventLog;
  ml::Timer RereadTimer;
  ml::Timer UpdateTimer;
  ml::Timer DeferredRestart;  // one shot: a restart asked for on the main thread
  std::string AnyKlinikName;
  std::string comqxdicompath;
  // Raised, reset and tested from every thread that logs.
  // Kept on purpose: only three places count (a failed update start, a
  // console command, a console screen), not every logged error, so a burst
  // of bad files never restarts the service; six dropped console connections
  // at night do (TooManyErrorsRestartByTheHour,
  // test_counted_console_errors_restart_the_service).
  std::atomic<std::int32_t> ErrorCount{0};
  std::vector<std::string> MonitoredFolders;
  WatcherList Watchers;
  std::atomic<std::int32_t> COMQXDicomVer{0};
  std::atomic<bool> bStartNewExeFile{false};
  std::atomic<bool> UpdateIsRunning{false};
  std::atomic<TDateTime> dtLastUpdated{0};
  std::string ApplicationExeName;
  std::string ProgramFolder;

  // The clock, the draw (0..n-1) and the way the process ends without a
  // restart; replaced in tests.
  std::function<TDateTime()> Clock = Now;
  std::function<int(int)> Random;
  std::function<void()> CloseService;

  // What the update worker reads and reports through, from its own thread.
  std::string UpdateProgramFolder() override { return ProgramFolder; }
  std::string UpdateApplicationExeName() override { return ApplicationExeName; }
  std::string UpdateRunningFileName() override;
  void UpdateNewExeInPlace() override { bStartNewExeFile = true; }
  void UpdateReachedServerAt(TDateTime when) override { dtLastUpdated = when; }
  TDateTime UpdateClock() override { return Clock(); }

  WatcherGate FWatcherGate;
  // Last, so that it goes first: no connection outlives the module.
  TelnetConsole Console;

 private:
  void ConfigureWatcher(const std::string& value_name, std::set<std::string>& configured);
  bool TakeTooManyErrors();
};

}  // namespace qx
