// The surrogate's own side: the host program qxsurrogate loads a component
// library, limits itself, and serves one instance at a time over the socket
// its caller handed it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::com {

// Exit codes that tell the caller why a surrogate ended.
inline constexpr int kSurrogateExitOutOfMemory = 86;  // an allocation failed under the address-space limit
inline constexpr int kSurrogateExitUnusable = 87;     // bad arguments, or the library cannot be hosted

// The host's command line after the program name.
std::vector<std::string> SurrogateArguments(const std::string& library, int socket, std::uint32_t memory_mb,
                                            std::uint32_t cpu_seconds);

// qxsurrogate's main: returns the exit code.
int RunSurrogate(int argc, char** argv);

}  // namespace qx::com
