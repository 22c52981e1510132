// Case mapping and Unicode normalisation of the text kit, done by ICU so that
// the results equal Python's str.casefold/lower/upper and unicodedata.normalize
// (full case folding: "ß" becomes "ss"; root locale, no Turkish special cases).
// German text in Latin-1 folds and ASCII normalises without opening ICU.

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "portal/common/icu_library.h"
#include "portal/common/text.h"

namespace quorvia::text {

namespace {

[[noreturn]] void fail(UErrorCode status) { throw std::runtime_error(std::string("ICU: ") + icu().error_name(status)); }

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { icu().case_map_close(map); }
};

// One UCaseMap per thread: ICU case maps are not meant for concurrent use.
UCaseMap* case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = icu().case_map_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) fail(status);
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

using Utf8CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view utf8, Utf8CaseFunction fn) {
  const std::string input = sanitize_utf8(utf8);
  if (input.empty()) return {};
  std::string out(input.size() + input.size() / 4 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = fn(case_map(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                 static_cast<int32_t>(input.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n), '\0');
    n = fn(case_map(), out.data(), static_cast<int32_t>(out.size()), input.data(),
           static_cast<int32_t>(input.size()), &status);
  }
  if (U_FAILURE(status)) fail(status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Full case folding of text whose characters all lie in Latin-1 (German text), or nothing when
// another character (or a broken sequence) needs ICU. In that range CaseFolding.txt maps
// A-Z and U+00C0-U+00DE (but U+00D7) to the letter 0x20 above, U+00DF to "ss" and U+00B5 to
// U+03BC; everything else folds to itself.
std::optional<std::string> fold_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + 0x20) : static_cast<char>(lead));
      continue;
    }
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 == utf8.size()) return std::nullopt;
    const auto trail = static_cast<unsigned char>(utf8[i + 1]);
    if (trail < 0x80 || trail > 0xBF) return std::nullopt;
    ++i;
    const char32_t c = ((lead & 0x1F) << 6) | (trail & 0x3F);
    if (c == 0xB5) return std::nullopt;
    if (c == 0xDF) {
      out += "ss";
    } else {
      out.push_back(static_cast<char>(lead));
      out.push_back(static_cast<char>(c >= 0xC0 && c <= 0xDE && c != 0xD7 ? trail + 0x20 : trail));
    }
  }
  return out;
}

const UNormalizer2* normalizer(const char* which) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  if (std::string_view(which) == "nfkd") n = icu().nfkd_instance(&status);
  else if (std::string_view(which) == "nfc") n = icu().nfc_instance(&status);
  else n = icu().nfkc_instance(&status);
  if (U_FAILURE(status) || !n) fail(status);
  return n;
}

// ICU's C interface normalises UTF-16; `utf8` is well-formed here.
std::u16string to_utf16(const std::string& utf8) {
  std::u16string out(utf8.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu().from_utf8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) fail(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string from_utf16(const std::u16string& utf16) {
  std::string out(utf16.size() * 3, '\0');  // at most three bytes per UTF-16 unit
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu().to_utf8(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                static_cast<int32_t>(utf16.size()), &status);
  if (U_FAILURE(status)) fail(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string normalize(std::string_view utf8, const char* which) {
  const std::string input = sanitize_utf8(utf8);
  // ASCII has no decompositions and no combining marks: every form leaves it as it is.
  if (is_ascii(input)) return input;
  const UNormalizer2* n = normalizer(which);
  const std::u16string source = to_utf16(input);
  const auto source_length = static_cast<int32_t>(source.size());
  UErrorCode status = U_ZERO_ERROR;
  if (icu().is_normalized(n, source.data(), source_length, &status) && U_SUCCESS(status)) return input;
  status = U_ZERO_ERROR;
  std::u16string out(source.size() + source.size() / 2 + 16, u'\0');
  int32_t length = icu().normalize(n, source.data(), source_length, out.data(), static_cast<int32_t>(out.size()),
                                   &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(length), u'\0');
    length = icu().normalize(n, source.data(), source_length, out.data(), length, &status);
  }
  if (U_FAILURE(status)) fail(status);
  out.resize(static_cast<std::size_t>(length));
  return from_utf16(out);
}

}  // namespace

std::string casefold(std::string_view utf8) {
  // ASCII folds to its lower case; most texts compared in lists are ASCII, nearly all the rest
  // German (and every command's schema step folds the shipped OCR decisions).
  if (is_ascii(utf8)) return ascii_lower(utf8);
  if (std::optional<std::string> folded = fold_latin1(utf8)) return *folded;
  return map_case(utf8, icu().utf8_fold_case);
}

std::string simple_casefold(std::string_view utf8) {
  std::u32string text = to_u32(utf8);
  for (char32_t& c : text) c = static_cast<char32_t>(icu().fold_case(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  return to_u8(text);
}

// ASCII letters map to each other alone (no special casing in the root locale).
std::string lower(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_lower(utf8);
  return map_case(utf8, icu().utf8_to_lower);
}

std::string upper(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return out;
  }
  return map_case(utf8, icu().utf8_to_upper);
}

std::u32string casefold(std::u32string_view text) { return to_u32(casefold(to_u8(text))); }
std::u32string lower(std::u32string_view text) { return to_u32(lower(to_u8(text))); }

std::string nfkd(std::string_view utf8) { return normalize(utf8, "nfkd"); }
std::string nfc(std::string_view utf8) { return normalize(utf8, "nfc"); }
std::string nfkc(std::string_view utf8) { return normalize(utf8, "nfkc"); }

std::string strip_accents(std::string_view utf8) {
  std::u32string text = to_u32(nfkd(utf8));
  std::erase_if(text, [](char32_t c) { return icu().char_type(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; });
  return to_u8(text);
}

}  // namespace quorvia::text
