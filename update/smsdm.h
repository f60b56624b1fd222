// TSMSDM, the update's data module: its HTTPS client on libcurl. One lives
// for one update run.
#pragma once

#include <string>

namespace qx {

class TSMSDM {
 public:
  TSMSDM();
  ~TSMSDM();
  TSMSDM(const TSMSDM&) = delete;
  TSMSDM& operator=(const TSMSDM&) = delete;

  // Readies the TLS library once per process.
  static void LoadTLSLibrary();

  // GETs url (https only) and appends the body to answer. Throws
  // std::runtime_error with the client's error text; an answer with a status
  // of 400 or more is an error named by its status line, and adds nothing.
  void Get(const std::string& url, std::string& answer);

  std::string ContentType = "text/html";
  // Sent with every request (basic authentication); never logged.
  std::string Username;
  std::string Password;
  // Empty ProxyServer: no proxy, whatever the environment says.
  std::string ProxyServer;
  long ProxyPort = 0;
  bool ProxyBasicAuthentication = false;
  std::string ProxyUsername;
  std::string ProxyPassword;
  // Certificates to trust instead of the system's store, when not empty.
  std::string CAFile;

 private:
  void* curl_;
};

}  // namespace qx
