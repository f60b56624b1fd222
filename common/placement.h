// Icon placement: where the preview of a DICOM file goes.
#pragma once

#include <algorithm>

namespace qx {

inline constexpr int kPlacementNone = -1;      // make nothing
inline constexpr int kPlacementThumbnail = 0;  // ".tmb" JPEG beside the file
inline constexpr int kPlacementInFile = 1;     // icon inside the DICOM file

// Every holder of a placement keeps it within -1..1.
constexpr int LimitIconPlacement(int placement) { return std::clamp(placement, kPlacementNone, kPlacementInFile); }

}  // namespace qx
