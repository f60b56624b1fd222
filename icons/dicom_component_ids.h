// Identity of the DICOM data-set component: the class the service creates
// and the type library whose registration names the component's file.
#pragma once

#include <string_view>

namespace qx {

inline constexpr std::string_view kDicomDataSetClassId = "{0ACC12CB-72EC-4F79-A058-FB88E0CE0E7C}";
inline constexpr std::string_view kDicomComponentTypeLibId = "{3874E08A-25F0-4443-BB67-AB178936F108}";

// HKEY_CLASSES_ROOT key whose unnamed value is the component's file.
inline constexpr std::string_view kDicomComponentTypeLibKey =
    "TypeLib\\{3874E08A-25F0-4443-BB67-AB178936F108}\\1.0\\0\\win32";

}  // namespace qx
