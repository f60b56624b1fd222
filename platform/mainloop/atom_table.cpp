// The process-wide atom table. Atoms carry paths from one thread to another,
// and paths here are exact and of any length: names are matched exactly and
// have no length limit.
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mainloop/mainloop.h"
#include "platform/text/text.h"

namespace qx::ml {
namespace {

// Atoms are handed out from kFirstAtom to kLastAtom inclusive; 0 means no atom.
constexpr unsigned kFirstAtom = 0xC000;
constexpr unsigned kLastAtom = 0xFFFF;

// A high surrogate is the first unit of a UTF-16 surrogate pair.
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Maps names to reference-counted atoms under one mutex. Adding a name again returns the same atom
// with one more reference, and Delete frees the atom for reuse only when its last reference is
// gone.
class AtomTable {
 public:
  ATOM Add(std::string_view name) {
    std::u16string units = text::Utf8ToUtf16(name);
    // An empty name gets no atom.
    if (units.empty()) return 0;
    // The key is the name's own UTF-8 bytes, so names match exactly, with no case folding.
    std::string key(name);
    std::lock_guard lock(mutex_);
    if (const auto it = by_key_.find(key); it != by_key_.end()) {
      ++entries_.at(it->second).references;
      return it->second;
    }
    const ATOM atom = NewAtom();
    // When every atom is in use, this returns 0 and stores nothing.
    if (atom == 0) return 0;
    entries_.emplace(atom, Entry{std::move(units), key, 1});
    by_key_.emplace(std::move(key), atom);
    return atom;
  }

  std::string Name(ATOM atom, std::size_t buffer_chars) const {
    // One unit is held back from buffer_chars, so with buffer_chars 5 a name of eight UTF-16 units
    // comes back as its first four.
    if (buffer_chars == 0) return {};
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(atom);
    if (it == entries_.end()) return {};
    std::u16string_view units = it->second.name;
    units = units.substr(0, buffer_chars - 1);
    // Half a surrogate pair is no character: drop it rather than garble it.
    if (units.size() < it->second.name.size() && !units.empty() && IsHighSurrogate(units.back())) {
      units.remove_suffix(1);
    }
    return text::Utf16ToUtf8(units);
  }

  ATOM Delete(ATOM atom) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(atom);
    // An unknown atom is returned unchanged; success returns 0.
    if (it == entries_.end()) return atom;
    if (--it->second.references == 0) {
      by_key_.erase(it->second.key);
      entries_.erase(it);
      // Freed atoms are reused last in, first out, before any new number is taken.
      free_.push_back(atom);
    }
    return 0;
  }

 private:
  struct Entry {
    std::u16string name;
    std::string key;
    unsigned references;
  };

  ATOM NewAtom() {
    if (!free_.empty()) {
      const ATOM atom = free_.back();
      free_.pop_back();
      return atom;
    }
    // next_ is unsigned, not ATOM, so it can move past kLastAtom without wrapping back to a value
    // in use.
    if (next_ > kLastAtom) return 0;
    return static_cast<ATOM>(next_++);
  }

  mutable std::mutex mutex_;
  std::unordered_map<ATOM, Entry> entries_;
  std::unordered_map<std::string, ATOM> by_key_;
  std::vector<ATOM> free_;
  unsigned next_ = kFirstAtom;
};

AtomTable& Atoms() {
  // The table is never destroyed, so it stays usable during static destruction.
  static AtomTable* const table = new AtomTable;
  return *table;
}

}  // namespace

ATOM GlobalAddAtom(std::string_view name) { return Atoms().Add(name); }
std::string GlobalGetAtomName(ATOM atom, std::size_t buffer_chars) { return Atoms().Name(atom, buffer_chars); }
ATOM GlobalDeleteAtom(ATOM atom) { return Atoms().Delete(atom); }

}  // namespace qx::ml
