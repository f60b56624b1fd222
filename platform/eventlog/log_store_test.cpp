/*
 * Tests how the log limits are read from the settings store and how the bounded log behaves when
 * it fills. Tests that write the log each hold a TestSysroot. SetLogValue and SetDword write
 * Application-log values through the registry layer, creating the key first. Entries from AnEntry
 * carry one numbered insertion string padded with 100 dots, so a few hundred of them fill a small
 * log.
 */
#include "platform/eventlog/log_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/eventlog/log_limits.h"
#include "platform/registry/registry.h"
#include "platform/system/test_sysroot.h"

namespace qx::evt {
namespace {

using namespace std::chrono;

void SetLogValue(std::string_view name, reg::ValueType type, const std::vector<std::uint8_t>& data) {
  reg::Key key;
  ASSERT_EQ(reg::CreateKey(reg::Hive::LocalMachine, kApplicationLogKey, nullptr, key), reg::kSuccess);
  ASSERT_EQ(reg::SetValue(key, name, type, data.data(), static_cast<std::uint32_t>(data.size())), reg::kSuccess);
}

void SetDword(std::string_view name, std::uint32_t value) {
  // The value is written low byte first, the order ReadDword joins the bytes in.
  SetLogValue(name, reg::kRegDword,
              {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

Entry AnEntry(int n, system_clock::time_point time = system_clock::now()) {
  Entry entry;
  entry.time = time;
  entry.source = "Vestrand Thumbwell Server";
  entry.event_id = 0x40020001;
  entry.strings = {"ICON generated in /srv/dicom/study/series/image " + std::to_string(n) + std::string(100, '.')};
  return entry;
}

// Sums the database and its -wal file, the same two files ReadStoredStatus counts, so the two
// totals can be compared exactly.
std::int64_t FilesOnDisk() {
  std::int64_t total = 0;
  for (const std::string& file : {LogPath(), LogPath() + "-wal"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

TEST(LogLimits, ComeFromTheApplicationLogsDwords) {
  sys::TestSysroot root;
  EXPECT_EQ(ReadLogLimits().max_size, kDefaultMaxSize);  // no store at all
  EXPECT_EQ(ReadLogLimits().retention, kOverwriteAsNeeded);
  const auto text = reg::StringData("65536");
  SetLogValue("MaxSize", reg::kRegSz, text);
  EXPECT_EQ(ReadLogLimits().max_size, kDefaultMaxSize);  // not a DWORD
  const std::vector<std::pair<std::uint32_t, std::int64_t>> sizes = {
      {0, kDefaultMaxSize}, {1000, kMinimumMaxSize}, {1 << 20, 1 << 20}, {0xFFFFFFFF, 0xFFFFFFFF}};
  for (const auto& [stored, used] : sizes) {
    SetDword("MaxSize", stored);
    EXPECT_EQ(ReadLogLimits().max_size, used) << stored;
  }
  SetDword("Retention", 3600);
  EXPECT_EQ(ReadLogLimits().retention, 3600u);
}

TEST(LogLimits, RetentionSaysWhichEntriesMayGiveWay) {
  const auto now = system_clock::now();
  const auto hour_ago = now - hours(1);
  EXPECT_TRUE((LogLimits{kDefaultMaxSize, kOverwriteAsNeeded}).MayOverwrite(now, now));
  // Never overwriting refuses even an entry ten thousand hours old.
  EXPECT_FALSE((LogLimits{kDefaultMaxSize, kNeverOverwrite}).MayOverwrite(hour_ago - hours(10000), now));
  EXPECT_TRUE((LogLimits{kDefaultMaxSize, 3600}).MayOverwrite(hour_ago, now));
  // One second short of the retention is too young to give way.
  EXPECT_FALSE((LogLimits{kDefaultMaxSize, 3600}).MayOverwrite(hour_ago + seconds(1), now));
}

TEST(BoundedLog, TheOldestEntriesGiveWayAndTheFilesStaySmall) {
  sys::TestSysroot root;
  constexpr std::int64_t kMaxSize = 256 * 1024;
  SetDword("MaxSize", kMaxSize);
  constexpr int kWritten = 2500;  // more than twice what fits
  for (int n = 0; n < kWritten; ++n) {
    AppendEntry(AnEntry(n));
    // The files may exceed MaxSize because the write-ahead log sits beside the database, but three
    // times the bound must never be reached.
    ASSERT_LE(FilesOnDisk(), 3 * kMaxSize) << "after entry " << n;
  }
  const std::vector<Entry> kept = ReadStoredEntries(0);
  // The bounds are loose, since how many entries fit a page varies.
  ASSERT_GT(kept.size(), 500u);
  ASSERT_LT(kept.size(), 2000u);
  // The newest are all there, in order, without a gap.
  EXPECT_EQ(kept.back().record, kWritten);
  EXPECT_EQ(kept.back().strings, AnEntry(kWritten - 1).strings);
  // Consecutive record numbers show that trimming only ever removes from the oldest end.
  for (std::size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i].record, kept[i - 1].record + 1);

  const LogStatus status = ReadStoredStatus();
  EXPECT_EQ(status.entries, static_cast<std::int64_t>(kept.size()));
  EXPECT_EQ(status.first_record, kept.front().record);
  EXPECT_EQ(status.last_record, kWritten);
  EXPECT_LE(status.used_bytes, kMaxSize);
  // Using more than three quarters of the bound shows that each trim removes only a share of the
  // entries rather than emptying the log.
  EXPECT_GT(status.used_bytes, kMaxSize * 3 / 4);
  EXPECT_EQ(status.max_size, kMaxSize);
  EXPECT_EQ(status.file_bytes, FilesOnDisk());
}

TEST(BoundedLog, RetentionKeepsYoungerEntriesAndRefusesNewOnes) {
  sys::TestSysroot root;
  SetDword("MaxSize", kMinimumMaxSize);
  SetDword("Retention", 3600);
  // Old entries fill the log and give way to new ones.
  int n = 0;
  // Entries two hours old are past the one-hour retention, so any of them may give way.
  for (; n < 1000; ++n) AppendEntry(AnEntry(n, system_clock::now() - hours(2)));
  // New ones take their place until only new ones are left; then the log is full.
  std::int64_t refused_at = 0;
  // The loop stops at the first refusal, or after 2000 new entries if none is refused.
  for (; n < 3000 && refused_at == 0; ++n) {
    try {
      AppendEntry(AnEntry(n));
    } catch (const LogFull& full) {
      refused_at = n;
      EXPECT_EQ(std::string(full.what()), "The event log " + LogPath() + " is full");
    }
  }
  ASSERT_NE(refused_at, 0);
  const std::vector<Entry> kept = ReadStoredEntries(0);
  // The refused append's transaction was not committed, so the newest entry is still the one
  // before it.
  EXPECT_EQ(kept.back().strings, AnEntry(refused_at - 1).strings);  // the refused one left nothing
  // No entry younger than the retention gave way.
  const auto young = std::count_if(kept.begin(), kept.end(),
                                   [](const Entry& e) { return e.time > system_clock::now() - hours(1); });
  // Every new entry written before the refusal, numbered 1000 to refused_at - 1, is still in the
  // log.
  EXPECT_EQ(young, refused_at - 1000);
  // Once only young entries are left, the log stays full.
  EXPECT_THROW(AppendEntry(AnEntry(n)), LogFull);
}

}  // namespace
}  // namespace qx::evt
