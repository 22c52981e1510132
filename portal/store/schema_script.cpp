// Schema scripts split into their statements, and the guarded creations among them.
// The reading is deliberately narrow: a statement counts as a guarded creation only in the
// plain form the schema scripts use; anything else (quoted or qualified names, temporary
// objects, comments inside the head) is left for SQLite to run.
#include "portal/store/schema_script.h"

#include <sqlite3.h>

#include <cctype>

namespace quorvia::portal {

namespace {

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Characters of an unquoted SQLite identifier (bytes of UTF-8 letters included, as SQLite does).
bool is_word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Reads the words of a statement head, separated by white space only.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}

  // The next word in lower case; empty where the next character starts no word.
  std::string next() {
    skip_blank();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
    return ascii_lower(text_.substr(start, pos_ - start));
  }

  // An unquoted name that is not followed by a schema qualifier's dot; empty otherwise.
  std::string name() {
    skip_blank();
    if (pos_ >= text_.size() || std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '$') return {};
    std::string word = next();
    skip_blank();
    if (pos_ < text_.size() && text_[pos_] == '.') return {};
    return word;
  }

  bool next_is(std::string_view keyword) { return next() == keyword; }

  // Skips a comma between column names of `UPDATE OF a, b`.
  bool skip_comma() {
    skip_blank();
    if (pos_ < text_.size() && text_[pos_] == ',') {
      ++pos_;
      return true;
    }
    return false;
  }

 private:
  void skip_blank() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool only_blank(std::string_view text) {
  for (char c : text)
    if (!is_blank(c)) return false;
  return true;
}

// The table of `... ON table` in a trigger head: the first bare ON after the events
// (`BEFORE|AFTER|INSTEAD OF` and `DELETE|INSERT|UPDATE [OF column, ...]`).
std::string trigger_table(Words& words) {
  for (int guard = 0; guard < 64; ++guard) {
    if (words.skip_comma()) continue;
    std::string word = words.next();
    if (word.empty()) return {};
    if (word == "on") return words.name();
  }
  return {};
}

}  // namespace

std::vector<std::string_view> split_statements(std::string_view script) {
  std::vector<std::string_view> statements;
  std::string candidate;
  std::size_t start = 0;
  for (std::size_t end = script.find(';'); end != std::string_view::npos; end = script.find(';', end + 1)) {
    const std::string_view statement = script.substr(start, end + 1 - start);
    candidate.assign(statement);
    if (!sqlite3_complete(candidate.c_str())) continue;
    statements.push_back(statement);
    start = end + 1;
  }
  if (!only_blank(script.substr(start))) statements.push_back(script.substr(start));
  return statements;
}

std::optional<GuardedCreate> guarded_create(std::string_view statement) {
  Words words(statement);
  if (!words.next_is("create")) return std::nullopt;
  GuardedCreate create;
  std::string kind = words.next();
  if (kind == "unique") {
    if (!words.next_is("index")) return std::nullopt;
    kind = "index";
  } else if (kind == "virtual") {
    if (!words.next_is("table")) return std::nullopt;
    kind = "table";
  }
  if (kind == "index") {
    create.space = SchemaSpace::Index;
  } else if (kind == "trigger") {
    create.space = SchemaSpace::Trigger;
  } else if (kind != "table" && kind != "view") {
    return std::nullopt;  // TEMP objects and anything else
  }
  if (!words.next_is("if") || !words.next_is("not") || !words.next_is("exists")) return std::nullopt;
  create.name = words.name();
  if (create.name.empty()) return std::nullopt;
  if (create.space == SchemaSpace::Index) {
    if (!words.next_is("on")) return std::nullopt;
    create.table = words.name();
  } else if (create.space == SchemaSpace::Trigger) {
    create.table = trigger_table(words);
  }
  if (create.space != SchemaSpace::Table && create.table.empty()) return std::nullopt;
  return create;
}

}  // namespace quorvia::portal
