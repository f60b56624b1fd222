// qxevents: lists and follows the event log, each entry shown as the event
// viewer shows it, through the message file its source registered.
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/qxevents/entry_line.h"
#include "platform/eventlog/qxevents/log_watch.h"
#include "platform/eventlog/qxevents/options.h"
#include "platform/eventlog/qxevents/status_text.h"
#include "platform/resources/program_info.h"

namespace {

using qx::qxevents::Options;

// Printed by --help and passed to AnswerHelpOrVersion.
constexpr std::string_view kUsage = R"(Usage: qxevents [--source NAME] [--type TYPE] [--since TIME] [--follow] [--json]
       qxevents --status [--json]

Prints the entries of the event log, oldest first.

  --source NAME   only entries of this event source (letter case ignored)
  --type TYPE     only error, warning or information entries
  --since TIME    only entries from this local time on: "yyyy-mm-dd hh:nn:ss"
                  or "yyyy-mm-dd"
  --follow        keep printing new entries until interrupted
  --json          one JSON object per line
  --status        how full the log is: its entries, the space they use of
                  its MaxSize, and what gives way when it is full
  --help          show this text
  --version       show the program's version
)";

// Prints the selected entries after record after; returns the last record seen.
std::int64_t PrintNew(const Options& options, std::int64_t after) {
  // after advances for every entry read, selected or not, so entries the filters reject are not
  // read again on the next call.
  for (const qx::evt::Entry& entry : qx::evt::ReadEntries(after)) {
    after = entry.record;
    if (!qx::qxevents::Selected(options, entry)) continue;
    const std::string message = qx::evt::FormatMessage(entry);
    std::cout << (options.json ? qx::qxevents::JsonLine(entry, message) : qx::qxevents::TextLine(entry, message));
  }
  // The flush lets a follower see each batch at once, even when stdout is a pipe.
  std::cout.flush();
  return after;
}

int Follow(const Options& options) {
  // Watching starts before the first read, so no entry falls between the two.
  qx::qxevents::LogWatch watch(std::filesystem::path(qx::evt::LogPath()).parent_path());
  // Starting after record 0 prints the whole log first, as a run without --follow does.
  std::int64_t last = PrintNew(options, 0);
  while (watch.Wait()) last = PrintNew(options, last);
  return 0;
}

int Run(const Options& options) {
  // --help wins over every other option, and --status over --follow. With --status the entry
  // filters are ignored.
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  if (options.status) {
    const qx::evt::LogStatus status = qx::evt::ReadLogStatus();
    const std::string path = qx::evt::LogPath();
    std::cout << (options.json ? qx::qxevents::StatusJson(status, path) : qx::qxevents::StatusText(status, path));
    return 0;
  }
  if (options.follow) return Follow(options);
  PrintNew(options, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // This runs before parsing, so a request for help or the version is answered even when the other
  // arguments are bad.
  if (const auto answered = qx::res::AnswerHelpOrVersion(argc, argv, kUsage)) return *answered;
  Options options;
  try {
    // argv[0], the program name, is skipped.
    options = qx::qxevents::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& error) {
    std::cerr << "qxevents: " << error.what() << '\n';
    // Exit code 2 means a bad command line, 1 means a failure while running, and 0 means success.
    return 2;
  }
  try {
    return Run(options);
  } catch (const std::runtime_error& error) {
    // stdout is flushed before the error text, so entries printed before the failure appear ahead
    // of it.
    std::cout.flush();
    std::cerr << "qxevents: " << error.what() << '\n';
    return 1;
  }
}
