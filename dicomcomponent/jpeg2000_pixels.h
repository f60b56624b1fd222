// Native pixel data in place of JPEG 2000 pixel data, which DCMTK cannot
// decode, so the usual rendering can show it.
#pragma once

#include "dicomcomponent/jpeg2000_decoder.h"

class DcmDataset;

namespace qx::dicom {

// Decodes the first frame and puts it into dataset as native pixel data
// of one frame: grey as 8 or 16-bit samples (Bits Stored and Pixel
// Representation kept), colour as interleaved 8-bit RGB. Throws DicomError
// when the frame cannot be decoded or does not fit Rows, Columns and
// Samples per Pixel; nothing is changed then. With a needed size the frame
// may be decoded smaller (see DecodeJpeg2000), and Rows and Columns then
// say so; a data set with overlays keeps its full size, as they are drawn
// at their own positions.
void PutDecodedJpeg2000(DcmDataset& dataset, const NeededSize& needed = {});

}  // namespace qx::dicom
