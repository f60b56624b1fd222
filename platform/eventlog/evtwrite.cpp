// evtwrite: writes event-log entries for the black-box tests of qxevents.
//
//   evtwrite SOURCE TYPE EVENT_ID [STRING...]     one entry
//   evtwrite --count N SOURCE TYPE EVENT_ID TEXT  N entries, "TEXT 0".."TEXT N-1"
//
// TYPE is error, warning or information; EVENT_ID decimal or 0x-hex.
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog.h"

namespace {

using qx::evt::EventType;

// Names must match exactly and in lower case; anything else makes TypeOf throw.
const std::map<std::string, EventType> kTypes = {
    {"error", qx::evt::kError}, {"warning", qx::evt::kWarning}, {"information", qx::evt::kInformation}};

struct Request {
  int count = 0;  // 0: one entry with the strings as given
  std::string source;
  EventType type = qx::evt::kInformation;
  std::uint32_t event_id = 0;
  std::vector<std::string> strings;
};

EventType TypeOf(const std::string& name) {
  const auto type = kTypes.find(name);
  if (type == kTypes.end()) throw std::invalid_argument("unknown type " + name);
  return type->second;
}

// Base 0 lets std::stoul take a 0x prefix as hex; requiring it to consume the whole text refuses
// input such as "12abc", and stoul itself throws when there are no digits.
std::uint32_t NumberOf(const std::string& text) {
  size_t used = 0;
  const unsigned long value = std::stoul(text, &used, 0);
  if (used != text.size()) throw std::invalid_argument("not a number: " + text);
  return static_cast<std::uint32_t>(value);
}

// --count takes the next argument as N and removes both, after which exactly four arguments must
// remain; otherwise at least three are needed.
Request Parse(std::vector<std::string> args) {
  Request request;
  if (args.size() >= 2 && args[0] == "--count") {
    request.count = static_cast<int>(NumberOf(args[1]));
    args.erase(args.begin(), args.begin() + 2);
    if (args.size() != 4) throw std::invalid_argument("--count takes SOURCE TYPE EVENT_ID TEXT");
  }
  if (args.size() < 3) throw std::invalid_argument("expected SOURCE TYPE EVENT_ID [STRING...]");
  request.source = args[0];
  request.type = TypeOf(args[1]);
  request.event_id = NumberOf(args[2]);
  request.strings.assign(args.begin() + 3, args.end());
  return request;
}

// With count 3 and TEXT "hi" this gives three entries, {"hi 0"}, {"hi 1"} and {"hi 2"}; count 0
// gives the single entry as given.
std::vector<std::vector<std::string>> EntriesOf(const Request& request) {
  if (request.count == 0) return {request.strings};
  std::vector<std::vector<std::string>> entries;
  for (int n = 0; n < request.count; ++n) entries.push_back({request.strings[0] + " " + std::to_string(n)});
  return entries;
}

// Throws at the first entry that cannot be written, so any entries after it are not tried.
void Write(const Request& request) {
  const qx::evt::EventSourceHandle handle = qx::evt::RegisterEventSource(request.source);
  if (handle == 0) throw std::runtime_error("cannot open the event log " + qx::evt::LogPath());
  for (const auto& strings : EntriesOf(request)) {
    if (!qx::evt::ReportEvent(handle, request.type, 0, request.event_id, strings)) {
      throw std::runtime_error("an entry could not be written");
    }
  }
  qx::evt::DeregisterEventSource(handle);
}

}  // namespace

// Any std::exception from parsing or writing is printed to stderr with the program's name and
// turns into exit status 1.
int main(int argc, char** argv) {
  try {
    Write(Parse(std::vector<std::string>(argv + 1, argv + argc)));
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "evtwrite: " << error.what() << '\n';
    return 1;
  }
}
