// ICU's character properties, case mapping and normalisation, opened at the first call that
// needs them (module_loader.h) instead of at program start: mapping libicuuc and its data file
// was the largest part of a short command's start-up, and most commands meet no character
// that the text kit cannot class or fold on its own. Included only by the files that ask ICU.
#pragma once

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace quorvia::text {

// The ICU calls of the program, bound by their versioned names.
struct IcuCalls {
  decltype(&u_isalpha) is_alpha = nullptr;
  decltype(&u_isdigit) is_digit = nullptr;
  decltype(&u_isUUppercase) is_uppercase = nullptr;
  decltype(&u_isULowercase) is_lowercase = nullptr;
  decltype(&u_getIntPropertyValue) int_property_value = nullptr;
  decltype(&u_charType) char_type = nullptr;
  decltype(&u_charDigitValue) char_digit_value = nullptr;
  decltype(&u_getCombiningClass) combining_class = nullptr;
  decltype(&u_foldCase) fold_case = nullptr;
  decltype(&u_errorName) error_name = nullptr;
  decltype(&ucasemap_open) case_map_open = nullptr;
  decltype(&ucasemap_close) case_map_close = nullptr;
  decltype(&ucasemap_utf8FoldCase) utf8_fold_case = nullptr;
  decltype(&ucasemap_utf8ToLower) utf8_to_lower = nullptr;
  decltype(&ucasemap_utf8ToUpper) utf8_to_upper = nullptr;
  decltype(&unorm2_getNFCInstance) nfc_instance = nullptr;
  decltype(&unorm2_getNFKCInstance) nfkc_instance = nullptr;
  decltype(&unorm2_getNFKDInstance) nfkd_instance = nullptr;
  decltype(&unorm2_isNormalized) is_normalized = nullptr;
  decltype(&unorm2_normalize) normalize = nullptr;
  decltype(&u_strFromUTF8) from_utf8 = nullptr;
  decltype(&u_strToUTF8) to_utf8 = nullptr;
};

// Opens libicuuc once per process; throws the German error when it or a call is missing (a
// failed load throws out of the initialiser, so the next call tries again).
IcuCalls load_icu_calls();

inline const IcuCalls& icu() {
  static const IcuCalls calls = load_icu_calls();
  return calls;
}

}  // namespace quorvia::text
