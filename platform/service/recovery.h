// The recovery settings of a service, as the Windows manager keeps them, and
// the record of the restarts its monitor (service_monitor.h) made.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::svc {

// FailureActions: REG_BINARY laid out as SERVICE_FAILURE_ACTIONS with
// SC_ACTION entries: reset period (s), three unused pointer places, action
// count, one unused place, then per action its type (0 none, 1 restart) and
// delay (ms).
inline constexpr char kFailureActionsValue[] = "FailureActions";
// The source of the monitor's event-log entries.
inline constexpr char kServiceControlManagerSource[] = "Service Control Manager";
// Set for the child the monitor runs, so it runs the service itself.
inline constexpr char kSupervisedVariable[] = "QX_SERVICE_SUPERVISED";

struct FailureAction {
  bool restart = false;
  std::chrono::milliseconds delay{0};
};

struct FailureActions {
  std::chrono::seconds reset_period{600};
  std::vector<FailureAction> actions;

  // Restart after 10 s, at most three times in 10 minutes.
  static FailureActions Default();
  // nullopt when the bytes are not of that layout.
  static std::optional<FailureActions> Parse(const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> Bytes() const;
  // The action for the n-th failure (1-based); the last one repeats.
  FailureAction For(int failure) const;
};

// The service's FailureActions, or the default when it has none or they
// cannot be read.
FailureActions ReadFailureActions(std::string_view name);

// What `qxnet status` shows of the restarts since the service was started
// by hand.
struct RecoveryRecord {
  int restarts = 0;
  std::string last_time;   // yyyy-mm-dd hh:nn:ss
  std::string last_cause;  // "killed by signal 9"
};
std::optional<RecoveryRecord> ReadRecoveryRecord(std::string_view name);
void WriteRecoveryRecord(std::string_view name, const RecoveryRecord& record);
void ClearRecoveryRecord(std::string_view name);

}  // namespace qx::svc
