// The component's own entries in HKEY_CLASSES_ROOT: the class's server and
// the type library's file, both naming the component's library.
#pragma once

#include <string>

namespace qx::dicom {

// Writes CLSID\{class}\InprocServer32 and TypeLib\{lib}\1.0\0\win32 with
// library_path as their unnamed values. Throws DicomError when the store
// refuses a write, reg::StoreError when it cannot be opened.
void RegisterComponent(const std::string& library_path);

// Removes both keys with everything below them; missing keys are fine.
void UnregisterComponent();

}  // namespace qx::dicom
