// Creating an instance of a registered class: HKCR\CLSID\{...}\InprocServer32
// names the shared library, which is loaded and asked for the instance.
#pragma once

#include <string_view>

namespace qx::com {

// clsid is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in any letter case. The
// calling thread must have called CoInitialize. Returns what the library's
// QxCreateInstance handed out, never null; the caller casts it to the
// class's interface and releases it through that interface. Every failure
// is a ComError; a damaged settings store throws reg::StoreError.
void* CoCreateInstance(std::string_view clsid);

}  // namespace qx::com
