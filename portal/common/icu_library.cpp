// Binding of the ICU calls: ICU's headers rename every entry point to its versioned symbol
// (u_isalpha becomes u_isalpha_72), so the names are taken from the same macros the headers
// use, and the library file from the version the program was compiled against.
#include "portal/common/icu_library.h"

#include <unicode/uvernum.h>

#include "portal/common/module_loader.h"

// Expands ICU's renaming macro first, then turns the symbol into text.
#define QUORVIA_ICU_SYMBOL_TEXT(name) #name
#define QUORVIA_ICU_SYMBOL(name) QUORVIA_ICU_SYMBOL_TEXT(name)

namespace quorvia::text {

IcuCalls load_icu_calls() {
  portal::LibraryBinder library("libicuuc.so." U_ICU_VERSION_SHORT, "Die Unicode-Bibliothek ICU");
  IcuCalls calls;
  library.bind(QUORVIA_ICU_SYMBOL(u_isalpha), calls.is_alpha);
  library.bind(QUORVIA_ICU_SYMBOL(u_isdigit), calls.is_digit);
  library.bind(QUORVIA_ICU_SYMBOL(u_isUUppercase), calls.is_uppercase);
  library.bind(QUORVIA_ICU_SYMBOL(u_isULowercase), calls.is_lowercase);
  library.bind(QUORVIA_ICU_SYMBOL(u_getIntPropertyValue), calls.int_property_value);
  library.bind(QUORVIA_ICU_SYMBOL(u_charType), calls.char_type);
  library.bind(QUORVIA_ICU_SYMBOL(u_charDigitValue), calls.char_digit_value);
  library.bind(QUORVIA_ICU_SYMBOL(u_getCombiningClass), calls.combining_class);
  library.bind(QUORVIA_ICU_SYMBOL(u_foldCase), calls.fold_case);
  library.bind(QUORVIA_ICU_SYMBOL(u_errorName), calls.error_name);
  library.bind(QUORVIA_ICU_SYMBOL(ucasemap_open), calls.case_map_open);
  library.bind(QUORVIA_ICU_SYMBOL(ucasemap_close), calls.case_map_close);
  library.bind(QUORVIA_ICU_SYMBOL(ucasemap_utf8FoldCase), calls.utf8_fold_case);
  library.bind(QUORVIA_ICU_SYMBOL(ucasemap_utf8ToLower), calls.utf8_to_lower);
  library.bind(QUORVIA_ICU_SYMBOL(ucasemap_utf8ToUpper), calls.utf8_to_upper);
  library.bind(QUORVIA_ICU_SYMBOL(unorm2_getNFCInstance), calls.nfc_instance);
  library.bind(QUORVIA_ICU_SYMBOL(unorm2_getNFKCInstance), calls.nfkc_instance);
  library.bind(QUORVIA_ICU_SYMBOL(unorm2_getNFKDInstance), calls.nfkd_instance);
  library.bind(QUORVIA_ICU_SYMBOL(unorm2_isNormalized), calls.is_normalized);
  library.bind(QUORVIA_ICU_SYMBOL(unorm2_normalize), calls.normalize);
  library.bind(QUORVIA_ICU_SYMBOL(u_strFromUTF8), calls.from_utf8);
  library.bind(QUORVIA_ICU_SYMBOL(u_strToUTF8), calls.to_utf8);
  library.require_all();
  return calls;
}

}  // namespace quorvia::text
