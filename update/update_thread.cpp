/*
 * Runs one self-update pass on a worker thread. ConnectToInternet settles CurrentServer from a
 * list of hosts. UpdateProgram then fetches the version description and, only when a higher
 * version is offered, the new program and its signature, before exchanging the program file. Each
 * step returns early on failure. Exceptions that escape the update are logged by Execute, which
 * then calls RestoreProgramFile. client_ exists only during Execute.
 */
#include "update/update_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/service_settings.h"
#include "platform/text/text.h"
#include "update/minisign_verify.h"
#include "update/program_exchange.h"
#include "update/program_version.h"
#include "update/update_hosts.h"
#include "update/update_signature.h"
#include "update/version_description.h"

namespace qx {
namespace {

// A /connect answer must contain this text, or ConnectToInternet returns false and nothing is
// fetched.
constexpr const char* kMarker = "Authentication is required!";
constexpr const char* kNoInternet = "Det gick inte att ansluta till Internet:";

// No slash is inserted between host and path, so path must begin with one.
std::string Url(const std::string& host, const std::string& path) { return "https://" + host + path; }

// Closing before the check makes a failed flush count as a failure too; the exception lets
// Download log it and return false.
void WriteFile(std::ofstream& out, const std::string& path, const std::string& data) {
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error("Unable to write " + path);
}

}  // namespace

UpdateWorker::UpdateWorker(bool create_suspended, UpdateHost& host)
    : ml::TThread(create_suspended), host_(host) {}

void UpdateWorker::LogError(const std::string& message) { host_.Logg(message, ltError); }

void UpdateWorker::Execute() {
  // Computed outside the try so the catch handler can pass them to RestoreProgramFile.
  const UpdateFiles files{host_.UpdateProgramFolder(), host_.UpdateRunningFileName()};
  const std::string standard_name = PlatformProgramName(host_.UpdateApplicationExeName());
  try {
    client_ = std::make_unique<UpdateClient>();
    if (ConnectToInternet()) {
      UpdateProgram(files, standard_name);
      // Reached only after a server gave the marker and UpdateProgram returned normally, whether
      // or not an update was installed.
      host_.UpdateReachedServerAt(host_.UpdateClock());
    }
  } catch (const std::exception& e) {
    LogError(std::string("Error in UpdateProgram: ") + e.what());
    RestoreProgramFile(files, standard_name, [this](const std::string& m) { LogError(m); });
  }
  client_.reset();
}

void UpdateWorker::UpdateProgram(const UpdateFiles& files, const std::string& standard_name) {
  const int current = ProgramVersionNumber(files.Program());
  std::remove(files.VersionFile().c_str());
  if (!Download(VersionPath(files.program, LicenseName), files.VersionFile())) return;
  // Example: running 1000 and offered 1001 goes on to the download; offered 1000, or no readable
  // number, stops at the next line, since the fallback is the running version itself.
  const int offered = ReadOfferedVersion(files.VersionFile(), current);
  if (current >= offered) return;
  std::remove(files.NewProgram().c_str());
  if (!Download(UpdatePath(files.program, LicenseName), files.NewProgram())) return;
  if (!SignatureVerified(files, offered)) {
    // An unverified program file is not kept where it could be taken for one.
    std::remove(files.NewProgram().c_str());
    return;
  }
  // The host is told of the new program only when the exchange returns true.
  if (ExchangeProgramFile(files, standard_name, offered, [this](const std::string& m) { LogError(m); })) {
    host_.UpdateNewExeInPlace();
  }
}

// A SignatureError becomes a logged false; any other exception passes on to Execute, which
// restores the program file. An empty public key is raised as a SignatureError, so the update is
// refused rather than installed unchecked.
bool UpdateWorker::SignatureVerified(const UpdateFiles& files, int offered_version) {
  try {
    const std::string key = ServiceSettings::UpdatePublicKey();
    if (key.empty()) throw SignatureError("no public key to verify it with (UpdatePublicKey is not set)");
    VerifyUpdateSignature(key, FetchSignature(files), files.NewProgram(), offered_version);
    return true;
  } catch (const SignatureError& e) {
    LogError("Det gick inte att uppdatera QXThumbwell till version " + std::to_string(offered_version) + "; " +
             e.what());
    return false;
  }
}

// Any failure of the fetch is rethrown as a SignatureError, so SignatureVerified logs it and
// declines instead of the error reaching Execute.
std::string UpdateWorker::FetchSignature(const UpdateFiles& files) {
  std::string signature;
  try {
    client_->Get(Url(CurrentServer(), SignaturePath(files.program, LicenseName)), signature);
  } catch (const std::exception& e) {
    throw SignatureError(std::string("its signature cannot be fetched: ") + e.what());
  }
  return signature;
}

bool UpdateWorker::ConnectToInternet() {
  UpdateClient::LoadTLSLibrary();
  answer_.clear();
  try {
    const BuiltInUpdateHosts& hosts = UpdateHosts();
    const std::string configured = ServiceSettings::HttpServer(CurrentServer());
    // Hosts are tried in this order, and the first that answers stops the loop. If none answers,
    // CurrentServer keeps its earlier value and is still asked below.
    for (const std::string& host :
         {configured, std::string(CurrentServer()), hosts.secondary, hosts.primary, hosts.private_address}) {
      if (ProbeServer(host)) break;
    }
  } catch (const std::exception& e) {
    LogError(std::string("Error in ConnectToInternet.2: ") + kNoInternet + e.what());
    return false;
  }
  try {
    // The marker may sit in any probe's answer; without it, CurrentServer gets one more /connect
    // request before giving up.
    if (answer_.find(kMarker) == std::string::npos) {
      client_->Get(Url(CurrentServer(), "/connect"), answer_);
      if (answer_.find(kMarker) == std::string::npos) return false;
    }
    ServiceSettings::SetHttpServer(CurrentServer());
    return true;
  } catch (const std::exception& e) {
    LogError(std::string("Error in ConnectToInternet.1: ") + kNoInternet + e.what());
    return false;
  }
}

// An answer without an exception is enough to make host the CurrentServer; the marker is checked
// later by ConnectToInternet. Credentials and proxy settings are reloaded before each probe.
bool UpdateWorker::ProbeServer(const std::string& host) {
  try {
    client_->content_type = "text/html";
    SetHTTPParams();
    client_->Get(Url(host, "/connect"), answer_);
    CurrentServer() = host;
    return true;
  } catch (const std::exception& e) {
    // Unreachable hosts are expected on the way down the list; a TLS failure
    // is worth an operator's attention.
    if (text::UpperCase(e.what()).find("SSL") != std::string::npos) {
      LogError(std::string("Error in ConnectToInternet.3: ") + kNoInternet + e.what());
    }
    return false;
  }
}

// Proxy fields are emptied when no proxy is used, so earlier values do not stay on the reused
// client. A settings error is logged and the probe goes on with what was already set.
void UpdateWorker::SetHTTPParams() {
  try {
    const UpdateConnection connection = ServiceSettings::Update();
    client_->username = connection.username;
    client_->password = connection.password;
    client_->ca_file = connection.ca_file;
    if (!connection.use_proxy) {
      client_->proxy_server.clear();
      client_->proxy_port = 0;
      client_->proxy_basic_authentication = false;
      client_->proxy_username.clear();
      client_->proxy_password.clear();
      return;
    }
    client_->proxy_server = connection.proxy_server;
    client_->proxy_port = connection.proxy_port;
    client_->proxy_basic_authentication = connection.proxy_basic_authentication;
    client_->proxy_username = connection.proxy_username;
    client_->proxy_password = connection.proxy_password;
  } catch (const std::exception& e) {
    LogError(std::string("Error in SetHTTPParams: ") + e.what());
  }
}

// The file is removed and created before the request, so an unwritable target fails before
// anything is fetched. A failed request leaves an empty file rather than an old one.
bool UpdateWorker::Download(const std::string& path, const std::string& local_file) {
  try {
    std::remove(local_file.c_str());
    std::ofstream out(local_file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Unable to create " + local_file + ": " + std::strerror(errno));
    client_->content_type = "text/html";
    std::string body;
    client_->Get(Url(CurrentServer(), path), body);
    WriteFile(out, local_file, body);
    return true;
  } catch (const std::exception& e) {
    try {
      LogError(std::string("Det gick inte att hämta data från Vestrand: ") + e.what());
    } catch (const std::exception& report) {
      LogError(std::string("Error in GetSMSData; ") + report.what());
    }
    return false;
  }
}

}  // namespace qx
