#include "platform/com/apartment.h"

#include "platform/com/com_error.h"

namespace qx::com {
namespace {

thread_local int initializations = 0;

}  // namespace

long CoInitialize() { return initializations++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // Windows ignores an unbalanced call; here it is a caller's bug worth seeing.
  if (initializations == 0) throw ComError(ComFailure::kNotInitialized, "CoUninitialize without CoInitialize");
  --initializations;
}

void RequireInitialized() {
  if (initializations == 0) throw ComError(ComFailure::kNotInitialized, "CoInitialize has not been called");
}

}  // namespace qx::com
