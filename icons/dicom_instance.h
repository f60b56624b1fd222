// An instance of the DICOM component, released when it goes out of scope.
#pragma once

#include <functional>
#include <memory>

#include "icons/dicom_dataset.h"

namespace qx {

struct DicomReleaser {
  void operator()(IDicomDataSet* data_set) const { data_set->Release(); }
};
using DicomInstance = std::unique_ptr<IDicomDataSet, DicomReleaser>;

// Creates the registered component class on a thread that has initialised
// COM; a missing or broken registration throws com::ComError.
DicomInstance CreateDicomDataSet();

// How icon makers get their instance: CreateDicomDataSet, unless a test
// hands instances over another way.
using DicomFactory = std::function<DicomInstance()>;

}  // namespace qx
