// Identity of the DICOM data-set component: the classes the service creates
// and the type libraries whose registration names the component's file. The
// build without JPEG 2000 decoding has its own class and type library, so
// both can be registered side by side (tests compare them).
#pragma once

#include <string>
#include <string_view>

namespace qx {

inline constexpr std::string_view kDicomDataSetClassId = "{0ACC12CB-72EC-4F79-A058-FB88E0CE0E7C}";
inline constexpr std::string_view kDicomComponentTypeLibId = "{3874E08A-25F0-4443-BB67-AB178936F108}";

inline constexpr std::string_view kDicomDataSetNoJ2kClassId = "{399B5C6F-85B6-4CD2-9329-57A5D08D3B2C}";
inline constexpr std::string_view kDicomComponentNoJ2kTypeLibId = "{6060A0DA-276E-49E4-8DC7-04EAE5340D42}";

// HKEY_CLASSES_ROOT key whose unnamed value is the component's file.
inline constexpr std::string_view kDicomComponentTypeLibKey =
    "TypeLib\\{3874E08A-25F0-4443-BB67-AB178936F108}\\1.0\\0\\win32";

// The same key for any type library.
inline std::string TypeLibFileKey(std::string_view type_lib_id) {
  return "TypeLib\\" + std::string(type_lib_id) + "\\1.0\\0\\win32";
}

}  // namespace qx
