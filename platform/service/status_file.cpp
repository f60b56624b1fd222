/*
 * Converts a ServiceStatus to and from a key=value text, one field a line, and moves that text to
 * and from a file. Parsing is strict: ParseFields demands each of the five known keys exactly once
 * with a non-negative decimal value, then ParseStatus checks the state range and narrows the
 * 32-bit fields. WriteStatusFile writes a .tmp sibling, hands it to the folder's owner and renames
 * it over the target. ReadStatusFile turns a missing file into nullopt and any other failure into
 * ServiceError naming the path.
 */
#include "platform/service/status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/system/sysroot.h"
#include "platform/system/unique_fd.h"
#include "platform/system/system_info.h"

namespace qx::svc {
namespace {

constexpr std::string_view kFields[] = {"state", "check_point", "wait_hint_ms", "controls_accepted", "pid"};

std::int64_t ParseNumber(std::string_view line, std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars accepts a leading run of digits, so the end check rejects trailing text such as the
  // blank in "4 "; a negative value passes from_chars and is caught by the sign check.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || value < 0) {
    throw std::invalid_argument("bad number in status line \"" + std::string(line) + "\"");
  }
  return value;
}

std::map<std::string, std::int64_t, std::less<>> ParseFields(std::string_view text) {
  std::map<std::string, std::int64_t, std::less<>> fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line need not end in a newline, but an empty line before the end has no '=' and is
    // rejected.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t eq = line.find('=');
    const std::string_view key = line.substr(0, eq);
    if (eq == std::string_view::npos || std::find(std::begin(kFields), std::end(kFields), key) == std::end(kFields) ||
        fields.count(key)) {
      throw std::invalid_argument("unexpected status line \"" + std::string(line) + "\"");
    }
    fields.emplace(key, ParseNumber(line, line.substr(eq + 1)));
  }
  for (std::string_view key : kFields) {
    if (!fields.count(key)) throw std::invalid_argument("status has no " + std::string(key));
  }
  return fields;
}

std::uint32_t U32(std::int64_t value, std::string_view key) {
  // Values up to UINT32_MAX pass, while 4294967296 is refused instead of wrapping to 0.
  if (value > UINT32_MAX) throw std::invalid_argument("status " + std::string(key) + " out of range");
  return static_cast<std::uint32_t>(value);
}

void WriteWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried, and a short write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(sys::SystemErrorText(errno));
    done += static_cast<std::size_t>(n);
  }
}

bool ReadWhole(int fd, std::string& text) {
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string FormatStatus(const ServiceStatus& status) {
  std::ostringstream out;
  out << "state=" << status.state << "\ncheck_point=" << status.check_point << "\nwait_hint_ms=" << status.wait_hint_ms
      << "\ncontrols_accepted=" << status.controls_accepted << "\npid=" << status.pid << '\n';
  return out.str();
}

ServiceStatus ParseStatus(std::string_view text) {
  const auto fields = ParseFields(text);
  const std::int64_t state = fields.at("state");
  // The state must lie between kStopped and kPaused; 0 and 8 both fall outside it.
  if (state < kStopped || state > kPaused) throw std::invalid_argument("unknown state " + std::to_string(state));
  ServiceStatus status;
  status.state = static_cast<ServiceState>(state);
  status.check_point = U32(fields.at("check_point"), "check_point");
  status.wait_hint_ms = U32(fields.at("wait_hint_ms"), "wait_hint_ms");
  status.controls_accepted = U32(fields.at("controls_accepted"), "controls_accepted");
  // pid keeps its full 64-bit value and is not narrowed.
  status.pid = fields.at("pid");
  return status;
}

void WriteStatusFile(const std::filesystem::path& path, const ServiceStatus& status) {
  const std::filesystem::path temp = path.string() + ".tmp";
  try {
    sys::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) throw std::runtime_error(sys::SystemErrorText(errno));
    WriteWhole(fd.get(), FormatStatus(status));
    fd.Reset();
    sys::GiveToFolderOwner(temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error(sys::SystemErrorText(errno));
  } catch (const std::runtime_error& error) {
    // Only runtime_error is caught, and it is thrown again with the target path in front of the
    // cause.
    throw std::runtime_error("Cannot write the service status " + path.string() + ": " + error.what());
  }
}

std::optional<ServiceStatus> ReadStatusFile(const std::filesystem::path& path) {
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Only a missing file means there is no status; any other open failure reaches the ServiceError
  // below with errno's text.
  if (!fd.valid() && errno == ENOENT) return std::nullopt;
  std::string text;
  if (!fd.valid() || !ReadWhole(fd.get(), text)) {
    throw ServiceError("Cannot read the service status " + path.string() + ": " + sys::SystemErrorText(errno) + ".");
  }
  try {
    return ParseStatus(text);
  } catch (const std::invalid_argument& error) {
    throw ServiceError("The service status " + path.string() + " is damaged: " + error.what() + ".");
  }
}

}  // namespace qx::svc
