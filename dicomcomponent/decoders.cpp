#include "dicomcomponent/decoders.h"

#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"
#include "dcmtk/oflog/oflog.h"

namespace qx::dicom {
namespace {

// DCMTK keeps one codec list per process; registering twice would list a
// decoder twice. Cleaning up when the library is unloaded lets the service
// load it again in the same process.
class Decoders {
 public:
  Decoders() {
    // The component reports through its statuses; DCMTK's own warnings on
    // stderr (one per file saved with its meta information kept) would only
    // flood the service's terminal.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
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
