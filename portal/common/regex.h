// PCRE2 wrapper for every pattern of the system (std::regex is never used).
// Patterns are compiled once (JIT where available), always with UTF and UCP, so
// \s \d \w and \b follow Unicode (umlauts and ß are word characters, the
// no-break space is white space). Matching runs on UTF-32 text with the 32-bit
// PCRE2 library, so every position is a character position. Python's
// (?P<name>...) syntax works as is. A match-limit error counts as no match.
// A Regex is immutable after construction and safe to share between threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::text {

class Regex;

// One match. It points into the subject text, which must outlive it.
class Match {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t start(int group = 0) const;  // npos when the group did not take part
  std::size_t end(int group = 0) const;
  std::size_t start(std::string_view name) const;
  std::size_t end(std::string_view name) const;
  bool matched(int group) const;
  bool matched(std::string_view name) const;
  std::u32string_view group32(int group = 0) const;   // empty when not matched
  std::u32string_view group32(std::string_view name) const;
  std::string group(int group = 0) const;             // UTF-8; empty when not matched
  std::string group(std::string_view name) const;
  std::optional<std::string> group_opt(int group) const;  // nothing when not matched
  std::optional<std::string> group_opt(std::string_view name) const;
  int group_count() const;  // number of capturing groups
  std::u32string_view subject() const { return subject_; }

 private:
  friend class Regex;
  const Regex* regex_ = nullptr;
  std::u32string_view subject_;
  std::vector<std::size_t> ovector_;  // pairs (start, end) per group
};

class Regex {
 public:
  enum Flags : unsigned {
    NONE = 0,
    IGNORECASE = 1u << 0,
    MULTILINE = 1u << 1,
    DOTALL = 1u << 2,
    VERBOSE = 1u << 3,
  };

  // Throws std::invalid_argument with PCRE2's message on a bad pattern.
  explicit Regex(std::string_view pattern_utf8, unsigned flags = NONE);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Python re.search / re.match / re.fullmatch on [pos, endpos).
  std::optional<Match> search(std::u32string_view text, std::size_t pos = 0,
                              std::size_t endpos = Match::npos) const;
  std::optional<Match> match(std::u32string_view text, std::size_t pos = 0) const;
  std::optional<Match> fullmatch(std::u32string_view text) const;
  // Python re.finditer (an empty match advances by one character).
  std::vector<Match> find_all(std::u32string_view text, std::size_t pos = 0) const;
  void for_each(std::u32string_view text, const std::function<bool(const Match&)>& fn) const;  // return false to stop
  // Python re.sub with a function; count 0 = all.
  std::u32string sub(std::u32string_view text, const std::function<std::u32string(const Match&)>& repl,
                     std::size_t count = 0) const;
  // Python re.sub with a template: \1..\99, \g<1>, \g<name> and the escapes \n \t \\.
  std::u32string sub(std::u32string_view text, std::u32string_view replacement_template,
                     std::size_t count = 0) const;
  // Python re.split (captured groups are kept in the result).
  std::vector<std::u32string> split(std::u32string_view text, std::size_t maxsplit = 0) const;

  // UTF-8 conveniences (convert once; for many patterns on one text convert yourself).
  bool contains(std::string_view utf8) const;
  std::string sub_u8(std::string_view utf8, std::string_view replacement_template, std::size_t count = 0) const;
  std::vector<std::string> find_all_u8(std::string_view utf8, int group = 0) const;
  std::optional<std::string> search_u8(std::string_view utf8, int group = 0) const;

  int group_count() const;
  int group_index(std::string_view name) const;  // -1 when unknown
  const std::string& pattern() const;

 private:
  friend class Match;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Python re.escape for a literal inside a pattern.
std::string regex_escape(std::string_view literal);

}  // namespace quorvia::text
