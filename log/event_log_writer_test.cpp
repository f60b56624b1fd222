/*
 * Tests EventLogWriter against a private system root. Each test that touches the machine creates a
 * sys::TestSysroot, so registration and entries land in that root's own settings store and event
 * log. ValueOf reads registrations back, and evt::ReadEntries reads the written entries back. Text
 * and Dword build the values a test expects, Damage makes a store unreadable, and ErrorOf turns a
 * thrown ENTLogError into its message so failures can be compared as text. The tests cover the
 * defaults, naming, first registration, an existing registration, categories, the three levels,
 * disabled writers, failures and deregistration.
 */
#include "log/event_log_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/system/system_info.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {

// The source name the tests register and write under, held as a std::string so it compares with
// entry fields and concatenates directly.
const std::string kSource = "Vestrand Thumbwell Server";

// One registry value as its type and raw bytes; the defaulted == lets EXPECT_EQ compare an
// optional<StoredValue> read back with an expected value or with nullopt.
struct StoredValue {
  reg::ValueType type = reg::kRegNone;
  std::vector<std::uint8_t> data;
  bool operator==(const StoredValue&) const = default;
};

// Opens the source's key under the local-machine hive for reading and finds the value by scanning
// every value of the key; nullopt when the key cannot be opened or no value has that name.
std::optional<StoredValue> ValueOf(std::string_view source, std::string_view name) {
  reg::Key key;
  if (reg::OpenKey(reg::Hive::LocalMachine, evt::SourceKeyPath(source), reg::Access::Read, key) != reg::kSuccess) {
    return std::nullopt;
  }
  for (const reg::Value& value : reg::ListValues(key)) {
    if (value.name == name) return StoredValue{value.type, value.data};
  }
  return std::nullopt;
}

// Uses reg::StringData's encoding of the text, so the expected bytes match what a REG_SZ read
// returns.
StoredValue Text(std::string_view text) { return {reg::kRegSz, reg::StringData(text)}; }
// Four bytes with the low byte first and the rest zero, so Dword(3) is {3, 0, 0, 0}; only counts
// below 256 can be expressed.
StoredValue Dword(std::uint8_t low_byte) { return {reg::kRegDword, {low_byte, 0, 0, 0}}; }

// Creates the parent folders, then overwrites the file with 4096 filler bytes, so the store at
// that path can no longer be read.
void Damage(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(4096, 'g');
}

// The message of the ENTLogError the call raises; "" when it raises none.
template <typename Call>
std::string ErrorOf(Call call) {
  // Only ENTLogError is caught; any other exception escapes and fails the test.
  try {
    call();
  } catch (const ENTLogError& error) {
    return error.what();
  }
  return "";
}

// Returns the same writer, so a setup call can chain, as in Named(writer, kSource).InitLogging().
EventLogWriter& Named(EventLogWriter& writer, const std::string& name) {
  writer.SetAppName(name);
  return writer;
}

TEST(EventLogWriter, StartsDisabledWithThePlaceholderNameAndNoCategories) {
  EventLogWriter writer;
  EXPECT_FALSE(writer.Enabled());
  EXPECT_EQ(writer.AppName(), EventLogWriter::kPlaceholderAppName);
  EXPECT_EQ(writer.CategoryFile(), "");
  EXPECT_EQ(writer.CategoryCount(), 0);
}

TEST(EventLogWriter, AppNameStoresANewTextAndEmptyMeansThePlaceholder) {
  EventLogWriter writer;
  const std::vector<std::pair<std::string, std::string>> steps = {
      {kSource, kSource}, {kSource, kSource}, {"", EventLogWriter::kPlaceholderAppName}, {"other", "other"}};
  // Setting the same name twice leaves it as it is, "" reads back as the placeholder, and a new
  // name then replaces the placeholder.
  for (const auto& [set, read] : steps) {
    writer.SetAppName(set);
    EXPECT_EQ(writer.AppName(), read) << "after setting \"" << set << "\"";
  }
}

// The message file must be sys::ModuleFileName(), the running test program; with no category file
// and a count of 0, neither category value is written.
TEST(EventLogWriter, InitLoggingRegistersTheRunningProgramAndEnables) {
  sys::TestSysroot root;
  EventLogWriter writer;
  Named(writer, kSource).InitLogging();
  EXPECT_TRUE(writer.Enabled());
  EXPECT_EQ(ValueOf(kSource, "EventMessageFile"), Text(sys::ModuleFileName()));
  EXPECT_EQ(ValueOf(kSource, "TypesSupported"), Dword(7));
  EXPECT_EQ(ValueOf(kSource, "CategoryMessageFile"), std::nullopt);
  EXPECT_EQ(ValueOf(kSource, "CategoryCount"), std::nullopt);
}

TEST(EventLogWriter, AnExistingRegistrationIsLeftAloneEvenWhenTheProgramMoved) {
  sys::TestSysroot root;
  {
    // Scoped, so the first writer's destructor closes the source before the key is edited.
    EventLogWriter first;
    Named(first, kSource).InitLogging();
  }
  reg::Key key;
  ASSERT_EQ(reg::OpenKey(reg::Hive::LocalMachine, evt::SourceKeyPath(kSource), reg::Access::ReadWrite, key),
            reg::kSuccess);
  const auto old_place = reg::StringData("/opt/old/QXThumbwell");
  // The key now names another program and lacks TypesSupported; the second InitLogging must leave
  // both as they are.
  ASSERT_EQ(reg::SetValue(key, "EventMessageFile", reg::kRegSz, old_place.data(), old_place.size()), reg::kSuccess);
  ASSERT_EQ(reg::DeleteValue(key, "TypesSupported"), reg::kSuccess);

  EventLogWriter second;
  Named(second, kSource).InitLogging();
  EXPECT_TRUE(second.Enabled());
  EXPECT_EQ(ValueOf(kSource, "EventMessageFile"), Text("/opt/old/QXThumbwell"));
  EXPECT_EQ(ValueOf(kSource, "TypesSupported"), std::nullopt);
}

