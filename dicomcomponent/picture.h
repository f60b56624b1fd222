// The picture of a data set as DCMTK renders it: one frame, modality
// rescale applied, monochrome through the file's first VOI window (or the
// full value range when the file has none or one that cannot be applied),
// colour in true colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "dicomcomponent/jpeg2000_decoder.h"

class DcmDataset;
class DicomImage;

namespace qx::dicom {

class Picture {
 public:
  // nullopt when there is nothing to render: no Pixel Data, or pixel data
  // compressed in a form no registered decoder reads (JPEG 2000 in the
  // build without its decoder). JPEG 2000 renders its first frame only,
  // and when a needed size is given (a picture that is only scaled down to
  // it) possibly smaller than the image but at least that large.
  // Throws DicomError when the frame does not exist, the pixel data is
  // shorter than the frame needs or cannot be decoded, or DCMTK cannot
  // render it.
  static std::optional<Picture> Render(const DcmDataset& dataset, unsigned long frame,
                                       const NeededSize& needed = {});

  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;
  ~Picture();

  std::size_t width() const;
  std::size_t height() const;

  // Replaces the picture by one of width x height, window kept.
  void ScaleTo(std::size_t width, std::size_t height);

  // The rendered image, for what needs more than a DIB (icons).
  DicomImage& image() const;

  // Bytes of the 24-bit BGR pixel array, rows padded to 4 bytes or not.
  std::size_t Size(bool padded) const;

  // Fills data (at least Size(padded) bytes) with BGR rows, bottom row
  // first when bottom_up.
  void Write(std::uint8_t* data, std::size_t size, bool bottom_up, bool padded) const;

 private:
  Picture(std::unique_ptr<DcmDataset> dataset, std::unique_ptr<DicomImage> image);

  std::unique_ptr<DcmDataset> dataset_;  // the image reads from it: destroyed after the image
  std::unique_ptr<DicomImage> image_;
};

}  // namespace qx::dicom
