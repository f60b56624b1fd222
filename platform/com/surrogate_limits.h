// The limits a surrogate puts on itself before it touches a file.
#pragma once

#include <cstdint>

namespace qx::com {

// Address space (skipped in an AddressSanitizer build, whose shadow memory
// alone is terabytes), no core files, failed allocations end the process
// with kSurrogateExitOutOfMemory, and no sockets but local ones. Throws
// std::system_error when a limit cannot be set.
void LimitSurrogate(std::uint32_t memory_mb);

// Allows the calling process cpu_seconds more of processor time; past it the
// kernel sends SIGXCPU, which ends it.
void AllowProcessorTime(std::uint32_t cpu_seconds);

}  // namespace qx::com
