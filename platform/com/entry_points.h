// The C entries a component library exports, as the COM stand-in calls
// them. A component declares them with its own interface type in place of
// void; the calling convention is the same. Negative statuses are failures.
#pragma once

namespace qx::com {

extern "C" {
using CreateInstanceEntry = long (*)(const char* clsid, void** out);
using RegisterServerEntry = long (*)(const char* library_path);
using UnregisterServerEntry = long (*)();
}

inline constexpr char kCreateInstanceName[] = "QxCreateInstance";
inline constexpr char kRegisterServerName[] = "QxRegisterServer";
inline constexpr char kUnregisterServerName[] = "QxUnregisterServer";

}  // namespace qx::com
