// qxtest_events: the event log as the black-box tests read it, one entry a
// line: source, type, event id and the insertion strings, tab-separated.
#include <iostream>

#include "platform/eventlog/eventlog.h"

int main() {
  for (const qx::evt::Entry& entry : qx::evt::ReadEntries()) {
    std::cout << entry.source << '\t' << entry.type << '\t' << entry.event_id;
    for (const std::string& text : entry.strings) std::cout << '\t' << text;
    std::cout << '\n';
  }
}
