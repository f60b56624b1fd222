// UpdateClient: the update run's HTTPS client on libcurl. One lives for one
// update run.
#pragma once

#include <string>

namespace qx {

class UpdateClient {
 public:
  UpdateClient();
  ~UpdateClient();
  UpdateClient(const UpdateClient&) = delete;
  UpdateClient& operator=(const UpdateClient&) = delete;

  // Readies the TLS library once per process.
  static void LoadTLSLibrary();

  // GETs url (https only) and appends the body to answer. Throws
  // std::runtime_error with the client's error text; an answer with a status
  // of 400 or more is an error named by its status line, and adds nothing.
  void Get(const std::string& url, std::string& answer);

  std::string content_type = "text/html";
  // Sent with every request (basic authentication); never logged.
  std::string username;
  std::string password;
  // Empty proxy_server: no proxy, whatever the environment says.
  std::string proxy_server;
  long proxy_port = 0;
  bool proxy_basic_authentication = false;
  std::string proxy_username;
  std::string proxy_password;
  // Certificates to trust instead of the system's store, when not empty.
  std::string ca_file;

 private:
  void* curl_;
};

}  // namespace qx
