// EventLogWriter: the event-log writer, one per process; the parts it does
// not belong to log through a LogFunction. It registers its event source once
// per machine, with the program file as message file, and writes
// information, warning and error entries under the three event identifiers of
// the program's message table, whose texts show the logged text unchanged.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/log_level.h"
#include "log/log_function.h"
#include "platform/eventlog/eventlog.h"

namespace qx {

// The source the service's entries are written under.
inline constexpr const char* kEventSourceName = "Vestrand Thumbwell Server";

inline constexpr std::uint32_t kEventIdInfo = 0x40020001;
inline constexpr std::uint32_t kEventIdWarning = 0x80020003;
inline constexpr std::uint32_t kEventIdError = 0xC0020002;

// The writer's error: registration or deregistration failed.
class ENTLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EventLogWriter {
 public:
  // The source name of a writer that was given none.
  static constexpr const char* kPlaceholderAppName = "Application";

  EventLogWriter() = default;
  // Closes the event source.
  ~EventLogWriter();
  EventLogWriter(const EventLogWriter&) = delete;
  EventLogWriter& operator=(const EventLogWriter&) = delete;

  const std::string& AppName() const { return FAppName; }
  // An empty name stands for the placeholder.
  void SetAppName(const std::string& value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  const std::string& CategoryFile() const { return FCatFile; }
  void SetCategoryFile(const std::string& value) { FCatFile = value; }
  std::int32_t CategoryCount() const { return FAntalCats; }
  void SetCategoryCount(std::int32_t value) { FAntalCats = value; }

  // Registers the source when the machine does not know it yet, opens it and
  // enables writing. Throws ENTLogError "Unable to register application."
  // or "Unable to register event source." (and stays disabled).
  void InitLogging();
  // Creates the registration key with the running program as message file;
  // an existing key is left as it is, apart from the category values when
  // there are categories. Throws ENTLogError "Unable to register application.".
  void CreateRegEntry();
  // Removes the registration key; throws ENTLogError "Unable to remove
  // registry entries.".
  void DeleteRegEntry();

  // One entry with msg as its text; nothing while disabled. An entry the log
  // cannot take is lost without notice: logging never fails its caller.
  void LogInfo(const std::string& msg, std::uint16_t wCategory = 0);
  void LogWarning(const std::string& msg, std::uint16_t wCategory = 0);
  void LogError(const std::string& msg, std::uint16_t wCategory = 0);

 private:
  void Report(evt::EventType type, std::uint32_t event_id, const std::string& msg, std::uint16_t wCategory);

  bool FEnabled = false;
  std::string FAppName = kPlaceholderAppName;
  std::string FCatFile;
  std::int32_t FAntalCats = 0;
  evt::EventSourceHandle evtHandle = 0;
};

// The writer's entry of the level: error, warning or information.
void LogAtLevel(EventLogWriter& log, const std::string& msg, TLoggType level);

// A log function that writes its entries through writer, which must outlive
// it.
LogFunction LogThrough(EventLogWriter& writer);

}  // namespace qx
