// The component's own entries in HKEY_CLASSES_ROOT: the class's server and
// the type library's file, both naming the component's library.
#pragma once

#include <string>
#include <string_view>

#include "dicomapi/component_ids.h"

namespace qx::dicom {

// The identity this build registers under. Internal linkage, not inline: an
// inline variable is one object for the whole process, so the twin loaded
// after the full component would see its ids.
#ifdef QXDICOM_NO_JPEG2000
constexpr std::string_view kOwnClassId = kDicomDataSetNoJ2kClassId;
constexpr std::string_view kOwnTypeLibId = kDicomComponentNoJ2kTypeLibId;
#else
constexpr std::string_view kOwnClassId = kDicomDataSetClassId;
constexpr std::string_view kOwnTypeLibId = kDicomComponentTypeLibId;
#endif

// Writes CLSID\{class}\InprocServer32 and TypeLib\{lib}\1.0\0\win32 with
// library_path as their unnamed values. Throws DicomError when the store
// refuses a write, reg::StoreError when it cannot be opened.
void RegisterComponent(const std::string& library_path);

// Removes both keys with everything below them; missing keys are fine.
void UnregisterComponent();

}  // namespace qx::dicom
