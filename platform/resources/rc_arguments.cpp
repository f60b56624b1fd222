/*
 * Turns qxrc's argument list into an RcJob in one left-to-right pass. Parser walks args_ with the
 * single cursor next_, and each option pulls its values through Value, which advances that same
 * cursor, so options and their values stay in step. Two markers, strings_ and messageTable_,
 * record the tables that later --string and --message arguments add to. Number, FourHexDigits and
 * NameAndText turn text into values, and every error is a std::invalid_argument built by Bad that
 * quotes the offending argument.
 */
#include "platform/resources/rc_arguments.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qx::rc {
namespace {

using res::MessageTable;
using res::StringTable;
using res::Translation;

std::invalid_argument Bad(std::string_view what, std::string_view argument) {
  return std::invalid_argument(std::string(what) + ": \"" + std::string(argument) + "\"");
}

// from_chars must consume every character: an empty string, a sign (unsigned parsing accepts
// none), trailing junk such as "12x", or a value beyond 64 bits all throw.
std::uint64_t Digits(std::string_view digits, int base, std::string_view argument) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    throw Bad("not a number", argument);
  return value;
}

// The prefix is stripped before parsing, so "0x1F" gives 31 while a bare "0x" leaves no digits and
// throws. max bounds the result, e.g. "65536" with UINT16_MAX throws.
std::uint32_t Number(std::string_view text, std::uint32_t max) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const std::uint64_t value = Digits(hex ? text.substr(2) : text, hex ? 16 : 10, text);
  if (value > max) throw Bad("number too large", text);
  return static_cast<std::uint32_t>(value);
}

// Translations are written as in their string-table keys: "0409", "04E4".
std::uint16_t FourHexDigits(std::string_view text) {
  // The length check comes first, so "409" throws although it is a valid number; four hex digits
  // always fit in 16 bits.
  if (text.size() != 4) throw Bad("expected four hex digits", text);
  return static_cast<std::uint16_t>(Digits(text, 16, text));
}

std::pair<std::string, std::string> NameAndText(std::string_view argument) {
  const std::size_t equals = argument.find('=');
  // Splits at the first '=', so "FileVersion=1.0=a" gives name "FileVersion" and text "1.0=a". An
  // empty name throws, an empty text is allowed, and only the text is unescaped.
  if (equals == 0 || equals == std::string_view::npos) throw Bad("expected NAME=TEXT", argument);
  return {std::string(argument.substr(0, equals)), Unescape(argument.substr(equals + 1))};
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  RcJob Run() {
    while (next_ < args_.size()) Option(args_[next_++]);
    if (job_.output.empty()) throw std::invalid_argument("no output file given (-o FILE)");
    return std::move(job_);
  }

 private:
  void Option(const std::string& option) {
    if (option == "-o") {
      job_.output = Value(option);
    } else if (option == "--translation") {
      const std::uint16_t language = FourHexDigits(Value(option));
      AddTranslation({language, FourHexDigits(Value(option))});
    } else if (option == "--string") {
      AddString(Value(option));
    } else if (option == "--message-table") {
      // The id is read into a variable before the call because the evaluation order of function
      // arguments is unspecified; inlining both Value calls could swap id and language.
      const std::uint32_t id = Number(Value(option), UINT32_MAX);
      SelectMessageTable(id, static_cast<std::uint16_t>(Number(Value(option), UINT16_MAX)));
    } else if (option == "--message") {
      AddMessage(Value(option));
    } else {
      throw Bad("unknown argument", option);
    }
  }

  // Returns a reference into args_ and advances the shared cursor, so the caller's next Value call
  // gets the following argument.
  const std::string& Value(std::string_view option) {
    if (next_ >= args_.size()) throw Bad("missing value after", option);
    return args_[next_++];
  }

  void AddTranslation(Translation translation) {
    auto& version = job_.resources.version;
    // Only a --translation creates the version resource, so a command line with messages alone
    // produces none.
    if (!version) version.emplace();
    const std::string key = res::TableKey(translation);
    // TableKey prints uppercase hex, so "0409 04e4" after "0409 04E4" yields the same key and is
    // rejected as a duplicate.
    if (!version->stringTables.emplace(key, StringTable{}).second)
      throw Bad("translation given twice", key);
    version->translations.push_back(translation);
    // Pointing into the std::map is sound because map nodes do not move when later translations
    // insert more tables.
    strings_ = &version->stringTables[key];
  }

  void AddString(std::string_view argument) {
    if (!strings_) throw Bad("--string needs a --translation before it", argument);
    auto [name, text] = NameAndText(argument);
    if (!strings_->emplace(name, std::move(text)).second) throw Bad("string given twice", name);
  }

  // Selecting an (id, language) pair that already exists continues that table rather than starting
  // a new one. The index is taken before push_back, so for a new table it equals the old size,
  // which is the new element's index.
  void SelectMessageTable(std::uint32_t id, std::uint16_t language) {
    auto& tables = job_.resources.messageTables;
    const auto found = std::ranges::find_if(
        tables, [&](const MessageTable& t) { return t.id == id && t.language == language; });
    messageTable_ = static_cast<std::size_t>(found - tables.begin());
    if (found == tables.end()) tables.push_back({id, language, {}});
  }

  void AddMessage(std::string_view argument) {
    if (!messageTable_) throw Bad("--message needs a --message-table before it", argument);
    auto [id, text] = NameAndText(argument);
    auto& messages = job_.resources.messageTables[*messageTable_].messages;
    // The event id is parsed only after the split, allowing up to 32 bits in decimal or 0x hex,
    // and a repeated id within the same table throws.
    if (!messages.emplace(Number(id, UINT32_MAX), std::move(text)).second)
      throw Bad("event id given twice", id);
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  RcJob job_;
  StringTable* strings_ = nullptr;  // of the latest translation
  // An index rather than a pointer, because push_back on messageTables can reallocate the vector.
  std::optional<std::size_t> messageTable_;
};

// Exactly two digits are used, so "\x414" becomes "A" followed by a literal "4"; fewer than two
// throws.
char HexEscape(std::string_view digits, std::string_view text) {
  if (digits.size() < 2) throw Bad("unfinished \\x escape", text);
  return static_cast<char>(Digits(digits.substr(0, 2), 16, text));
}

}  // namespace

RcJob ParseRcArguments(const std::vector<std::string>& args) { return Parser(args).Run(); }

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A lone backslash at the end of the text has nothing to escape and throws.
    if (++i == text.size()) throw Bad("unfinished escape", text);
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x':
        out += HexEscape(text.substr(i + 1), text);
        // Skips the two hex digits; the loop's own ++i then moves past them.
        i += 2;
        break;
      default:
        throw Bad("unknown escape", text);
    }
  }
  return out;
}

}  // namespace qx::rc
