// The one error the COM stand-in raises. Its cause lets a caller tell apart
// what regsvr32-like tools report differently; the message says it in words.
#pragma once

#include <stdexcept>
#include <string>

namespace qx::com {

enum class ComFailure {
  kNotInitialized,      // no CoInitialize on the calling thread
  kInvalidClassId,      // not of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  kClassNotRegistered,  // no library named under HKCR\CLSID\{...}\InprocServer32
  kLibraryNotLoadable,  // missing, not a shared object, or unresolved symbols
  kEntryPointMissing,   // the library lacks the exported entry
  kEntryPointFailed,    // the entry returned a failure status
  kSurrogateFailed,     // the surrogate host could not be started or ended
};

class ComError : public std::runtime_error {
 public:
  ComError(ComFailure failure, const std::string& message) : std::runtime_error(message), failure_(failure) {}
  ComFailure failure() const { return failure_; }

 private:
  ComFailure failure_;
};

}  // namespace qx::com
