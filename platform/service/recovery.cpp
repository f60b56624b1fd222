/*
 * Converts a service's failure actions between the struct and the little-endian binary value kept
 * in its registry key. Reading that value falls back to Default on a missing key, wrong type,
 * failed read, bad layout or exception. Keeps the restart record as a three-line text file beside
 * the service's status file.
 */
#include "platform/service/recovery.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/registry/registry.h"
#include "platform/service/scm_paths.h"
#include "platform/service/service_database.h"

namespace qx::svc {
namespace {

// Header of five 32-bit words: the reset period at byte 0, two zero words, the action count at
// byte 12, then one zero word.
constexpr std::size_t kHeaderBytes = 20;
// Each action is two words: its type, then its delay in milliseconds.
constexpr std::size_t kActionBytes = 8;
constexpr std::uint32_t kActionNone = 0;
constexpr std::uint32_t kActionRestart = 1;

// The caller keeps at+3 in range; Parse does so by checking the size exactly. The top byte is
// widened to uint32_t before the shift by 24, so a byte of 0x80 or more does not go through int.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void PutWord(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// foo.status becomes foo.recovery in the same folder. StatusFilePath checks the name, so an
// invalid name throws ServiceError here.
std::filesystem::path RecordPath(std::string_view name) {
  std::filesystem::path path = StatusFilePath(name);
  return path.replace_extension(".recovery");
}

}  // namespace

FailureActions FailureActions::Default() {
  const FailureAction restart{true, std::chrono::seconds(10)};
  return {std::chrono::seconds(600), {restart, restart, restart, FailureAction{}}};
}

std::optional<FailureActions> FailureActions::Parse(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  const std::uint32_t count = Word(bytes, 12);
  // The size must match the count exactly: 2 actions need 20 + 2*8 = 36 bytes. A zero count is
  // refused, so a parsed value always has at least one action.
  if (count == 0 || bytes.size() != kHeaderBytes + std::size_t{count} * kActionBytes) return std::nullopt;
  FailureActions result;
  result.reset_period = std::chrono::seconds(Word(bytes, 0));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderBytes + i * kActionBytes;
    // Reboot and run-a-command have no place here: they count as none.
    result.actions.push_back({Word(bytes, at) == kActionRestart, std::chrono::milliseconds(Word(bytes, at + 4))});
  }
  return result;
}

std::vector<std::uint8_t> FailureActions::Bytes() const {
  std::vector<std::uint8_t> bytes;
  PutWord(bytes, static_cast<std::uint32_t>(reset_period.count()));
  for (int place = 0; place < 2; ++place) PutWord(bytes, 0);
  PutWord(bytes, static_cast<std::uint32_t>(actions.size()));
  PutWord(bytes, 0);
  for (const FailureAction& action : actions) {
    PutWord(bytes, action.restart ? kActionRestart : kActionNone);
    PutWord(bytes, static_cast<std::uint32_t>(action.delay.count()));
  }
  return bytes;
}

FailureAction FailureActions::For(int failure) const {
  // Zero or negative failure numbers, and an empty list, give no restart.
  if (actions.empty() || failure < 1) return {};
  // Failure n takes action n-1, clamped to the last: with four actions, failures 4 and 40 both
  // take the fourth.
  return actions[std::min<std::size_t>(failure, actions.size()) - 1];
}

FailureActions ReadFailureActions(std::string_view name) {
  try {
    reg::Key key;
    if (reg::OpenKey(reg::Hive::LocalMachine, ServiceKeyPath(name), reg::Access::Read, key) != reg::kSuccess) {
      return FailureActions::Default();
    }
    reg::ValueType type = reg::kRegNone;
    std::uint32_t size = 0;
    if (reg::QueryValue(key, kFailureActionsValue, &type, nullptr, &size) != reg::kSuccess || type != reg::kRegBinary) {
      return FailureActions::Default();
    }
    // Sized by the first query, which asked only for the length.
    std::vector<std::uint8_t> bytes(size);
    if (reg::QueryValue(key, kFailureActionsValue, &type, bytes.data(), &size) != reg::kSuccess) {
      return FailureActions::Default();
    }
    return FailureActions::Parse(bytes).value_or(FailureActions::Default());
  } catch (const std::exception&) {
    return FailureActions::Default();  // a store that cannot be read does not stop the recovery
  }
}

std::optional<RecoveryRecord> ReadRecoveryRecord(std::string_view name) {
  // A missing file fails the first getline and so gives nullopt, as a short file does. stoi reads
  // a leading number, so text after the digits on the count line is ignored.
  std::ifstream in(RecordPath(name));
  RecoveryRecord record;
  std::string count;
  if (!std::getline(in, count) || !std::getline(in, record.last_time) || !std::getline(in, record.last_cause)) {
    return std::nullopt;
  }
  try {
    record.restarts = std::stoi(count);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return record;
}

void WriteRecoveryRecord(std::string_view name, const RecoveryRecord& record) {
  const std::filesystem::path path = RecordPath(name);
  // Written to a .new file and then renamed over the record, so readers see either the old file or
  // the complete new one. A failed rename is ignored.
  const std::filesystem::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << record.restarts << '\n' << record.last_time << '\n' << record.last_cause << '\n';
    if (!out) return;  // the record is only for reading; the recovery goes on without it
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, path, ignored);
}

void ClearRecoveryRecord(std::string_view name) {
  std::error_code ignored;
  // Removing a record that does not exist is not an error.
  std::filesystem::remove(RecordPath(name), ignored);
}

}  // namespace qx::svc
