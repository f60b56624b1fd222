/*
 * Exercises the blob codec through round trips and hand-built blobs. U32, Entry and Blob assemble
 * little-endian bytes directly, without Writer, so a disagreement between the code and the layout
 * shows up. The cases cover padding, unknown entry types, every truncation, specific broken
 * layouts and random byte damage.
 */
#include "platform/resources/resource_blob.h"

#include <gtest/gtest.h>

#include <random>

namespace qx::res {
namespace {

using namespace std::string_literals;

Resources Sample() {
  Resources r;
  r.version = VersionResource{
      {{0x0C0A, 0x04E4}, {0x0409, 0x04B0}},
      {{"0C0A04E4", {{"FileVersion", "2.0"}, {"ProductName", "Año"}}},
       {"040904B0", {{"FileVersion", "1.0"}, {"Comments", ""}}}}};
  // Message text with an embedded NUL and 0xFF, plus an empty table 2, checks that raw bytes and
  // empty maps survive the trip.
  r.messageTables = {{1, 1033, {{0x40020001, "%1\r\n"}, {0xC0020002, "\0\xFF bytes"s}}},
                     {2, 1031, {}}};
  return r;
}

std::string U32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

std::string Entry(std::uint16_t type, std::uint32_t id, const std::string& data) {
  // The two zero bytes are the language field, so every hand-built entry has language 0.
  return std::string{static_cast<char>(type), static_cast<char>(type >> 8), 0, 0} + U32(id) +
         U32(static_cast<std::uint32_t>(data.size())) + data;
}

std::string Blob(std::uint32_t entries, const std::string& body) {
  return "QXRS" + U32(1) + U32(entries) + body;
}

TEST(ResourceBlob, RoundTripsEverything) {
  const Resources sample = Sample();
  EXPECT_EQ(DecodeResources(EncodeResources(sample)), sample);
  // An empty Resources encodes as a header with zero entries and must decode back to empty.
  EXPECT_EQ(DecodeResources(EncodeResources(Resources{})), Resources{});
}

TEST(ResourceBlob, AcceptsZeroPaddingAndSkipsUnknownEntryTypes) {
  const Resources sample = Sample();
  EXPECT_EQ(DecodeResources(EncodeResources(sample) + std::string(8, '\0')), sample);
  // One message: count 1, event 5, a text of length 2, "hi". The type-9 entry is skipped, and the
  // type-2 entry becomes table 3 with language 0.
  const std::string message = U32(1) + U32(5) + U32(2) + "hi";
  const Resources decoded = DecodeResources(Blob(2, Entry(9, 1, "future") + Entry(2, 3, message)));
  EXPECT_FALSE(decoded.version);
  EXPECT_EQ(decoded.FindMessage(3, 0, 5), "hi");
}

TEST(ResourceBlob, EveryTruncationIsMalformed) {
  const std::string blob = EncodeResources(Sample());
  // Every strict prefix must throw, including size 0, which fails already at the signature.
  for (std::size_t size = 0; size < blob.size(); ++size)
    EXPECT_THROW(DecodeResources(blob.substr(0, size)), MalformedResources) << size;
}

TEST(ResourceBlob, RejectsBrokenLayouts) {
  const std::string emptyVersion = U32(0) + U32(0);
  // No translations and one table "K" holding two strings both named "a" with empty values.
  const std::string twoNames = U32(0) + U32(1) + U32(1) + "K" + U32(2) + U32(1) + "a" + U32(0) +
                               U32(1) + "a" + U32(0);
  // Two messages both carrying event 7 with empty texts.
  const std::string twoEvents = U32(2) + U32(7) + U32(0) + U32(7) + U32(0);
  const struct {
    const char* what;
    std::string blob;
  } cases[] = {
      {"wrong signature", "QXRZ" + U32(1) + U32(0)},
      {"future format", "QXRS" + U32(2) + U32(0)},
      {"bytes left inside an entry", Blob(1, Entry(1, 1, emptyVersion + "x"))},
      {"junk after the entries", Blob(0, "\0\0x"s)},
      {"two version resources", Blob(2, Entry(1, 1, emptyVersion) + Entry(1, 1, emptyVersion))},
      {"duplicate string name", Blob(1, Entry(1, 1, twoNames))},
      {"duplicate event id", Blob(1, Entry(2, 1, twoEvents))},
      {"duplicate message table", Blob(2, Entry(2, 1, U32(0)) + Entry(2, 1, U32(0)))},
      {"huge translation count", Blob(1, Entry(1, 1, U32(0xFFFFFFFF)))},
      {"huge text length", Blob(1, Entry(2, 1, U32(1) + U32(1) + U32(0xFFFFFFF0)))},
      {"huge entry count", Blob(0xFFFFFFFF, "")},
  };
  // The huge counts and length fail by running out of data, not by allocating or looping through
  // all the items.
  for (const auto& c : cases) EXPECT_THROW(DecodeResources(c.blob), MalformedResources) << c.what;
}

// Damaged sections come from arbitrary files; run under the sanitizers this
// shows that no damage makes the decoder read outside the blob.
TEST(ResourceBlob, SurvivesRandomDamage) {
  const std::string blob = EncodeResources(Sample());
  // A fixed seed makes every run damage the same bytes.
  std::mt19937 random(20240229);
  std::uniform_int_distribution<std::size_t> position(0, blob.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  int rejected = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string damaged = blob;
    for (int flips = 1 + round % 4; flips > 0; --flips)
      damaged[position(random)] = static_cast<char>(byte(random));
    try {
      DecodeResources(damaged);
    } catch (const MalformedResources&) {
      ++rejected;
    }
  }
  // Only some rejections are required, since damage to text bytes can leave a valid blob.
  EXPECT_GT(rejected, 0);
}

}  // namespace
}  // namespace qx::res
