/*
 * Fetches one URL over HTTPS with libcurl. Get parses and checks the address, clears and
 * reconfigures the client's single easy handle, and collects the body and the last status line
 * into a Transfer through two callbacks. It appends to the caller's answer only after a transfer
 * that succeeded with a status below 400. The TLS library is set up once per process before the
 * first handle exists; calls on one client must not overlap, because they share that handle.
 */
#include "update/update_client.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace qx {
namespace {

constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
constexpr long kConnectTimeoutSeconds = 15;
// A silent server must not hold up later checks for ever.
constexpr long kTransferTimeoutSeconds = 600;

struct Transfer {
  std::string body;
  std::string status_line;
};

// Returning the full byte count tells libcurl the data was taken; any other count aborts the
// transfer with a write error.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

// Header lines arrive with their CR LF. Only status lines are kept and the last one wins, so a 401
// followed by a 200 ends with the 200 line.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // Every answer (one per authentication round) starts with its status line.
  if (line.starts_with("HTTP/")) static_cast<Transfer*>(user)->status_line = line;
  return size * count;
}

void Check(CURLcode code) {
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
}

using UrlParts = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The blanks of the installation name are escaped on the wire.
UrlParts ParseUrl(const std::string& url) {
  UrlParts parts(curl_url(), curl_url_cleanup);
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    throw std::runtime_error("Invalid address: " + url);
  }
  return parts;
}

std::string HostOf(CURLU* parts) {
  char* host = nullptr;
  if (curl_url_get(parts, CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
  std::string result(host);
  curl_free(host);
  return result;
}

// Names under the reserved ".invalid" domain never resolve: failing here
// keeps even the name lookup on this machine.
bool IsReservedInvalid(std::string host) {
  // Host names compare without regard to case: "Update.INVALID" is caught too.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host == "invalid" || host.ends_with(".invalid");
}

}  // namespace

void UpdateClient::LoadTLSLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

UpdateClient::UpdateClient() {
  LoadTLSLibrary();
  curl_ = curl_easy_init();
  if (!curl_) throw std::runtime_error("Unable to create the HTTP client");
}

UpdateClient::~UpdateClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

void UpdateClient::Get(const std::string& url, std::string& answer) {
  const UrlParts parts = ParseUrl(url);
  const std::string host = HostOf(parts.get());
  if (IsReservedInvalid(host)) throw std::runtime_error("Could not resolve host: " + host);

  CURL* curl = static_cast<CURL*>(curl_);
  // Reset clears options left over from an earlier Get. The CA file and the proxy settings are set
  // only under conditions, so without the reset a previous call's values would carry over.
  curl_easy_reset(curl);
  // libcurl writes its detailed message here during perform, so the buffer must outlive the
  // transfer.
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const std::string& header :
       {"Content-Type: " + content_type, std::string("Accept: text/html, */*"), std::string("Accept-Charset: ISO-8859-1")}) {
    // Each append returns the list's new head; handing it back to the unique_ptr frees the whole
    // list when Get returns.
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }

  // The request uses the parsed parts, so the escaping done by ParseUrl is what is sent; parts
  // stays alive until after perform.
  Check(curl_easy_setopt(curl, CURLOPT_CURLU, parts.get()));
  // An address that is not https fails at perform with libcurl's unsupported-protocol error.
  Check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
  Check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error));
  Check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  // Redirects are not followed: a 3xx answer is below 400, so its body is appended as it came.
  Check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
  Check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
  Check(curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds));
  Check(curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
  Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!ca_file.empty()) Check(curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str()));
  Check(curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent));
  Check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
  Check(curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""));
  Check(curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC));
  Check(curl_easy_setopt(curl, CURLOPT_USERNAME, username.c_str()));
  Check(curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str()));
  Check(curl_easy_setopt(curl, CURLOPT_PROXY, proxy_server.c_str()));
  if (!proxy_server.empty()) {
    Check(curl_easy_setopt(curl, CURLOPT_PROXYPORT, proxy_port));
    if (proxy_basic_authentication) {
      Check(curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC));
      Check(curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy_username.c_str()));
      Check(curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy_password.c_str()));
    }
  }
  Check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody));
  Check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
  Check(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader));
  Check(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));

  const CURLcode result = curl_easy_perform(curl);
  // The error buffer usually says more than the code's generic text; the generic text is used when
  // the buffer stays empty.
  if (result != CURLE_OK) throw std::runtime_error(error[0] ? error : curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    throw std::runtime_error(transfer.status_line.empty() ? "HTTP error " + std::to_string(status) : transfer.status_line);
  }
  answer += transfer.body;
}

}  // namespace qx
