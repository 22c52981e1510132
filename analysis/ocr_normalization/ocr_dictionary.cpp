// The German dictionary behind the hyphen normaliser: loading the Hunspell files,
// the simple word check in its three spellings, the compound analysis and the
// word validation of a joined word. Loaded dictionaries and word results live in
// process-wide caches shared by all threads. Hunspell is opened at the first dictionary
// (portal/common/module_loader.h), through its C interface, so the commands that check
// no words do not load it.
#include <hunspell/hunspell.h>

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "analysis/ocr_normalization/ocr_word_check.h"
#include "portal/common/errors.h"
#include "portal/common/module_loader.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DICTIONARY_CACHE_SIZE = 2;
constexpr std::size_t WORD_CACHE_SIZE = 250000;
constexpr std::size_t COMPOUND_CACHE_SIZE = 100000;
constexpr std::size_t COMPOUND_MIN_LENGTH = 8;
constexpr std::size_t COMPOUND_MAX_LENGTH = 80;
// At 3 parts used, the analysis may only accept the whole remainder as the last part, which bounds
// the recursion depth.
constexpr int COMPOUND_MAX_PARTS_BEFORE_LAST = 3;
constexpr std::size_t MIN_INNER_PART = 4;
constexpr std::size_t MIN_LAST_PART = 3;

struct StringViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view value) const noexcept { return std::hash<std::string_view>{}(value); }
};

// Least-recently-used map from a text key to a value, safe for concurrent use.
template <class Value>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  // Returns a copy, so the caller holds the value after the lock is released even if another
  // thread evicts the entry.
  std::optional<Value> get(std::string_view key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    // Splicing relinks the node without moving it, so the iterator in the index stays valid and
    // needs no update.
    items_.splice(items_.begin(), items_, found->second);
    return found->second->second;
  }

  void put(std::string_view key, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = index_.find(key);
    if (found != index_.end()) {
      // Only the value is replaced. The stored key string must stay in place because the index key
      // is a view into it.
      found->second->second = std::move(value);
      items_.splice(items_.begin(), items_, found->second);
      return;
    }
    items_.emplace_front(std::string(key), std::move(value));
    // The index key must view the string inside the list node, not the caller's argument, whose
    // memory may be gone after the call.
    index_.emplace(std::string_view(items_.front().first), items_.begin());
    if (items_.size() > capacity_) {
      // The index entry goes first: its key views the string that pop_back destroys. One insertion
      // adds one entry, so a single eviction restores the limit.
      index_.erase(std::string_view(items_.back().first));
      items_.pop_back();
    }
  }

 private:
  using Items = std::list<std::pair<std::string, Value>>;
  std::mutex mutex_;
  std::size_t capacity_;
  Items items_;
  std::unordered_map<std::string_view, typename Items::iterator, StringViewHash, std::equal_to<>> index_;
};

LruCache<bool>& word_cache() {
  static LruCache<bool> cache(WORD_CACHE_SIZE);
  return cache;
}

LruCache<bool>& compound_cache() {
  static LruCache<bool> cache(COMPOUND_CACHE_SIZE);
  return cache;
}

// Loaded dictionaries by path. Loading happens under the lock so that threads
// asking for the same dictionary at once load it only once.
class DictionaryCache {
 public:
  // Compares the path text as given, so two spellings of one path count as two dictionaries. The
  // linear scan is cheap because at most two entries are kept.
  std::shared_ptr<const HunspellDictionary> get(const fs::path& base) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = base.string();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->first == key) {
        items_.splice(items_.begin(), items_, it);
        return items_.front().second;
      }
    }
    // A failed load throws before anything is stored, so a later call retries.
    auto loaded = std::make_shared<const HunspellDictionary>(base);
    items_.emplace_front(key, loaded);
    // Eviction drops only the cache's share; a checker still holding the pointer keeps its
    // dictionary alive.
    if (items_.size() > DICTIONARY_CACHE_SIZE) items_.pop_back();
    return loaded;
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<const HunspellDictionary>>> items_;
};

DictionaryCache& dictionary_cache() {
  static DictionaryCache cache;
  return cache;
}

// CONNECTORS as characters, for comparisons inside the case-folded word.
const std::vector<std::u32string>& connector_links() {
  // Converted once on first use, in the order of CONNECTORS, so the empty link is tried before the
  // letters.
  static const std::vector<std::u32string> links = [] {
    std::vector<std::u32string> result;
    for (std::string_view connector : CONNECTORS) result.push_back(text::to_u32(connector));
    return result;
  }();
  return links;
}

fs::path with_suffix(const fs::path& base, std::string_view suffix) {
  fs::path result = base;
  // Appends the text to the file name. Using replace_extension instead would cut off part of a
  // base name that contains a dot.
  result += std::string(suffix);
  return result;
}

std::string missing_dictionary_message(const fs::path& base) {
  return "Das deutsche OCR-Wörterbuch fehlt: " + base.string();
}

