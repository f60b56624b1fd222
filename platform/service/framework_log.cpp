/*
 * Writes the framework's own errors to the event log as one-string error entries under a given
 * source, and to stderr when the log cannot take them.
 */
#include "platform/service/framework_log.h"

#include <filesystem>
#include <iostream>

#include "platform/eventlog/eventlog.h"
#include "platform/system/system_info.h"

namespace qx::svc {
namespace {

void WriteError(std::string_view source, const std::string& text) {
  const evt::EventSourceHandle log = evt::RegisterEventSource(source);
  // False when the source cannot be registered or the event cannot be written; a registered source
  // is deregistered in either case.
  const bool written = log != 0 && evt::ReportEvent(log, evt::kError, 0, 0, {text});
  if (log != 0) evt::DeregisterEventSource(log);
  if (!written) std::cerr << source << ": " << text << std::endl;
}

}  // namespace

void ReportServiceFailure(std::string_view service_name, std::string_view phase, std::string_view message) {
  WriteError(service_name, "Service failed on " + std::string(phase) + ": " + std::string(message));
}

void ReportError(std::string_view source, std::string_view text) { WriteError(source, std::string(text)); }

std::string ProgramSourceName(const char* argv0) {
  const std::string module = sys::ModuleFileName();
  // argv0 is used only when the module name is empty and argv0 is given; for example
  // "/usr/bin/qxnet" gives "qxnet.exe".
  const std::filesystem::path path = module.empty() && argv0 ? argv0 : module;
  // Entries of the program have always been filed under its Windows file
  // name; operators filter the log by it.
  return path.filename().string() + ".exe";
}

}  // namespace qx::svc
