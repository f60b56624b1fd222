/*
 * Replaces the first frame of a data set's JPEG 2000 pixel data with native pixel data.
 * PutDecodedJpeg2000 takes Columns, Rows and Samples per Pixel as the expected shape and decodes
 * the first frame's code stream through DecodeJpeg2000. Grey images then go through PutGrey and
 * three-sample images through PutColour, and Rows, Columns and Number of Frames are written last.
 * Decoding finishes before any element is written, so a frame that fails to decode leaves the data
 * set untouched.
 */
#include "dicomcomponent/jpeg2000_pixels.h"

#include <cstdint>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicomcomponent/code_stream.h"
#include "dicomcomponent/dicom_error.h"
#include "dicomcomponent/jpeg2000_decoder.h"

namespace qx::dicom {
namespace {

// A zero is treated like a missing element, so an empty image never reaches the decoder as the
// expected shape.
Uint16 RequiredShort(DcmDataset& dataset, const DcmTagKey& tag, const char* name) {
  Uint16 value = 0;
  if (dataset.findAndGetUint16(tag, value).bad() || value == 0) throw DicomError(std::string(name) + " is missing");
  return value;
}

void Require(OFCondition condition) {
  if (condition.bad()) throw DicomError(std::string("Cannot store the decoded pixels: ") + condition.text());
}

void PutShort(DcmDataset& dataset, const DcmTagKey& tag, Uint16 value) {
  Require(dataset.putAndInsertUint16(tag, value));
}

// The file's Bits Stored rules how its values are read, as for any other
// transfer syntax; the code stream's precision stands in only when it is missing.
Uint16 BitsStored(DcmDataset& dataset, const DecodedImage& image) {
  Uint16 bits = 0;
  // Example: a file without Bits Stored and a 12-bit code stream gives 12. A stored 10 wins over a
  // 16-bit code stream.
  if (dataset.findAndGetUint16(DCM_BitsStored, bits).bad() || bits == 0) bits = static_cast<Uint16>(image.precision);
  if (bits > 16) throw DicomError("Grey samples of " + std::to_string(bits) + " bits are not supported");
  return bits;
}

template <typename Sample>
std::vector<Sample> GreySamples(const std::vector<std::int32_t>& plane) {
  // Negative values keep their two's complement bits, as signed pixel data stores them.
  std::vector<Sample> samples(plane.size());
  // Example: a decoded -3 becomes 65533 as Uint16 and 253 as Uint8.
  for (std::size_t i = 0; i < plane.size(); ++i) samples[i] = static_cast<Sample>(plane[i]);
  return samples;
}

void PutGrey(DcmDataset& dataset, const DecodedImage& image) {
  const Uint16 bits_stored = BitsStored(dataset, image);
  // Example: 12 bits stored allocate 16, and 1 to 8 bits allocate 8. Pixel Representation is not
  // touched, so signed grey data stays signed.
  const Uint16 bits_allocated = bits_stored <= 8 ? 8 : 16;
  const std::vector<std::int32_t>& plane = image.planes[0];
  if (bits_allocated == 8) {
    const std::vector<Uint8> samples = GreySamples<Uint8>(plane);
    Require(dataset.putAndInsertUint8Array(DCM_PixelData, samples.data(), samples.size()));
  } else {
    const std::vector<Uint16> samples = GreySamples<Uint16>(plane);
    Require(dataset.putAndInsertUint16Array(DCM_PixelData, samples.data(), samples.size()));
  }
  PutShort(dataset, DCM_BitsAllocated, bits_allocated);
  PutShort(dataset, DCM_BitsStored, bits_stored);
  // High Bit is the top stored bit: 11 for 12 bits stored.
  PutShort(dataset, DCM_HighBit, bits_stored - 1);
}

// Maps one colour sample onto 0..255. Signed samples are first moved up by half their range;
// precisions of 8 or more then drop their low bits, and smaller ones are scaled. Example: unsigned
// 12-bit 4095 >> 4 gives 255, and signed 8-bit -128 + 128 gives 0.
Uint8 ColourByte(std::int32_t sample, const DecodedImage& image) {
  const unsigned precision = image.precision;
  std::int64_t value = sample;
  if (image.is_signed) value += std::int64_t{1} << (precision - 1);
  if (precision >= 8) return static_cast<Uint8>(value >> (precision - 8));
  // Example: a 4-bit 15 gives 15 * 255 / 15 = 255, and a 4-bit 7 gives 119.
  return static_cast<Uint8>(value * 255 / ((std::int64_t{1} << precision) - 1));
}

// With the colour transform (YBR_RCT, YBR_ICT) or an sYCC colour box the
// decoder has already turned the samples into RGB.
OFString ColourPhotometric(DcmDataset& dataset, const DecodedImage& image) {
  OFString photometric;
  // A missing element leaves the string empty, which the return turns into RGB.
  dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
  const bool transformed = photometric == "YBR_RCT" || photometric == "YBR_ICT" || image.ycc;
  // Any other value, such as RGB, is kept as it stands.
  return transformed || photometric.empty() ? OFString("RGB") : photometric;
}

void PutColour(DcmDataset& dataset, const DecodedImage& image) {
  // Each plane holds width * height samples of the decoded level, so the first plane's size is the
  // pixel count. Three planes are read, since only three-component images come here.
  const std::size_t pixels = image.planes[0].size();
  std::vector<Uint8> interleaved(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::size_t c = 0; c < 3; ++c) interleaved[i * 3 + c] = ColourByte(image.planes[c][i], image);
  }
  // Read before the next lines overwrite Photometric Interpretation, since its old value decides
  // the new one.
  const OFString photometric = ColourPhotometric(dataset, image);
  Require(dataset.putAndInsertUint8Array(DCM_PixelData, interleaved.data(), interleaved.size()));
  Require(dataset.putAndInsertOFStringArray(DCM_PhotometricInterpretation, photometric));
  PutShort(dataset, DCM_BitsAllocated, 8);
  PutShort(dataset, DCM_BitsStored, 8);
  PutShort(dataset, DCM_HighBit, 7);
  // ColourByte has made every sample unsigned, and planar configuration 0 matches the
  // pixel-by-pixel interleaving built above.
  PutShort(dataset, DCM_PixelRepresentation, 0);
  PutShort(dataset, DCM_PlanarConfiguration, 0);
}

bool HasOverlays(DcmDataset& dataset) {
  // Overlay data lives in (60xx,3000) for the even groups 0x6000 to 0x601E, and any one of them
  // counts.
  for (Uint16 group = 0x6000; group <= 0x601E; group += 2) {
    if (dataset.tagExists(DcmTagKey(group, 0x3000))) return true;
  }
  return false;
}

}  // namespace

