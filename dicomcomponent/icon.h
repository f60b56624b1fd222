// The icon a data set carries in its Icon Image Sequence (0088,0200): the
// first frame as rendered for display, shrunk to the size asked for, 8 bits
// a pixel, grey or palette colour, always uncompressed.
#pragma once

#include <cstdint>

class DcmDataset;

namespace qx::dicom {

// Makes the icon and puts it as the sequence's only item, replacing what
// was there. Throws DicomError for a size that is not positive or beyond
// 65535, or a picture that cannot be rendered; the data set is then left
// as it was.
void PutIcon(DcmDataset& dataset, std::int32_t width, std::int32_t height);

}  // namespace qx::dicom
