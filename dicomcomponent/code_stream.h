// The encoded first frame of encapsulated pixel data (for JPEG 2000 a code
// stream or JP2 file), as the fragments hold it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DcmDataset;

namespace qx::dicom {

// The first frame's fragments, in order, joined. Throws DicomError when the
// pixel data is missing or not encapsulated, or the first frame's end
// cannot be told.
std::vector<std::uint8_t> FirstFrameCodeStream(DcmDataset& dataset);

// Writes FirstFrameCodeStream to path; native pixel data is written as it is.
void SaveFirstFrameCodeStream(DcmDataset& dataset, const std::string& path);

}  // namespace qx::dicom
