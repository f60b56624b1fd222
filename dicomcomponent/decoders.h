// DCMTK's decoders for compressed pixel data (JPEG, JPEG-LS, RLE).
#pragma once

namespace qx::dicom {

// Registers the decoders on the first call; later calls do nothing. Safe
// from any thread.
void RegisterDecoders();

}  // namespace qx::dicom
