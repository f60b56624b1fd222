// The identity this build of the component registers under. The build
// without JPEG 2000 decoding has its own class and type library, so both
// can be registered side by side (tests compare them).
#pragma once

#include <string>
#include <string_view>

#include "icons/dicom_component_ids.h"

namespace qx::dicom {

inline constexpr std::string_view kDicomDataSetNoJ2kClassId = "{399B5C6F-85B6-4CD2-9329-57A5D08D3B2C}";
inline constexpr std::string_view kDicomComponentNoJ2kTypeLibId = "{6060A0DA-276E-49E4-8DC7-04EAE5340D42}";

// Internal linkage, not inline: an inline variable is one object for the
// whole process, so the twin loaded after the full component would see its ids.
#ifdef QXDICOM_NO_JPEG2000
constexpr std::string_view kOwnClassId = kDicomDataSetNoJ2kClassId;
constexpr std::string_view kOwnTypeLibId = kDicomComponentNoJ2kTypeLibId;
#else
constexpr std::string_view kOwnClassId = kDicomDataSetClassId;
constexpr std::string_view kOwnTypeLibId = kDicomComponentTypeLibId;
#endif

// HKEY_CLASSES_ROOT key whose unnamed value is the library's file.
inline std::string TypeLibFileKey(std::string_view type_lib_id) {
  return "TypeLib\\" + std::string(type_lib_id) + "\\1.0\\0\\win32";
}

}  // namespace qx::dicom
