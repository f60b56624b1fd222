// The one error the component raises; its message becomes the instance's
// error description.
#pragma once

#include <stdexcept>

namespace qx::dicom {

class DicomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qx::dicom
