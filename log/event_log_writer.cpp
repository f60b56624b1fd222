/*
 * Registers the program as an event-log source in the machine settings store and reports messages
 * through it. InitLogging must run first: it writes the registration, opens a source handle and
 * enables reporting. Until then, or after a failed open, Report drops every message. Registry
 * refusals, whether returned as codes or thrown as StoreError, surface as ENTLogError. LogThrough
 * wraps a writer as a LogFunction for code that logs by level.
 */
#include "log/event_log_writer.h"

#include <vector>

#include "platform/registry/registry.h"
#include "platform/system/system_info.h"

namespace qx {
namespace {

constexpr std::uint32_t kTypesSupported = evt::kError | evt::kWarning | evt::kInformation;

bool SetString(const reg::Key& key, std::string_view name, std::string_view text) {
  const std::vector<std::uint8_t> data = reg::StringData(text);
  return reg::SetValue(key, name, reg::kRegSz, data.data(), static_cast<std::uint32_t>(data.size())) ==
         reg::kSuccess;
}

bool SetDword(const reg::Key& key, std::string_view name, std::uint32_t value) {
  // Bytes are laid out least significant first, the order a REG_DWORD value holds.
  const std::uint8_t data[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return reg::SetValue(key, name, reg::kRegDword, data, sizeof data) == reg::kSuccess;
}

// A registration keeps its message file once made, even when this program
// file lives elsewhere; only the category values are written again. False
// when the key or one of its values could not be written.
bool WriteRegistration(const std::string& app_name, const std::string& cat_file, std::int32_t cat_count) {
  const std::string path = evt::SourceKeyPath(app_name);
  reg::Key key;
  // The key is created and given its message file and types only when it cannot be opened, so an
  // existing key keeps them.
  if (reg::OpenKey(reg::Hive::LocalMachine, path, reg::Access::ReadWrite, key) != reg::kSuccess) {
    if (reg::CreateKey(reg::Hive::LocalMachine, path, nullptr, key) != reg::kSuccess) return false;
    if (!SetString(key, "EventMessageFile", sys::ModuleFileName()) ||
        !SetDword(key, "TypesSupported", kTypesSupported)) {
      return false;
    }
  }
  // A zero or negative count writes no category values and leaves any earlier ones in place.
  if (cat_count <= 0) return true;
  return SetString(key, "CategoryMessageFile", cat_file) &&
         SetDword(key, "CategoryCount", static_cast<std::uint32_t>(cat_count));
}

bool RemoveRegistration(const std::string& app_name) {
  // The hive root is opened with an empty path so that the source key can be deleted relative to
  // it. Both steps must succeed.
  reg::Key root;
  return reg::OpenKey(reg::Hive::LocalMachine, "", reg::Access::ReadWrite, root) == reg::kSuccess &&
         reg::DeleteKey(root, evt::SourceKeyPath(app_name)) == reg::kSuccess;
}

// A settings store that cannot be used fails an operation like any refusal.
template <typename Operation>
bool Succeeds(Operation operation) {
  try {
    // Only StoreError is turned into false; any other exception propagates.
    return operation();
  } catch (const reg::StoreError&) {
    return false;
  }
}

}  // namespace

EventLogWriter::~EventLogWriter() {
  // A handle of 0 means no source was ever opened.
  if (evtHandle != 0) evt::DeregisterEventSource(evtHandle);
}

void EventLogWriter::SetAppName(const std::string& value) {
  // The new name is used only at the next InitLogging, CreateRegEntry or DeleteRegEntry.
  if (value != FAppName) FAppName = value.empty() ? kPlaceholderAppName : value;
}

void EventLogWriter::InitLogging() {
  // A registration failure throws here, before any handle or the enabled flag changes.
  CreateRegEntry();
  const evt::EventSourceHandle handle = evt::RegisterEventSource(FAppName);
  if (handle == 0) {
    FEnabled = false;
    throw ENTLogError("Unable to register event source.");
  }
  // The new handle is taken before the old one is closed. After a failure the old handle stays
  // open but reporting is off.
  if (evtHandle != 0) evt::DeregisterEventSource(evtHandle);
  evtHandle = handle;
  FEnabled = true;
}

void EventLogWriter::CreateRegEntry() {
  if (!Succeeds([this] { return WriteRegistration(FAppName, FCatFile, FAntalCats); })) {
    throw ENTLogError("Unable to register application.");
  }
}

void EventLogWriter::DeleteRegEntry() {
  if (!Succeeds([this] { return RemoveRegistration(FAppName); })) {
    throw ENTLogError("Unable to remove registry entries.");
  }
}

void EventLogWriter::LogInfo(const std::string& msg, std::uint16_t wCategory) {
  Report(evt::kInformation, kEventIdInfo, msg, wCategory);
}

void EventLogWriter::LogWarning(const std::string& msg, std::uint16_t wCategory) {
  Report(evt::kWarning, kEventIdWarning, msg, wCategory);
}

void EventLogWriter::LogError(const std::string& msg, std::uint16_t wCategory) {
  Report(evt::kError, kEventIdError, msg, wCategory);
}

void EventLogWriter::Report(evt::EventType type, std::uint32_t event_id, const std::string& msg,
                            std::uint16_t wCategory) {
  if (!FEnabled) return;
  // The message is passed as the single insertion string.
  evt::ReportEvent(evtHandle, type, wCategory, event_id, {msg});
}

void LogAtLevel(EventLogWriter& log, const std::string& msg, TLoggType level) {
  switch (level) {
    // Every level is logged with category 0. A level outside the three cases logs nothing.
    case ltError: log.LogError(msg, 0); break;
    case ltWarning: log.LogWarning(msg, 0); break;
    case ltInfo: log.LogInfo(msg, 0); break;
  }
}

LogFunction LogThrough(EventLogWriter& writer) {
  // The writer is captured by reference, so it must outlive the returned function.
  return [&writer](const std::string& msg, TLoggType level) { LogAtLevel(writer, msg, level); };
}

}  // namespace qx
