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

constexpr const char* kMarker = "Authentication is required!";
constexpr const char* kNoInternet = "Det gick inte att ansluta till Internet:";

std::string Url(const std::string& host, const std::string& path) { return "https://" + host + path; }

void WriteFile(std::ofstream& out, const std::string& path, const std::string& data) {
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error("Unable to write " + path);
}

}  // namespace

TUpdateThread::TUpdateThread(bool create_suspended, UpdateHost& host)
    : ml::TThread(create_suspended), host_(host) {}

void TUpdateThread::LogError(const std::string& message) { host_.Logg(message, ltError); }

void TUpdateThread::Execute() {
  const UpdateFiles files{host_.UpdateProgramFolder(), host_.UpdateRunningFileName()};
  const std::string standard_name = PlatformProgramName(host_.UpdateApplicationExeName());
  try {
    SMSDM = std::make_unique<TSMSDM>();
    if (ConnectToInternet()) {
      UpdateProgram(files, standard_name);
      host_.UpdateReachedServerAt(host_.UpdateClock());
    }
  } catch (const std::exception& e) {
    LogError(std::string("Error in UpdateProgram: ") + e.what());
    RestoreProgramFile(files, standard_name, [this](const std::string& m) { LogError(m); });
  }
  SMSDM.reset();
}

void TUpdateThread::UpdateProgram(const UpdateFiles& files, const std::string& standard_name) {
  const int current = ProgramVersionNumber(files.Program());
  std::remove(files.VersionFile().c_str());
  if (!GetSMSData(VersionPath(files.program, LicenseName), files.VersionFile())) return;
  const int offered = ReadOfferedVersion(files.VersionFile(), current);
  if (current >= offered) return;
  std::remove(files.NewProgram().c_str());
  if (!GetSMSData(UpdatePath(files.program, LicenseName), files.NewProgram())) return;
  if (!SignatureVerified(files, offered)) {
    // An unverified program file is not kept where it could be taken for one.
    std::remove(files.NewProgram().c_str());
    return;
  }
  if (ExchangeProgramFile(files, standard_name, offered, [this](const std::string& m) { LogError(m); })) {
    host_.UpdateNewExeInPlace();
  }
}

bool TUpdateThread::SignatureVerified(const UpdateFiles& files, int offered_version) {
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

std::string TUpdateThread::FetchSignature(const UpdateFiles& files) {
  std::string signature;
  try {
    SMSDM->Get(Url(CurrentServer(), SignaturePath(files.program, LicenseName)), signature);
  } catch (const std::exception& e) {
    throw SignatureError(std::string("its signature cannot be fetched: ") + e.what());
  }
  return signature;
}

bool TUpdateThread::ConnectToInternet() {
  TSMSDM::LoadTLSLibrary();
  answer_.clear();
  try {
    const BuiltInUpdateHosts& hosts = UpdateHosts();
    const std::string configured = ServiceSettings::HttpServer(CurrentServer());
    for (const std::string& host :
         {configured, std::string(CurrentServer()), hosts.secondary, hosts.primary, hosts.private_address}) {
      if (ProbeServer(host)) break;
    }
  } catch (const std::exception& e) {
    LogError(std::string("Error in ConnectToInternet.2: ") + kNoInternet + e.what());
    return false;
  }
  try {
    if (answer_.find(kMarker) == std::string::npos) {
      SMSDM->Get(Url(CurrentServer(), "/connect"), answer_);
      if (answer_.find(kMarker) == std::string::npos) return false;
    }
    ServiceSettings::SetHttpServer(CurrentServer());
    return true;
  } catch (const std::exception& e) {
    LogError(std::string("Error in ConnectToInternet.1: ") + kNoInternet + e.what());
    return false;
  }
}

bool TUpdateThread::ProbeServer(const std::string& host) {
  try {
    SMSDM->ContentType = "text/html";
    SetHTTPParams();
    SMSDM->Get(Url(host, "/connect"), answer_);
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

void TUpdateThread::SetHTTPParams() {
  try {
    const UpdateConnection connection = ServiceSettings::Update();
    SMSDM->Username = connection.username;
    SMSDM->Password = connection.password;
    SMSDM->CAFile = connection.ca_file;
    if (!connection.use_proxy) {
      SMSDM->ProxyServer.clear();
      SMSDM->ProxyPort = 0;
      SMSDM->ProxyBasicAuthentication = false;
      SMSDM->ProxyUsername.clear();
      SMSDM->ProxyPassword.clear();
      return;
    }
    SMSDM->ProxyServer = connection.proxy_server;
    SMSDM->ProxyPort = connection.proxy_port;
    SMSDM->ProxyBasicAuthentication = connection.proxy_basic_authentication;
    SMSDM->ProxyUsername = connection.proxy_username;
    SMSDM->ProxyPassword = connection.proxy_password;
  } catch (const std::exception& e) {
    LogError(std::string("Error in SetHTTPParams: ") + e.what());
  }
}

bool TUpdateThread::GetSMSData(const std::string& path, const std::string& local_file) {
  try {
    std::remove(local_file.c_str());
    std::ofstream out(local_file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Unable to create " + local_file + ": " + std::strerror(errno));
    SMSDM->ContentType = "text/html";
    std::string body;
    SMSDM->Get(Url(CurrentServer(), path), body);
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