TEST(EventLogWriter, CategoriesAreRegisteredAndWrittenAgainOnAnExistingKey) {
  sys::TestSysroot root;
  EventLogWriter writer;
  writer.SetCategoryFile("/opt/cats-1");
  writer.SetCategoryCount(3);
  // CreateRegEntry is called without InitLogging, so the writer stays disabled; only the
  // registration is checked.
  Named(writer, "with categories").CreateRegEntry();
  EXPECT_EQ(ValueOf("with categories", "CategoryMessageFile"), Text("/opt/cats-1"));
  EXPECT_EQ(ValueOf("with categories", "CategoryCount"), Dword(3));

  writer.SetCategoryFile("/opt/cats-2");
  writer.SetCategoryCount(5);
  // On the existing key, both category values are overwritten, while EventMessageFile keeps its
  // first value.
  writer.CreateRegEntry();
  EXPECT_EQ(ValueOf("with categories", "CategoryMessageFile"), Text("/opt/cats-2"));
  EXPECT_EQ(ValueOf("with categories", "CategoryCount"), Dword(5));
  EXPECT_EQ(ValueOf("with categories", "EventMessageFile"), Text(sys::ModuleFileName()));
}

TEST(EventLogWriter, WritesTheThreeLevelsWithTheirEventIdsShownUnchanged) {
  sys::TestSysroot root;
  EventLogWriter writer;
  Named(writer, kSource).InitLogging();
  writer.LogInfo("Service started");
  // The text carries %, quotes, a newline and a %1 marker, and the entry gets category 2; the
  // other two entries keep the default category 0.
  writer.LogWarning("Careful: 100% \"full\"\nsecond line", 2);
  writer.LogError("Error in UpdateProgram: %1 stays");

  const std::vector<evt::Entry> entries = evt::ReadEntries();
  ASSERT_EQ(entries.size(), 3u);
  const std::vector<std::tuple<evt::EventType, std::uint32_t, std::uint16_t, std::string>> expected = {
      {evt::kInformation, 0x40020001, 0, "Service started"},
      {evt::kWarning, 0x80020003, 2, "Careful: 100% \"full\"\nsecond line"},
      {evt::kError, 0xC0020002, 0, "Error in UpdateProgram: %1 stays"},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [type, id, category, text] = expected[i];
    EXPECT_EQ(entries[i].source, kSource);
    EXPECT_EQ(entries[i].type, type);
    EXPECT_EQ(entries[i].event_id, id);
    EXPECT_EQ(entries[i].category, category);
    EXPECT_EQ(entries[i].strings, std::vector<std::string>{text});
    // This test program carries the message table the service carries.
    EXPECT_EQ(evt::FormatMessage(entries[i]), text);
  }
}

TEST(EventLogWriter, ADisabledWriterWritesNothing) {
  sys::TestSysroot root;
  EventLogWriter never_initialised;
  // Never enabled, so this entry is dropped without any error.
  never_initialised.LogError("dropped before InitLogging");

  EventLogWriter writer;
  Named(writer, kSource).InitLogging();
  // Disabling an opened writer drops all three levels; re-enabling it writes again, so exactly one
  // entry is read back.
  writer.SetEnabled(false);
  writer.LogInfo("dropped while disabled");
  writer.LogWarning("dropped while disabled");
  writer.LogError("dropped while disabled");
  writer.SetEnabled(true);
  writer.LogInfo("written");

  const std::vector<evt::Entry> entries = evt::ReadEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].strings, std::vector<std::string>{"written"});
}

TEST(EventLogWriter, FailuresRaiseTheWritersErrorsAndLeaveItDisabled) {
  {
    // Each block has its own root, so the damage of the first does not reach the second.
    sys::TestSysroot root;
    // With the settings store unreadable, registration fails first.
    Damage(reg::StorePath());
    EventLogWriter writer;
    EXPECT_EQ(ErrorOf([&] { Named(writer, kSource).InitLogging(); }), "Unable to register application.");
    EXPECT_FALSE(writer.Enabled());
  }
  {
    sys::TestSysroot root;
    Damage(evt::LogPath());
    EventLogWriter writer;
    // Enabled beforehand to show that a failed InitLogging turns writing off again.
    writer.SetEnabled(true);
    EXPECT_EQ(ErrorOf([&] { Named(writer, kSource).InitLogging(); }), "Unable to register event source.");
    EXPECT_FALSE(writer.Enabled());
  }
}

TEST(EventLogWriter, DeleteRegEntryRemovesTheRegistrationOnce) {
  sys::TestSysroot root;
  EventLogWriter writer;
  Named(writer, kSource).CreateRegEntry();
  EXPECT_EQ(ErrorOf([&] { writer.DeleteRegEntry(); }), "");
  EXPECT_EQ(ValueOf(kSource, "EventMessageFile"), std::nullopt);
  // The key is already gone, so the second removal raises.
  EXPECT_EQ(ErrorOf([&] { writer.DeleteRegEntry(); }), "Unable to remove registry entries.");
}

}  // namespace
}  // namespace qx
