// How large the log may grow and which entries may give way when it is full,
// kept as the Windows Application log keeps them: REG_DWORD values MaxSize
// (bytes) and Retention (0: overwrite as needed; 0xFFFFFFFF: never; other:
// entries older than that many seconds) under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application.
#pragma once

#include <chrono>
#include <cstdint>

namespace qx::evt {

inline constexpr std::int64_t kDefaultMaxSize = 20 * 1024 * 1024;
inline constexpr std::int64_t kMinimumMaxSize = 64 * 1024;
inline constexpr std::uint32_t kOverwriteAsNeeded = 0;
inline constexpr std::uint32_t kNeverOverwrite = 0xFFFFFFFF;

struct LogLimits {
  std::int64_t max_size = kDefaultMaxSize;
  std::uint32_t retention = kOverwriteAsNeeded;

  // Whether an entry written at time may give way to a new one at now.
  bool MayOverwrite(std::chrono::system_clock::time_point time, std::chrono::system_clock::time_point now) const;
};

// The values in the settings store; a missing value, one of another type
// or a store that cannot be read gives the default, a MaxSize below 64 KiB
// is taken as 64 KiB.
LogLimits ReadLogLimits();

}  // namespace qx::evt
