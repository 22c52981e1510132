// Word checks of the hyphen normaliser, bound to one dictionary location.
// Internal to analysis/: the normaliser resolves the dictionary once per text
// instead of looking up the resource folders at every word.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/ocr_normalization/ocr_normalization.h"

namespace quorvia::analysis::detail {

class WordChecker {
 public:
  explicit WordChecker(std::optional<std::filesystem::path> project_root);

  bool simple(std::string_view word);
  bool compound(std::string_view word);
  std::pair<bool, std::string> validate(std::string_view word, const OcrProfile& profile);

 private:
  void resolve();
  const HunspellDictionary& loaded();
  bool spell_variants(std::string_view word);

  std::optional<std::filesystem::path> project_root_;
  bool resolved_ = false;
  std::filesystem::path base_;  // dictionary path without extension
  std::string key_prefix_;      // cache key prefix: the path and a separator
  std::shared_ptr<const HunspellDictionary> dictionary_;
};

}  // namespace quorvia::analysis::detail
