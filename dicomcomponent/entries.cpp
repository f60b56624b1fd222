// The C entries through which the COM stand-in creates and registers the
// component.
#include <cstdio>
#include <stdexcept>

#include "dicomapi/dicom_dataset.h"
#include "dicomcomponent/data_set_component.h"
#include "dicomcomponent/marshalling.h"
#include "dicomcomponent/registration.h"
#include "platform/com/channel.h"
#include "platform/text/text.h"

namespace {

constexpr long kClassNotAvailable = static_cast<int>(0x80040111u);  // CLASS_E_CLASSNOTAVAILABLE

// Exceptions must not cross the C entries: report and return a status.
template <typename Action>
long Guarded(const char* entry, Action action) {
  try {
    action();
    return qx::kDicomOk;
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s: %s\n", entry, error.what());
    return qx::kDicomFail;
  }
}

}  // namespace

extern "C" long QxCreateInstance(const char* clsid, qx::IDicomDataSet** out) {
  *out = nullptr;
  if (clsid == nullptr || !qx::text::SameText(clsid, qx::dicom::kOwnClassId)) return kClassNotAvailable;
  *out = new qx::dicom::DicomDataSet;
  return qx::kDicomOk;
}

// The proxy and stub, merged into the component as a proxy/stub library can
// be: the caller's process loads the library for QxCreateProxy only.
extern "C" long QxCreateProxy(const char* clsid, qx::com::IChannel* channel, void** out) {
  *out = nullptr;
  if (clsid == nullptr || !qx::text::SameText(clsid, qx::dicom::kOwnClassId)) return kClassNotAvailable;
  *out = static_cast<qx::IDicomDataSet*>(qx::dicom::CreateDicomDataSetProxy(channel));
  return qx::kDicomOk;
}

extern "C" void QxInvokeStub(void* instance, const std::uint8_t* request, std::size_t size, int /*request_fd*/,
                             qx::com::IStubReply* reply) {
  qx::dicom::InvokeDicomDataSetStub(*static_cast<qx::IDicomDataSet*>(instance), request, size, *reply);
}

extern "C" void QxReleaseInstance(void* instance) { static_cast<qx::IDicomDataSet*>(instance)->Release(); }

extern "C" long QxRegisterServer(const char* library_path) {
  return Guarded("QxRegisterServer", [library_path] {
    if (library_path == nullptr) throw std::invalid_argument("No library path given");
    qx::dicom::RegisterComponent(library_path);
  });
}

extern "C" long QxUnregisterServer() {
  return Guarded("QxUnregisterServer", [] { qx::dicom::UnregisterComponent(); });
}
