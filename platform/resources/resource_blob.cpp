/*
 * Encodes and decodes the resource blob. Writer appends little-endian numbers and length-prefixed
 * texts to a string, and each entry's data is encoded into its own Writer first so its size can be
 * written ahead of it. Reader consumes a string_view from the front, and every read passes through
 * Take, which throws MalformedResources instead of reading past the end. Decoding gives each entry
 * a Reader over exactly its own data, so the per-entry decoders can insist that nothing is left
 * over.
 */
#include "platform/resources/resource_blob.h"

#include <cstdint>
#include <limits>
#include <set>
#include <utility>

namespace qx::res {
namespace {

constexpr std::string_view kMagic = "QXRS";
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint16_t kVersionType = 1;
constexpr std::uint16_t kMessageTableType = 2;
constexpr std::uint32_t kVersionId = 1;

class Writer {
 public:
  void U16(std::uint16_t v) { Bytes(v, 2); }
  void U32(std::uint32_t v) { Bytes(v, 4); }
  // Counts and lengths are u32 in the layout, so anything larger throws rather than being silently
  // truncated.
  void Size(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("resource data larger than 4 GiB");
    U32(static_cast<std::uint32_t>(n));
  }
  void Text(std::string_view text) {
    Size(text.size());
    out_ += text;
  }
  void Raw(std::string_view data) { out_ += data; }
  std::string Take() { return std::move(out_); }

 private:
  // Lowest byte first: 0x04030201 becomes the bytes 01 02 03 04.
  void Bytes(std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
  std::uint32_t U32() { return Number(4); }
  // The bounds check precedes substr, so a declared length such as 0xFFFFFFF0 throws instead of
  // reaching beyond the blob.
  std::string_view Take(std::size_t n) {
    if (n > data_.size()) throw MalformedResources("resource data ends early");
    const std::string_view part = data_.substr(0, n);
    data_.remove_prefix(n);
    return part;
  }
  // Take runs before the string is built, so no allocation is made for a length the data cannot
  // hold.
  std::string Text() { return std::string(Take(U32())); }
  std::string_view Rest() const { return data_; }

 private:
  // Walks from the last byte down, undoing Bytes: the bytes 01 02 give 0x0201.
  std::uint32_t Number(int count) {
    const std::string_view bytes = Take(static_cast<std::size_t>(count));
    std::uint32_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
  }
  std::string_view data_;
};

// emplace never overwrites, so a repeated key is reported instead of silently replacing the
// earlier value.
template <class Map, class Key, class Value>
void InsertUnique(Map& map, Key key, Value value, std::string_view what) {
  if (!map.emplace(std::move(key), std::move(value)).second)
    throw MalformedResources("duplicate " + std::string(what) + " in resource data");
}

std::string EncodeVersion(const VersionResource& version) {
  Writer w;
  w.Size(version.translations.size());
  for (const Translation& t : version.translations) {
    w.U16(t.language);
    w.U16(t.codePage);
  }
  w.Size(version.stringTables.size());
  for (const auto& [key, table] : version.stringTables) {
    w.Text(key);
    w.Size(table.size());
    for (const auto& [name, value] : table) {
      w.Text(name);
      w.Text(value);
    }
  }
  return w.Take();
}

std::string EncodeMessages(const MessageTable& table) {
  Writer w;
  w.Size(table.messages.size());
  for (const auto& [eventId, text] : table.messages) {
    w.U32(eventId);
    w.Text(text);
  }
  return w.Take();
}

void EncodeEntry(Writer& w, std::uint16_t type, std::uint16_t language, std::uint32_t id,
                 std::string_view data) {
  w.U16(type);
  w.U16(language);
  w.U32(id);
  w.Text(data);
}

VersionResource DecodeVersion(Reader r) {
  VersionResource version;
  // Each iteration consumes at least four bytes, so a huge count ends in "ends early" rather than
  // in a long loop; the same holds for the loops below.
  for (std::uint32_t n = r.U32(); n > 0; --n) {
    Translation t;
    t.language = r.U16();
    t.codePage = r.U16();
    version.translations.push_back(t);
  }
  for (std::uint32_t n = r.U32(); n > 0; --n) {
    std::string key = r.Text();
    StringTable table;
    for (std::uint32_t k = r.U32(); k > 0; --k) {
      std::string name = r.Text();
      // The name is read into a variable first because the order in which function arguments are
      // evaluated is unspecified; reading both in one call could swap name and value.
      InsertUnique(table, std::move(name), r.Text(), "version string");
    }
    InsertUnique(version.stringTables, std::move(key), std::move(table), "string table");
  }
  if (!r.Rest().empty()) throw MalformedResources("excess bytes in version resource");
  return version;
}

std::map<std::uint32_t, std::string> DecodeMessages(Reader r) {
  std::map<std::uint32_t, std::string> messages;
  for (std::uint32_t n = r.U32(); n > 0; --n) {
    // Read before the InsertUnique call for the same ordering reason, so the event id precedes its
    // text.
    const std::uint32_t eventId = r.U32();
    InsertUnique(messages, eventId, r.Text(), "event id");
  }
  if (!r.Rest().empty()) throw MalformedResources("excess bytes in message table");
  return messages;
}

}  // namespace

std::string EncodeResources(const Resources& resources) {
  Writer w;
  w.Raw(kMagic);
  w.U32(kFormatVersion);
  w.Size(resources.messageTables.size() + (resources.version ? 1 : 0));
  if (const auto& version = resources.version) {
    // The version entry's language field carries the first translation's language, or 0 when there
    // is none.
    const std::uint16_t language =
        version->translations.empty() ? 0 : version->translations.front().language;
    EncodeEntry(w, kVersionType, language, kVersionId, EncodeVersion(*version));
  }
  for (const MessageTable& table : resources.messageTables)
    EncodeEntry(w, kMessageTableType, table.language, table.id, EncodeMessages(table));
  return w.Take();
}

Resources DecodeResources(std::string_view blob) {
  Reader r(blob);
  if (r.Take(kMagic.size()) != kMagic) throw MalformedResources("no resource signature");
  if (r.U32() != kFormatVersion) throw MalformedResources("unknown resource format version");
  Resources resources;
  std::set<std::pair<std::uint32_t, std::uint16_t>> tables;
  // An entry of unknown type has its data taken off r but never parsed, which is how such entries
  // are skipped.
  for (std::uint32_t n = r.U32(); n > 0; --n) {
    const std::uint16_t type = r.U16();
    const std::uint16_t language = r.U16();
    const std::uint32_t id = r.U32();
    Reader data(r.Take(r.U32()));
    if (type == kVersionType) {
      if (resources.version) throw MalformedResources("second version resource");
      resources.version = DecodeVersion(data);
    } else if (type == kMessageTableType) {
      // Message tables are unique by (id, language); the same id under another language is a
      // separate table.
      if (!tables.emplace(id, language).second) throw MalformedResources("duplicate message table");
      resources.messageTables.push_back({id, language, DecodeMessages(data)});
    }
  }
  // Only zero bytes may follow the last entry; any other byte, even after padding, throws.
  if (r.Rest().find_first_not_of('\0') != std::string_view::npos)
    throw MalformedResources("excess bytes after the resources");
  return resources;
}

}  // namespace qx::res
