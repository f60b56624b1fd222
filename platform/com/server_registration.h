// Registering a component: its library writes its own class and type-library
// keys through its exported entries, as regsvr32 has a DLL do.
#pragma once

#include <string>

namespace qx::com {

// Load the library at path (made absolute) and call its QxRegisterServer with
// that absolute path, or its QxUnregisterServer. Every failure is a
// ComError whose failure() tells loading, a missing entry and a failed
// entry apart.
void RegisterServer(const std::string& path);
void UnregisterServer(const std::string& path);

}  // namespace qx::com
