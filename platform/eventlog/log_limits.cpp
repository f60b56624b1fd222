/*
 * Reads the Application log's MaxSize and Retention DWORDs from the settings store into a
 * LogLimits, keeping the default for each value that is absent or unusable, and decides from
 * Retention whether an entry of a given age may be overwritten. ReadLogLimits wraps the store read
 * so that a StoreError also gives the defaults. ReadFromStore returns early when the store file or
 * the key is absent, so that reading never creates either.
 */
#include "platform/eventlog/log_limits.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"

namespace qx::evt {
namespace {

std::optional<std::uint32_t> ReadDword(const reg::Key& key, std::string_view name) {
  reg::ValueType type = reg::kRegNone;
  std::uint8_t data[4] = {};
  std::uint32_t size = sizeof data;
  // A value of another type, or one whose size is not four bytes, counts as absent.
  if (reg::QueryValue(key, name, &type, data, &size) != reg::kSuccess || type != reg::kRegDword || size != 4) {
    return std::nullopt;
  }
  // Bytes are joined low byte first. The top byte is widened before its shift by 24, since a
  // promoted byte of 0x80 or more would overflow int. For example, bytes 00 00 10 00 give
  // 0x100000, which is 1 MiB.
  return static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24);
}

LogLimits ReadFromStore() {
  LogLimits limits;
  // Writing an entry must not bring an empty settings store into being.
  std::error_code ec;
  if (!std::filesystem::exists(reg::StorePath(), ec)) return limits;
  reg::Key key;
  if (reg::OpenKey(reg::Hive::LocalMachine, kApplicationLogKey, reg::Access::Read, key) != reg::kSuccess) {
    return limits;
  }
  // A MaxSize of 0 keeps the default, and 1000 is raised to 65536. 0xFFFFFFFF is kept as it is,
  // because int64 holds it.
  if (const auto max_size = ReadDword(key, "MaxSize"); max_size && *max_size != 0) {
    limits.max_size = std::max<std::int64_t>(*max_size, kMinimumMaxSize);
  }
  if (const auto retention = ReadDword(key, "Retention")) limits.retention = *retention;
  return limits;
}

}  // namespace

bool LogLimits::MayOverwrite(std::chrono::system_clock::time_point time,
                             std::chrono::system_clock::time_point now) const {
  if (retention == kOverwriteAsNeeded) return true;
  if (retention == kNeverOverwrite) return false;
  // With Retention 3600, an entry exactly one hour old may give way, and one a second younger may
  // not.
  return time <= now - std::chrono::seconds(retention);
}

LogLimits ReadLogLimits() {
  try {
    return ReadFromStore();
  } catch (const reg::StoreError&) {
    return {};  // the log keeps working on its defaults
  }
}

}  // namespace qx::evt
