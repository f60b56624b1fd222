/*
 * Tests the event log, each test against its own temporary system root. The tests cover entries
 * read back with every field, order by record number and reads after a given record. They also
 * cover the modes of the folder and file, many threads writing or first opening the log at once,
 * arbitrary bytes in strings and source names, refused handles and types, and a damaged database.
 * Source deregisters its handle when it leaves scope. Register writes a source's EventMessageFile
 * value so that FormatMessage can be checked against real and unusable message files.
 */
#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/system/system_info.h"
#include "platform/system/test_sysroot.h"

namespace qx::evt {
namespace {

using std::chrono::system_clock;

// A source that stays open for one test.
class Source {
 public:
  // A failed registration leaves handle_ at 0, which tests check with ASSERT_NE before use.
  explicit Source(std::string_view name) : handle_(RegisterEventSource(name)) {}
  ~Source() { DeregisterEventSource(handle_); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  EventSourceHandle handle() const { return handle_; }

 private:
  EventSourceHandle handle_;
};

// The ASSERT inside a void helper returns only from the helper; the calling test keeps running but
// is marked failed.
void Report(const Source& source, EventType type, std::uint32_t id, const std::vector<std::string>& strings) {
  ASSERT_TRUE(ReportEvent(source.handle(), type, 0, id, strings));
}

// Creates the source's key under HKEY_LOCAL_MACHINE and stores the message file path as a REG_SZ
// value, passing the bytes from reg::StringData with their size.
void Register(std::string_view source, const std::string& message_file) {
  reg::Key key;
  ASSERT_EQ(reg::CreateKey(reg::Hive::LocalMachine, SourceKeyPath(source), nullptr, key), reg::kSuccess);
  const auto data = reg::StringData(message_file);
  ASSERT_EQ(reg::SetValue(key, "EventMessageFile", reg::kRegSz, data.data(), static_cast<uint32_t>(data.size())),
            reg::kSuccess);
}

// Builds an entry without writing it; FormatMessage uses only its source, event_id and strings.
Entry EntryOf(std::string source, std::uint32_t id, std::vector<std::string> strings) {
  Entry entry;
  entry.source = std::move(source);
  entry.event_id = id;
  entry.strings = std::move(strings);
  return entry;
}

// Reading before anything was written gives no entries and leaves the root folder uncreated.
TEST(EventLog, NoLogYetReadsAsEmptyAndCreatesNothing) {
  sys::TestSysroot root;
  EXPECT_TRUE(ReadEntries().empty());
  EXPECT_FALSE(std::filesystem::exists(root.path()));
}

TEST(EventLog, EntriesReadBackOldestFirstWithEverythingWritten) {
  sys::TestSysroot root;
  const auto before = system_clock::now();
  {
    Source source("Vestrand Thumbwell Server");
    ASSERT_NE(source.handle(), 0);
    Report(source, kInformation, 0x40020001, {"started"});
    ASSERT_TRUE(ReportEvent(source.handle(), kWarning, 7, 0x80020003, {"careful", "twice"}));
    Report(source, kError, 0xC0020002, {"failed"});
  }
  const auto after = system_clock::now();

  const std::vector<Entry> entries = ReadEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].strings, std::vector<std::string>{"started"});
  EXPECT_EQ(entries[0].type, kInformation);
  EXPECT_EQ(entries[0].event_id, 0x40020001u);
  EXPECT_EQ(entries[1].type, kWarning);
  EXPECT_EQ(entries[1].category, 7);
  EXPECT_EQ(entries[1].strings, (std::vector<std::string>{"careful", "twice"}));
  EXPECT_EQ(entries[2].type, kError);
  EXPECT_EQ(entries[2].event_id, 0xC0020002u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].source, "Vestrand Thumbwell Server");
    EXPECT_GE(entries[i].time, before - std::chrono::microseconds(1));
    EXPECT_LE(entries[i].time, after);
    if (i > 0) {
      EXPECT_GT(entries[i].record, entries[i - 1].record);
    }
  }

  // Entries strictly after the given record: passing the first entry's record returns the other
  // two.
  const std::vector<Entry> newer = ReadEntries(entries[0].record);
  ASSERT_EQ(newer.size(), 2u);
  EXPECT_EQ(newer[0].record, entries[1].record);
  EXPECT_EQ(newer[1].strings, std::vector<std::string>{"failed"});

  // The root folder is private to its owner (0700) and the log file is read-write for the owner
  // only (0600).
  EXPECT_EQ(sys::ModeOf(root.path()), 0700u);
  EXPECT_EQ(sys::ModeOf(LogPath()), 0600u);
  EXPECT_EQ(LogPath(), (root.path() / "eventlog.db").string());
}

