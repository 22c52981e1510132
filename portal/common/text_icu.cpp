// Case mapping and Unicode normalisation of the text kit, done by ICU so that
// the results equal Python's str.casefold/lower/upper and unicodedata.normalize
// (full case folding: "ß" becomes "ss"; root locale, no Turkish special cases).

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "portal/common/text.h"

namespace quorvia::text {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One UCaseMap per thread: ICU case maps are not meant for concurrent use.
UCaseMap* case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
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
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const icu::Normalizer2& normalizer(const char* which) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = nullptr;
  if (std::string_view(which) == "nfkd") n = icu::Normalizer2::getNFKDInstance(status);
  else if (std::string_view(which) == "nfc") n = icu::Normalizer2::getNFCInstance(status);
  else n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || !n) throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
  return *n;
}

std::string normalize(std::string_view utf8, const char* which) {
  const std::string input = sanitize_utf8(utf8);
  const icu::Normalizer2& n = normalizer(which);
  UErrorCode status = U_ZERO_ERROR;
  if (n.isNormalizedUTF8(input, status) && U_SUCCESS(status)) return input;
  status = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(input.size()));
  n.normalizeUTF8(0, input, sink, nullptr, status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
  return out;
}

}  // namespace

std::string casefold(std::string_view utf8) {
  // ASCII folds to its lower case; most texts compared in lists are ASCII.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(utf8);
  return map_case(utf8, ucasemap_utf8FoldCase);
}

std::string simple_casefold(std::string_view utf8) {
  std::u32string text = to_u32(utf8);
  for (char32_t& c : text) c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  return to_u8(text);
}

std::string lower(std::string_view utf8) { return map_case(utf8, ucasemap_utf8ToLower); }
std::string upper(std::string_view utf8) { return map_case(utf8, ucasemap_utf8ToUpper); }

std::u32string casefold(std::u32string_view text) { return to_u32(casefold(to_u8(text))); }
std::u32string lower(std::u32string_view text) { return to_u32(lower(to_u8(text))); }

std::string nfkd(std::string_view utf8) { return normalize(utf8, "nfkd"); }
std::string nfc(std::string_view utf8) { return normalize(utf8, "nfc"); }
std::string nfkc(std::string_view utf8) { return normalize(utf8, "nfkc"); }

std::string strip_accents(std::string_view utf8) {
  std::u32string text = to_u32(nfkd(utf8));
  std::erase_if(text, [](char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; });
  return to_u8(text);
}

}  // namespace quorvia::text
