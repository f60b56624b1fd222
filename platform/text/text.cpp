/*
 * Converts text between UTF-8 and UTF-16 and maps it to upper or lower case. Every path decodes
 * UTF-8 one code point at a time with DecodeUtf8, which turns malformed input into U+FFFD instead
 * of failing. AppendUtf8 re-encodes code points, and the case functions apply towupper_l or
 * towlower_l to each code point under one UTF-8 locale built on first use.
 */
#include "platform/text/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace qx::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point; advances i past what was consumed.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // Lead bytes 0x80–0xC1 and 0xF5 up are invalid. Only the lead is consumed, so each bad byte
  // gives its own U+FFFD; "\xC0\xAF" gives two.
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra = 0;
  if (lead >= 0xC2 && lead < 0xE0) extra = 1;
  else if (lead >= 0xE0 && lead < 0xF0) extra = 2;
  else if (lead >= 0xF0 && lead < 0xF5) extra = 3;
  else return kReplacement;
  // Keeps the lead's payload bits: the mask is 0x1F for one extra byte, 0x0F for two and 0x07 for
  // three.
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // A missing continuation byte is not consumed, so it is decoded again as the next lead.
    if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  // Two-byte overlongs are already excluded by leads from 0xC2. E0 80 80 decodes to 0, which is
  // below 0x800, and is rejected.
  const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// Expects cp ≤ 0x10FFFF. For example, 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

locale_t Utf8Locale() {
  static const locale_t loc = [] {
    // Falls back to the "C" locale when "C.UTF-8" is missing. It is built once by the static
    // initialiser and never freed.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return loc;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = DecodeUtf8(utf8, i);
    // For example, U+1F600 minus 0x10000 is 0xF600, which gives D83D from the high ten bits and
    // DE00 from the low ten.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // Only a high surrogate followed by a low one is combined; any other surrogate becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

namespace {

template <typename Map>
std::string MapCase(std::string_view utf8, Map map) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, i);
    // Maps one code point at a time (simple case mapping), so "ß" stays as it is.
    AppendUtf8(out, static_cast<char32_t>(map(static_cast<wint_t>(cp), Utf8Locale())));
  }
  return out;
}

}  // namespace

std::string UpperCase(std::string_view utf8) { return MapCase(utf8, towupper_l); }

std::string LowerCase(std::string_view utf8) { return MapCase(utf8, towlower_l); }

bool SameText(std::string_view a, std::string_view b) { return UpperCase(a) == UpperCase(b); }

}  // namespace qx::text
