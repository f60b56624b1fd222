// Creating an instance of a registered class: HKCR\CLSID\{...}\InprocServer32
// names the shared library. When the class's AppID names a DllSurrogate, the
// instance lives in a surrogate process (qxsurrogate unless the value names
// another host) and the caller gets the library's proxy for it; otherwise
// the library is loaded here and asked for the instance.
#pragma once

#include <string_view>

namespace qx::com {

enum class ClassContext {
  kAny,        // as the registration says: in a surrogate when it names one
  kInProcess,  // always in the caller's process (a component's own tests)
};

// Values of HKCR\AppID\{...}: the surrogate host ("" for qxsurrogate), its
// address-space limit in MB (default 2048) and its processor time per call
// in seconds (default 60).
inline constexpr char kDllSurrogateValue[] = "DllSurrogate";
inline constexpr char kMemoryLimitValue[] = "SurrogateMemoryLimit";
inline constexpr char kCpuLimitValue[] = "SurrogateCpuLimit";
inline constexpr char kSurrogateProgram[] = "qxsurrogate";

// clsid is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in any letter case. The
// calling thread must have called CoInitialize. Returns what the library's
// QxCreateInstance (or its QxCreateProxy) handed out, never null; the
// caller casts it to the class's interface and releases it through that
// interface. Every failure is a ComError; a damaged settings store throws
// reg::StoreError.
void* CoCreateInstance(std::string_view clsid, ClassContext context = ClassContext::kAny);

}  // namespace qx::com