void PutDecodedJpeg2000(DcmDataset& dataset, const NeededSize& needed) {
  const ImageShape shape{RequiredShort(dataset, DCM_Columns, "Columns"), RequiredShort(dataset, DCM_Rows, "Rows"),
                         RequiredShort(dataset, DCM_SamplesPerPixel, "Samples per Pixel")};
  // Checked before decoding so that unsupported data is rejected without touching the code stream.
  if (shape.components != 1 && shape.components != 3) {
    throw DicomError("JPEG 2000 images of " + std::to_string(shape.components) + " samples a pixel are not supported");
  }
  const DecodedImage image =
      DecodeJpeg2000(FirstFrameCodeStream(dataset), shape, HasOverlays(dataset) ? NeededSize{} : needed);
  if (shape.components == 1) {
    PutGrey(dataset, image);
  } else {
    PutColour(dataset, image);
  }
  // The decoded level may be smaller than the stored Rows and Columns when a needed size allowed a
  // lower resolution.
  PutShort(dataset, DCM_Columns, static_cast<Uint16>(image.shape.width));
  PutShort(dataset, DCM_Rows, static_cast<Uint16>(image.shape.height));
  // Only the first frame was decoded; the rest of the encapsulated data is gone.
  if (dataset.tagExists(DCM_NumberOfFrames)) Require(dataset.putAndInsertString(DCM_NumberOfFrames, "1"));
}

}  // namespace qx::dicom