// 8 threads write 150 entries each, so 1200 entries must come back with no gaps or duplicates.
TEST(EventLog, ManyThreadsWritingAtOnceLoseNothing) {
  sys::TestSysroot root;
  constexpr int kThreads = 8;
  constexpr int kEach = 150;
  Source shared("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared, t] {
      // Half the threads share one handle, the others have their own.
      Source own("thread " + std::to_string(t));
      // Odd t writes under its own source "thread t"; even t writes under the shared handle.
      const EventSourceHandle handle = t % 2 ? own.handle() : shared.handle();
      for (int n = 0; n < kEach; ++n) {
        EXPECT_TRUE(ReportEvent(handle, kInformation, 0, 1, {std::to_string(t), std::to_string(n)}));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const std::vector<Entry> entries = ReadEntries();
  ASSERT_EQ(entries.size(), static_cast<size_t>(kThreads * kEach));
  // next[t] counts entries seen so far from thread t, so each thread's second string must match
  // its count in record order.
  std::vector<int> next(kThreads, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      ASSERT_GT(entries[i].record, entries[i - 1].record);
    }
    ASSERT_EQ(entries[i].strings.size(), 2u);
    const int t = std::stoi(entries[i].strings[0]);
    EXPECT_EQ(entries[i].source, t % 2 ? "thread " + std::to_string(t) : "shared");
    EXPECT_EQ(entries[i].strings[1], std::to_string(next[t]++));  // each thread's entries in its order
  }
  // Every thread's count ends at 150, so none of its entries was lost.
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

// The latch holds all 8 threads until each has arrived, so they race to create the same new log;
// ten fresh roots repeat the race.
TEST(EventLog, ThreadsOpeningANewLogAtOnceAllGetIt) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 10; ++round) {
    sys::TestSysroot root;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&start] {
        start.arrive_and_wait();
        Source source("opener");
        EXPECT_NE(source.handle(), 0);
        EXPECT_TRUE(ReportEvent(source.handle(), kInformation, 0, 1, {}));
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ReadEntries().size(), static_cast<size_t>(kThreads));
  }
}

TEST(EventLog, StringsAndSourcesWithAnyBytesRoundTrip) {
  sys::TestSysroot root;
  // The embedded NUL needs the length-taking constructor, or the string would end at it; the last
  // case adds a 100000-byte string.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", "", ""},
      {std::string("nul\0inside", 10), "\xff\xfe invalid UTF-8 \xc3", "line\nbreak\r\ttab\x01\x7f"},
      {"Tjänst – \"citat\" \\ 😀", std::string(100000, 'x')},
  };
  const std::string source_name = "Källa \xff";
  {
    Source source(source_name);
    for (const auto& strings : cases) Report(source, kWarning, 2, strings);
  }
  const std::vector<Entry> entries = ReadEntries();
  ASSERT_EQ(entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(entries[i].strings, cases[i]) << "case " << i;
    EXPECT_EQ(entries[i].source, source_name);
  }
}

// Type 8 is not one of the three known types, so that report fails even with a valid handle.
TEST(EventLog, RefusesUnknownHandlesAndTypes) {
  sys::TestSysroot root;
  const EventSourceHandle handle = RegisterEventSource("once");
  ASSERT_NE(handle, 0);
  EXPECT_FALSE(ReportEvent(handle, static_cast<EventType>(8), 0, 1, {"audit"}));
  EXPECT_TRUE(DeregisterEventSource(handle));
  EXPECT_FALSE(DeregisterEventSource(handle));
  EXPECT_FALSE(ReportEvent(handle, kError, 0, 1, {"after close"}));
  EXPECT_FALSE(ReportEvent(0, kError, 0, 1, {"no source"}));
  // None of the refused reports wrote anything.
  EXPECT_TRUE(ReadEntries().empty());
}

TEST(EventLog, DamagedLogIsAnErrorNamingTheFileAndIsLeftAsItWas) {
  sys::TestSysroot good;
  Source source("writer");
  ASSERT_NE(source.handle(), 0);

  // With the second root in place, LogPath() points into it, where 4096 bytes of 'g' stand in
  // place of the database.
  sys::TestSysroot damaged;
  std::filesystem::create_directories(damaged.path());
  const std::string garbage(4096, 'g');
  std::ofstream(LogPath(), std::ios::binary) << garbage;

  try {
    ReadEntries();
    FAIL() << "a damaged log was read";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(LogPath()), std::string::npos) << error.what();
  }
  // The damaged file makes opening fail, and the handle opened under the first root can no longer
  // write either.
  EXPECT_EQ(RegisterEventSource("another"), 0);
  EXPECT_FALSE(ReportEvent(source.handle(), kError, 0, 1, {"lost"}));

  // The file must be byte for byte what was written, so a failed open must not repair or replace
  // it.
  std::ifstream in(LogPath(), std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, garbage);
}

// The test program's own file (sys::ModuleFileName) serves as the message file; id 999 is not in
// it, so its strings are joined with spaces.
TEST(FormatMessage, UsesTheRegisteredMessageFilePreferringUsEnglish) {
  sys::TestSysroot root;
  Register("formatted", sys::ModuleFileName());
  struct Case {
    std::uint32_t id;
    std::vector<std::string> strings;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {100, {"/srv", "97"}, "Disk /srv is 97% full."},   // 1033 wins over an earlier 1031 table
      {101, {"x"}, "Nur deutsch: x"},                    // any language when 1033 lacks it
      {0x40020001, {"as logged\r\n"}, "as logged\r\n"},  // the table's own CR LF is not shown
      {999, {"no", "such message"}, "no such message"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMessage(EntryOf("formatted", c.id, c.strings)), c.shown) << c.id;
  }
}

// Four sources that have no usable message file: one unregistered, one pointing at a text file,
// one at a missing path and one at an empty path.
TEST(FormatMessage, WithoutAUsableMessageFileShowsTheStringsAsTheyAre) {
  sys::TestSysroot root;
  const std::filesystem::path text_file = root.path() / "not-a-program.txt";
  std::filesystem::create_directories(root.path());
  std::ofstream(text_file) << "%1 %2\r\n";
  Register("text file", text_file.string());
  Register("missing file", (root.path() / "gone").string());
  Register("empty", "");

  for (const std::string source : {"unregistered", "text file", "missing file", "empty"}) {
    // Without a message the strings are not expanded: "%1" stays as written, the double space is
    // kept and the empty last string leaves a trailing space.
    EXPECT_EQ(FormatMessage(EntryOf(source, 100, {"a  b", "%1", ""})), "a  b %1 ") << source;
    EXPECT_EQ(FormatMessage(EntryOf(source, 100, {})), "") << source;
  }
}

}  // namespace
}  // namespace qx::evt
