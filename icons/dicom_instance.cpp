/*
 * Creates the registered DICOM data-set class through COM and wraps its interface.
 */
#include "icons/dicom_instance.h"

#include "dicomapi/component_ids.h"
#include "platform/com/create_instance.h"

namespace qx {

DicomInstance CreateDicomDataSet() {
  return DicomInstance(static_cast<IDicomDataSet*>(com::CoCreateInstance(kDicomDataSetClassId)));
}

}  // namespace qx
