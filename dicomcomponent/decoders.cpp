#include "dicomcomponent/decoders.h"

#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"

namespace qx::dicom {
namespace {

// DCMTK keeps one codec list per process; registering twice would list a
// decoder twice. Cleaning up when the library is unloaded lets the service
// load it again in the same process.
class Decoders {
 public:
  Decoders() {
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
  }
  ~Decoders() {
    DcmRLEDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();
  }
  Decoders(const Decoders&) = delete;
  Decoders& operator=(const Decoders&) = delete;
};

}  // namespace

void RegisterDecoders() { static const Decoders decoders; }

}  // namespace qx::dicom
