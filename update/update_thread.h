// UpdateWorker, the self-update thread: one run finds an update server,
// compares the offered version with the running program's, and when a
// higher one is offered downloads it, checks its signature and puts it in
// the place of the running program file. It reports through its host.
#pragma once

#include <memory>
#include <string>

#include "platform/mainloop/mainloop.h"
#include "update/update_client.h"
#include "update/update_files.h"
#include "update/update_host.h"

namespace qx {

class UpdateWorker : public ml::TThread {
 public:
  UpdateWorker(bool create_suspended, UpdateHost& host);

  bool forcecheck = false;  // a forced run behaves like any other
  std::string LicenseName;

 protected:
  void Execute() override;

 private:
  bool ConnectToInternet();
  bool ProbeServer(const std::string& host);
  void SetHTTPParams();
  // Fetches path from the current server into local_file; false (logged) on failure.
  bool Download(const std::string& path, const std::string& local_file);
  void UpdateProgram(const UpdateFiles& files, const std::string& standard_name);
  bool SignatureVerified(const UpdateFiles& files, int offered_version);
  std::string FetchSignature(const UpdateFiles& files);
  void LogError(const std::string& message);

  UpdateHost& host_;
  std::unique_ptr<UpdateClient> client_;
  // The probes' answers, appended one after the other.
  std::string answer_;
};

// The service still starts the worker by its former name.

}  // namespace qx