// The dictionary's path without extension, by the resource lookup of its ".aff" file.
fs::path dictionary_base(const std::optional<fs::path>& project_root) {
  fs::path aff = resolve_resource_path(with_suffix(fs::path(std::string(OCR_DICTIONARY_PATH)), ".aff"), project_root);
  return aff.parent_path() / aff.stem();
}

// UTF-8 to ISO-8859-1; nothing when a character lies outside that set.
std::optional<std::string> to_latin1(std::string_view word) {
  std::u32string wide = text::to_u32(word);
  std::string out;
  out.reserve(wide.size());
  for (char32_t c : wide) {
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

// --- HunspellDictionary ---

namespace {

// The pointer types come from the declarations in hunspell.h, so the signatures follow the header.
// As decltype does not evaluate its operand, this needs no link to the library.
struct HunspellApi {
  decltype(&::Hunspell_create) create;
  decltype(&::Hunspell_destroy) destroy;
  decltype(&::Hunspell_spell) spell;
};

HunspellApi load_hunspell() {
  portal::LibraryBinder library("libhunspell-1.7.so.0", "Die Rechtschreibbibliothek Hunspell");
  HunspellApi api{};
  library.bind("Hunspell_create", api.create);
  library.bind("Hunspell_destroy", api.destroy);
  library.bind("Hunspell_spell", api.spell);
  library.require_all();
  return api;
}

const HunspellApi& hunspell() {
  // A failed load throws out of the initialiser, so the next call tries again.
  static const HunspellApi api = load_hunspell();
  return api;
}

struct EngineDeleter {
  void operator()(Hunhandle* engine) const { hunspell().destroy(engine); }
};

}  // namespace

struct HunspellDictionary::Impl {
  mutable std::mutex mutex;
  std::unique_ptr<Hunhandle, EngineDeleter> engine;
};

HunspellDictionary::HunspellDictionary(const fs::path& base) : base_(base), impl_(std::make_unique<Impl>()) {
  const fs::path aff = with_suffix(base, ".aff");
  const fs::path dic = with_suffix(base, ".dic");
  std::error_code ec;
  // The error_code overloads make an unreadable path count as missing instead of throwing a
  // filesystem error. Checking here also means that the Hunspell library is not loaded when a file
  // is absent.
  if (!fs::is_regular_file(aff, ec) || !fs::is_regular_file(dic, ec)) {
    throw UserError(missing_dictionary_message(base));
  }
  impl_->engine.reset(hunspell().create(aff.string().c_str(), dic.string().c_str()));
}

// Defaulted here because Impl is complete at this point; in the header the unique_ptr could not
// delete the incomplete type.
HunspellDictionary::~HunspellDictionary() = default;

bool HunspellDictionary::spell(std::string_view word_utf8) const {
  if (word_utf8.empty()) return false;
  std::optional<std::string> latin1 = to_latin1(word_utf8);
  // The C interface takes the word up to a NUL; a word holding one is none.
  if (!latin1 || latin1->find('\0') != std::string::npos) return false;
  // Conversion is finished before the lock is taken, so threads wait for each other only during
  // the engine call.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return hunspell().spell(impl_->engine.get(), latin1->c_str()) != 0;
}

std::shared_ptr<const HunspellDictionary> load_dictionary(const fs::path& base) {
  return dictionary_cache().get(base);
}

std::shared_ptr<const HunspellDictionary> dictionary(const std::optional<fs::path>& project_root) {
  return load_dictionary(dictionary_base(project_root));
}

// --- word checks ---

namespace detail {

WordChecker::WordChecker(std::optional<fs::path> project_root) : project_root_(std::move(project_root)) {}

// Finds the dictionary path once per checker, on first need. The separator at the end of the
// prefix keeps path and word apart in the cache keys, so results of different dictionaries do not
// mix.
void WordChecker::resolve() {
  if (resolved_) return;
  base_ = dictionary_base(project_root_);
  key_prefix_ = base_.string();
  key_prefix_.push_back('\x1f');
  resolved_ = true;
}

// The checker keeps its own share of the dictionary, so the returned reference stays valid for the
// checker's life even after the cache evicts the entry.
const HunspellDictionary& WordChecker::loaded() {
  resolve();
  if (!dictionary_) dictionary_ = load_dictionary(base_);
  return *dictionary_;
}

// Tries the word as given, folded, and folded with a capital first letter: "HAUS" gives "HAUS",
// "haus" and "Haus". The capitalised form lets folded nouns from the compound analysis match. The
// word must not be empty, since substr(1) would throw; simple() ensures this.
bool WordChecker::spell_variants(std::string_view word) {
  const HunspellDictionary& dict = loaded();
  std::array<std::string, 3> variants;
  variants[0] = std::string(word);
  variants[1] = text::casefold(word);
  std::u32string original = text::to_u32(word);
  variants[2] = text::upper(text::to_u8(original.substr(0, 1))) + text::casefold(text::to_u8(original.substr(1)));
  for (std::size_t i = 0; i < variants.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || variants[j] == variants[i];
    // For "haus" the first two spellings are equal, so the engine is asked twice instead of three
    // times.
    if (seen) continue;
    if (dict.spell(variants[i])) return true;
  }
  return false;
}

// The key keeps the word's case, so "Haus" and "haus" are separate entries. A cache hit needs only
// the path, not the loaded dictionary. If loading throws, nothing is stored. Two threads may check
// the same new word at once; the later put just overwrites the value.
bool WordChecker::simple(std::string_view word) {
  if (word.empty()) return false;
  resolve();
  std::string key = key_prefix_;
  key.append(word);
  if (std::optional<bool> cached = word_cache().get(key)) return *cached;
  const bool valid = spell_variants(word);
  word_cache().put(key, valid);
  return valid;
}

// Looks for a split into dictionary words. With "arbeit" and "vertrag" accepted, "arbeitsvertrag"
// (14 characters) is cut at 6. The empty link leaves "svertrag"; if that fails, the link "s" moves
// on to position 7, where "vertrag" is accepted as the last part.
bool WordChecker::compound(std::string_view word) {
  const std::u32string folded = text::to_u32(text::casefold(word));
  const std::size_t length = folded.size();
  // Lengths count characters of the folded word, not UTF-8 bytes. The upper limit also keeps each
  // position inside the memo table.
  if (length < COMPOUND_MIN_LENGTH || length > COMPOUND_MAX_LENGTH) return false;
  resolve();
  std::string key = key_prefix_;
  key.append(text::to_u8(folded));
  if (std::optional<bool> cached = compound_cache().get(key)) return *cached;

  // Sub-analyses by (position, parts used): 0 unknown, 1 fails, 2 succeeds.
  std::array<std::array<std::uint8_t, COMPOUND_MAX_PARTS_BEFORE_LAST + 1>, COMPOUND_MAX_LENGTH + 1> memo{};
  // The lambda receives itself as an argument because it cannot name itself. Each recursive call
  // starts at least 4 characters further on, so it cannot return to a slot still being computed,
  // and the slot reference stays valid.
  auto analyse = [&](auto& self, std::size_t position, int parts) -> bool {
    std::uint8_t& slot = memo[position][static_cast<std::size_t>(parts)];
    if (slot != 0) return slot == 2;
    bool result = false;
    // Requiring a part before this one stops a plain dictionary word from counting as a compound
    // of itself.
    if (parts >= 1 && length - position >= MIN_LAST_PART && simple(text::to_u8(folded.substr(position)))) {
      result = true;
    } else if (parts < COMPOUND_MAX_PARTS_BEFORE_LAST) {
      // Tries the shortest inner part first and stops where fewer than 3 characters would remain
      // for the last part.
      for (std::size_t end = position + MIN_INNER_PART; !result && end + MIN_LAST_PART <= length; ++end) {
        if (!simple(text::to_u8(folded.substr(position, end - position)))) continue;
        for (const std::u32string& link : connector_links()) {
          // The empty link matches at any cut. Near the word's end compare sees a shortened piece,
          // which differs from the link, so no range check is needed.
          if (folded.compare(end, link.size(), link) != 0) continue;
          const std::size_t next = end + link.size();
          // Checked again because the link uses up characters: a cut that leaves 4 fits the empty
          // link or a one-letter link, but not "es".
          if (length < next + MIN_LAST_PART) continue;
          if (self(self, next, parts + 1)) {
            result = true;
            break;
          }
        }
      }
    }
    slot = result ? 2 : 1;
    return result;
  };
  const bool valid = analyse(analyse, 0, 0);
  compound_cache().put(key, valid);
  return valid;
}

// The first matching rule wins: a word in both profile lists is rejected, and profile lists
// overrule the dictionary. Words settled by the profile need no dictionary files at all. The
// reason names the rule that decided.
std::pair<bool, std::string> WordChecker::validate(std::string_view word, const OcrProfile& profile) {
  const std::string folded = text::casefold(word);
  if (profile.rejected_words.count(folded)) return {false, "Quellenprofil: abgelehnt"};
  if (profile.accepted_words.count(folded)) return {true, "Quellenprofil: bestätigt"};
  if (simple(word)) return {true, "Hunspell-Wörterbuch"};
  if (profile.allow_compounds && compound(word)) return {true, "Deutsche Wortzusammensetzung"};
  return {false, "Nicht im Wörterbuch oder als Zusammensetzung bestätigt"};
}

}  // namespace detail

std::pair<bool, std::string> validate_joined_word(std::string_view word, const OcrProfile& profile,
                                                  const std::optional<fs::path>& project_root) {
  // A checker per call is cheap: the word results and the dictionary sit in process-wide caches,
  // so a repeated word costs mainly the path lookup.
  detail::WordChecker checker(project_root);
  return checker.validate(word, profile);
}

bool is_dictionary_word(std::string_view word, const std::optional<fs::path>& project_root) {
  detail::WordChecker checker(project_root);
  return checker.simple(word);
}

// Tells only whether the word can be split. A word that is in the dictionary but has no valid
// split gives false, as does one outside the length limits.
bool is_compound_word(std::string_view word, const std::optional<fs::path>& project_root) {
  detail::WordChecker checker(project_root);
  return checker.compound(word);
}

}  // namespace quorvia::analysis
