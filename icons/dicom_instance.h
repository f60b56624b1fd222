// Where the service's instances of the DICOM component come from.
#pragma once

#include <functional>

#include "dicomapi/dicom_dataset.h"

namespace qx {

// Creates the registered component class on a thread that has initialised
// COM; a missing or broken registration throws com::ComError.
DicomInstance CreateDicomDataSet();

// How icon makers get their instance: CreateDicomDataSet, unless a test
// hands instances over another way.
using DicomFactory = std::function<DicomInstance()>;

}  // namespace qx
