// TUpdateThread, the self-update worker.
//
// For now the worker ends at once: its end-of-run handler runs and nothing
// is checked. The update check over HTTPS replaces it.
#pragma once

#include <string>

#include "platform/mainloop/mainloop.h"

namespace qx {

class TUpdateThread : public ml::TThread {
 public:
  explicit TUpdateThread(bool create_suspended) : ml::TThread(create_suspended) {}

  bool forcecheck = false;
  std::string LicenseName;

 protected:
  void Execute() override {}
};

}  // namespace qx
