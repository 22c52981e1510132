// Regular expressions of the whole system: PCRE2 (32-bit code units) with UTF
// and UCP, driven with Python's re semantics for search, finditer, sub and split.
// The compiled pattern is shared read-only; match data, match context and JIT
// stack belong to the calling thread, so one Regex serves many threads at once.

#define PCRE2_CODE_UNIT_WIDTH 32
#include "portal/common/regex.h"

#include <pcre2.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "portal/common/text.h"

namespace quorvia::text {

namespace {

constexpr std::u32string_view PYTHON_SPACE_MEMBERS =
    U"\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// Python pattern syntax that PCRE2 spells differently: \Z (absolute end) is
// PCRE2's \z, \uXXXX and \UXXXXXXXX become \x{...}, {,n} becomes {0,n}, and \s
// is spelled out as the exact set of str.isspace.
std::u32string translate_pattern(std::u32string_view p) {
  std::u32string out;
  out.reserve(p.size() + 8);
  bool in_class = false;
  auto is_hex = [](char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == U'\\' && i + 1 < p.size()) {
      const char32_t n = p[i + 1];
      if (n == U'Z' && !in_class) {
        out += U"\\z";
        ++i;
        continue;
      }
      if (n == U's' || (n == U'S' && !in_class)) {
        // Python's white space (str.isspace): PCRE2's \s lacks \x1c-\x1f and adds U+180E.
        if (in_class) {
          out += PYTHON_SPACE_MEMBERS;
        } else {
          out += n == U's' ? U"[" : U"[^";
          out += PYTHON_SPACE_MEMBERS;
          out += U"]";
        }
        ++i;
        continue;
      }
      if (n == U'u' || n == U'U') {
        const std::size_t width = n == U'u' ? 4 : 8;
        bool ok = i + 2 + width <= p.size();
        for (std::size_t k = 0; ok && k < width; ++k) ok = is_hex(p[i + 2 + k]);
        if (ok) {
          out += U"\\x{";
          out += p.substr(i + 2, width);
          out += U"}";
          i += 1 + width;
          continue;
        }
      }
      if (n == U'Q' && !in_class) {
        // \Q...\E literal run: copy unchanged.
        const std::size_t e = p.find(U"\\E", i + 2);
        const std::size_t stop = e == std::u32string_view::npos ? p.size() : e + 2;
        out += p.substr(i, stop - i);
        i = stop - 1;
        continue;
      }
      out.push_back(c);
      out.push_back(n);
      ++i;
      continue;
    }
    if (in_class) {
      if (c == U']') in_class = false;
      out.push_back(c);
      continue;
    }
    if (c == U'[') {
      in_class = true;
      out.push_back(c);
      // A leading ']' (after an optional '^') is a literal member.
      if (i + 1 < p.size() && p[i + 1] == U'^') {
        out.push_back(U'^');
        ++i;
      }
      if (i + 1 < p.size() && p[i + 1] == U']') {
        out.push_back(U']');
        ++i;
      }
      continue;
    }
    if (c == U'{' && i + 1 < p.size() && p[i + 1] == U',') {
      std::size_t j = i + 2;
      while (j < p.size() && p[j] >= U'0' && p[j] <= U'9') ++j;
      if (j > i + 2 && j < p.size() && p[j] == U'}') {
        out += U"{0";
        continue;  // the ',' and the rest are copied by the following iterations
      }
    }
    out.push_back(c);
  }
  return out;
}

bool is_limit_error(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
         rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR32 buffer[256];
  const int n = pcre2_get_error_message(code, buffer, 256);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return to_u8(std::u32string_view(reinterpret_cast<const char32_t*>(buffer), static_cast<std::size_t>(n)));
}

// Per-thread matching state. Fetched anew for every pcre2_match call, never held
// across a user callback, so a callback may itself run patterns.
struct ThreadState {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  // The last subject found to be valid UTF-32 (checked once, not on every call of a loop).
  const char32_t* checked_data = nullptr;
  std::size_t checked_size = 0;

  ThreadState() { context = pcre2_match_context_create(nullptr); }
  // The JIT's own 32 KiB on the machine stack serves nearly every match; the large stack (a
  // 16 MiB reservation, mapped and unmapped again by every short command) is made for the
  // thread's first match that needs more. A match runs the same with either stack; only
  // whether it runs out of stack depends on the size.
  bool grow_jit_stack() {
    if (jit_stack || !context) return false;
    jit_stack = pcre2_jit_stack_create(64 * 1024, 16 * 1024 * 1024, nullptr);
    if (!jit_stack) return false;
    pcre2_jit_stack_assign(context, nullptr, jit_stack);
    return true;
  }
  ~ThreadState() {
    if (data) pcre2_match_data_free(data);
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
    if (context) pcre2_match_context_free(context);
  }
  pcre2_match_data* data_for(std::uint32_t needed) {
    if (!data || pairs < needed) {
      if (data) pcre2_match_data_free(data);
      pairs = std::max<std::uint32_t>(needed, 16);
      data = pcre2_match_data_create(pairs, nullptr);
      if (!data) throw std::bad_alloc();
    }
    return data;
  }
};

ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

inline bool valid_char(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// The check before every match on a new subject. Blocks of a fixed length without
// branches, so that the compiler tests several characters per instruction.
bool all_valid(std::u32string_view text) {
  constexpr std::size_t BLOCK = 16;
  std::size_t i = 0;
  for (; i + BLOCK <= text.size(); i += BLOCK) {
    unsigned invalid = 0;
    for (std::size_t k = 0; k < BLOCK; ++k) {
      const char32_t c = text[i + k];
      // valid_char without its branches: a surrogate or beyond U+10FFFF.
      invalid |= static_cast<unsigned>(c - 0xD800u < 0x800u) | static_cast<unsigned>(c > 0x10FFFFu);
    }
    if (invalid) return false;
  }
  for (; i < text.size(); ++i)
    if (!valid_char(text[i])) return false;
  return true;
}

// The subject as PCRE2 may read it without its own UTF check: the text itself
// when valid, else a copy with U+FFFD for every invalid unit (positions stay).
class Subject {
 public:
  explicit Subject(std::u32string_view text) : text_(text) {
    ThreadState& st = thread_state();
    if (st.checked_data == text.data() && st.checked_size == text.size() && text.data() != nullptr) return;
    if (all_valid(text)) {
      // Only long texts are remembered: there a loop of search() calls would
      // otherwise check the whole text again on every call.
      if (text.size() >= 4096) {
        st.checked_data = text.data();
        st.checked_size = text.size();
      }
      return;
    }
    copy_.assign(text.begin(), text.end());
    for (char32_t& c : copy_)
      if (!valid_char(c)) c = 0xFFFD;
  }
  PCRE2_SPTR data() const {
    static const char32_t empty = 0;
    const char32_t* p = copy_.empty() ? text_.data() : copy_.data();
    return reinterpret_cast<PCRE2_SPTR>(p ? p : &empty);
  }
  std::size_t size() const { return text_.size(); }
  std::u32string_view view() const { return text_; }

 private:
  std::u32string_view text_;
  std::u32string copy_;
};

}  // namespace

struct Regex::Impl {
  std::string pattern;
  std::uint32_t options = 0;
  pcre2_code* code = nullptr;
  int captures = 0;
  std::vector<std::pair<std::string, int>> names;
  // Anchored variants for match() and fullmatch(): compiled on first use so
  // that JIT also serves them (JIT ignores match-time anchoring options).
  mutable std::once_flag anchored_once, full_once;
  mutable pcre2_code* anchored = nullptr;
  mutable pcre2_code* full = nullptr;

  ~Impl() {
    if (code) pcre2_code_free(code);
    if (anchored) pcre2_code_free(anchored);
    if (full) pcre2_code_free(full);
  }

  pcre2_code* compile(std::uint32_t extra) const {
    const std::u32string source = translate_pattern(to_u32(pattern));
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options | extra,
                                  &error, &offset, cc);
    pcre2_compile_context_free(cc);
    if (!c) {
      throw std::invalid_argument("Ungültiges Suchmuster \"" + pattern + "\": " + pcre2_message(error) +
                                  " (Position " + std::to_string(offset) + ")");
    }
    // Without JIT the interpreter runs the pattern; that is slower, never wrong.
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
    return c;
  }

  const pcre2_code* anchored_code() const {
    std::call_once(anchored_once, [this] { anchored = compile(PCRE2_ANCHORED); });
    return anchored;
  }
  const pcre2_code* full_code() const {
    std::call_once(full_once, [this] { full = compile(PCRE2_ANCHORED | PCRE2_ENDANCHORED); });
    return full;
  }
};

namespace {

// One pcre2_match on [.., length) from `offset`; fills `out` on success.
// Limit errors (catastrophic backtracking) count as no match.
bool run(const pcre2_code* code, int captures, const Subject& subject, std::size_t length, std::size_t offset,
         std::uint32_t options, std::vector<std::size_t>& ovector) {
  ThreadState& st = thread_state();
  pcre2_match_data* md = st.data_for(static_cast<std::uint32_t>(captures + 1));
  int rc = pcre2_match(code, subject.data(), length, offset, options | PCRE2_NO_UTF_CHECK, md, st.context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT && st.grow_jit_stack())
    rc = pcre2_match(code, subject.data(), length, offset, options | PCRE2_NO_UTF_CHECK, md, st.context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The interpreter keeps its backtracking frames on the heap and copes with deeper recursion.
    rc = pcre2_match(code, subject.data(), length, offset, options | PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, md,
                     st.context);
  }
  if (rc == PCRE2_ERROR_NOMATCH || is_limit_error(rc)) return false;
  if (rc < 0) throw std::runtime_error("Fehler beim Suchmuster: " + pcre2_message(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  const std::size_t n = static_cast<std::size_t>(captures + 1) * 2;
  ovector.assign(ov, ov + n);
  // Groups beyond the highest one set are left untouched by PCRE2.
  for (std::size_t g = static_cast<std::size_t>(rc); g < static_cast<std::size_t>(captures + 1); ++g) {
    ovector[2 * g] = Match::npos;
    ovector[2 * g + 1] = Match::npos;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Match

std::size_t Match::start(int group) const {
  if (group < 0 || static_cast<std::size_t>(group) * 2 + 1 >= ovector_.size()) return npos;
  return ovector_[static_cast<std::size_t>(group) * 2];
}

std::size_t Match::end(int group) const {
  if (group < 0 || static_cast<std::size_t>(group) * 2 + 1 >= ovector_.size()) return npos;
  return ovector_[static_cast<std::size_t>(group) * 2 + 1];
}

static int checked_index(const Regex* regex, std::string_view name) {
  const int index = regex ? regex->group_index(name) : -1;
  if (index < 0) throw std::invalid_argument("Unbekannte Gruppe im Suchmuster: " + std::string(name));
  return index;
}

std::size_t Match::start(std::string_view name) const { return start(checked_index(regex_, name)); }
std::size_t Match::end(std::string_view name) const { return end(checked_index(regex_, name)); }

bool Match::matched(int group) const { return start(group) != npos; }
bool Match::matched(std::string_view name) const { return matched(checked_index(regex_, name)); }

std::u32string_view Match::group32(int group) const {
  const std::size_t s = start(group);
  if (s == npos) return {};
  return subject_.substr(s, end(group) - s);
}

std::u32string_view Match::group32(std::string_view name) const { return group32(checked_index(regex_, name)); }
std::string Match::group(int group) const { return to_u8(group32(group)); }
std::string Match::group(std::string_view name) const { return to_u8(group32(name)); }

std::optional<std::string> Match::group_opt(int group) const {
  if (!matched(group)) return std::nullopt;
  return to_u8(group32(group));
}

std::optional<std::string> Match::group_opt(std::string_view name) const {
  return group_opt(checked_index(regex_, name));
}

int Match::group_count() const { return ovector_.empty() ? 0 : static_cast<int>(ovector_.size() / 2) - 1; }

// ---------------------------------------------------------------- Regex

Regex::Regex(std::string_view pattern_utf8, unsigned flags) : impl_(std::make_unique<Impl>()) {
  impl_->pattern = std::string(pattern_utf8);
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX;
  if (flags & IGNORECASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  if (flags & VERBOSE) options |= PCRE2_EXTENDED;
  impl_->options = options;
  impl_->code = impl_->compile(0);

  std::uint32_t captures = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl_->captures = static_cast<int>(captures);
  std::uint32_t name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t k = 0; k < name_count; ++k) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(k) * entry_size;
    const int index = static_cast<int>(entry[0]);
    const auto* name = reinterpret_cast<const char32_t*>(entry + 1);
    std::size_t len = 0;
    while (len + 1 < entry_size && name[len] != 0) ++len;
    impl_->names.emplace_back(to_u8(std::u32string_view(name, len)), index);
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

int Regex::group_count() const { return impl_->captures; }

int Regex::group_index(std::string_view name) const {
  for (const auto& [n, index] : impl_->names)
    if (n == name) return index;
  return -1;
}

const std::string& Regex::pattern() const { return impl_->pattern; }

std::optional<Match> Regex::search(std::u32string_view text, std::size_t pos, std::size_t endpos) const {
  const std::size_t length = std::min(endpos, text.size());
  pos = std::min(pos, text.size());  // Python clamps pos to the text
  if (pos > length) return std::nullopt;
  const Subject subject(text);
  Match m;
  if (!run(impl_->code, impl_->captures, subject, length, pos, 0, m.ovector_)) return std::nullopt;
  m.regex_ = this;
  m.subject_ = text;
  return m;
}

std::optional<Match> Regex::match(std::u32string_view text, std::size_t pos) const {
  pos = std::min(pos, text.size());
  const Subject subject(text);
  Match m;
  if (!run(impl_->anchored_code(), impl_->captures, subject, text.size(), pos, 0, m.ovector_))
    return std::nullopt;
  m.regex_ = this;
  m.subject_ = text;
  return m;
}

std::optional<Match> Regex::fullmatch(std::u32string_view text) const {
  const Subject subject(text);
  Match m;
  if (!run(impl_->full_code(), impl_->captures, subject, text.size(), 0, 0, m.ovector_))
    return std::nullopt;
  m.regex_ = this;
  m.subject_ = text;
  return m;
}

namespace {

// Python's finditer walk: after an empty match the next one may not be empty at
// the same place (PCRE2_NOTEMPTY_ATSTART), so it either grows or moves on.
template <typename Fn>
void walk(const pcre2_code* code, int captures, std::u32string_view text, std::size_t pos, Fn&& fn) {
  pos = std::min(pos, text.size());
  const Subject subject(text);
  std::size_t offset = pos;
  std::uint32_t options = 0;
  std::vector<std::size_t> ovector;  // reused: no allocation per match
  while (offset <= text.size()) {
    if (!run(code, captures, subject, text.size(), offset, options, ovector)) return;
    const std::size_t s = ovector[0], e = ovector[1];
    if (!fn(ovector)) return;
    if (e == s) {
      options = PCRE2_NOTEMPTY_ATSTART;
      offset = e;
    } else {
      options = 0;
      // \K can report an end before the start; never walk backwards.
      offset = std::max(e, offset + 1);
    }
  }
}

}  // namespace

std::vector<Match> Regex::find_all(std::u32string_view text, std::size_t pos) const {
  std::vector<Match> matches;
  walk(impl_->code, impl_->captures, text, pos, [&](const std::vector<std::size_t>& ov) {
    Match m;
    m.regex_ = this;
    m.subject_ = text;
    m.ovector_ = ov;
    matches.push_back(std::move(m));
    return true;
  });
  return matches;
}

void Regex::for_each(std::u32string_view text, const std::function<bool(const Match&)>& fn) const {
  Match m;
  m.regex_ = this;
  m.subject_ = text;
  walk(impl_->code, impl_->captures, text, 0, [&](std::vector<std::size_t>& ov) {
    m.ovector_.swap(ov);
    const bool go_on = fn(m);
    m.ovector_.swap(ov);
    return go_on;
  });
}

std::u32string Regex::sub(std::u32string_view text, const std::function<std::u32string(const Match&)>& repl,
                          std::size_t count) const {
  std::u32string out;
  out.reserve(text.size());
  std::size_t last = 0, done = 0;
  Match m;
  m.regex_ = this;
  m.subject_ = text;
  walk(impl_->code, impl_->captures, text, 0, [&](std::vector<std::size_t>& ov) {
    m.ovector_.swap(ov);
    const std::size_t s = m.start(0);
    if (s >= last) out.append(text.substr(last, s - last));
    out.append(repl(m));
    last = std::max(last, m.end(0));
    m.ovector_.swap(ov);
    ++done;
    return count == 0 || done < count;
  });
  if (last < text.size()) out.append(text.substr(last));
  return out;
}

namespace {

// A parsed replacement template: literal pieces and group references.
struct TemplatePart {
  std::u32string literal;
  int group = -1;  // >= 0: insert this group
};

[[noreturn]] void bad_template(std::u32string_view tmpl, const std::string& why) {
  throw std::invalid_argument("Ungültige Ersetzung \"" + to_u8(tmpl) + "\": " + why);
}

std::vector<TemplatePart> parse_template(const Regex& regex, std::u32string_view tmpl) {
  std::vector<TemplatePart> parts;
  std::u32string literal;
  auto flush = [&] {
    if (!literal.empty()) parts.push_back({std::move(literal), -1});
    literal.clear();
  };
  auto add_group = [&](int g) {
    if (g < 0 || g > regex.group_count()) bad_template(tmpl, "unbekannte Gruppe " + std::to_string(g));
    flush();
    parts.push_back({{}, g});
  };
  auto is_digit32 = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  auto is_octal = [](char32_t c) { return c >= U'0' && c <= U'7'; };
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char32_t c = tmpl[i];
    if (c != U'\\') {
      literal.push_back(c);
      continue;
    }
    if (i + 1 >= tmpl.size()) bad_template(tmpl, "\\ am Ende");
    const char32_t n = tmpl[++i];
    switch (n) {
      case U'n': literal.push_back(U'\n'); continue;
      case U't': literal.push_back(U'\t'); continue;
      case U'r': literal.push_back(U'\r'); continue;
      case U'f': literal.push_back(U'\f'); continue;
      case U'v': literal.push_back(U'\v'); continue;
      case U'a': literal.push_back(U'\a'); continue;
      case U'b': literal.push_back(U'\b'); continue;
      case U'\\': literal.push_back(U'\\'); continue;
      default: break;
    }
    if (n == U'g') {
      if (i + 1 >= tmpl.size() || tmpl[i + 1] != U'<') bad_template(tmpl, "\\g ohne <...>");
      const std::size_t close = tmpl.find(U'>', i + 2);
      if (close == std::u32string_view::npos) bad_template(tmpl, "\\g<... ohne >");
      const std::u32string_view name = tmpl.substr(i + 2, close - i - 2);
      if (name.empty()) bad_template(tmpl, "leerer Gruppenname");
      bool numeric = true;
      for (char32_t d : name) numeric = numeric && is_digit32(d);
      if (numeric) {
        if (name.size() > 9) bad_template(tmpl, "unbekannte Gruppe");
        add_group(std::stoi(to_u8(name)));
      } else {
        const int g = regex.group_index(to_u8(name));
        if (g < 0) bad_template(tmpl, "unbekannte Gruppe " + to_u8(name));
        add_group(g);
      }
      i = close;
      continue;
    }
    if (n == U'0') {
      // Octal escape: \0 with up to two more octal digits.
      int value = 0;
      std::size_t k = 0;
      while (k < 2 && i + 1 < tmpl.size() && is_octal(tmpl[i + 1])) {
        value = value * 8 + static_cast<int>(tmpl[++i] - U'0');
        ++k;
      }
      literal.push_back(static_cast<char32_t>(value));
      continue;
    }
    if (is_digit32(n)) {
      // Three octal digits are a character; otherwise one or two digits name a group.
      if (i + 2 < tmpl.size() && is_octal(n) && is_octal(tmpl[i + 1]) && is_octal(tmpl[i + 2])) {
        const int value = static_cast<int>((n - U'0') * 64 + (tmpl[i + 1] - U'0') * 8 + (tmpl[i + 2] - U'0'));
        if (value > 0377) bad_template(tmpl, "Oktalwert zu groß");
        literal.push_back(static_cast<char32_t>(value));
        i += 2;
        continue;
      }
      int g = static_cast<int>(n - U'0');
      if (i + 1 < tmpl.size() && is_digit32(tmpl[i + 1])) g = g * 10 + static_cast<int>(tmpl[++i] - U'0');
      add_group(g);
      continue;
    }
    if ((n >= U'a' && n <= U'z') || (n >= U'A' && n <= U'Z'))
      bad_template(tmpl, "unbekanntes Escape \\" + to_u8(n));
    // Any other escaped character keeps its backslash, as in Python.
    literal.push_back(U'\\');
    literal.push_back(n);
  }
  flush();
  return parts;
}

}  // namespace

std::u32string Regex::sub(std::u32string_view text, std::u32string_view replacement_template,
                          std::size_t count) const {
  const std::vector<TemplatePart> parts = parse_template(*this, replacement_template);
  std::u32string out;
  out.reserve(text.size());
  std::size_t last = 0, done = 0;
  walk(impl_->code, impl_->captures, text, 0, [&](const std::vector<std::size_t>& ov) {
    const std::size_t s = ov[0];
    if (s >= last) out.append(text.substr(last, s - last));
    for (const auto& part : parts) {
      if (part.group < 0) {
        out += part.literal;
      } else {
        const std::size_t gs = ov[2 * static_cast<std::size_t>(part.group)];
        if (gs != Match::npos) out.append(text.substr(gs, ov[2 * static_cast<std::size_t>(part.group) + 1] - gs));
      }
    }
    last = std::max(last, ov[1]);
    ++done;
    return count == 0 || done < count;
  });
  if (last < text.size()) out.append(text.substr(last));
  return out;
}

std::vector<std::u32string> Regex::split(std::u32string_view text, std::size_t maxsplit) const {
  std::vector<std::u32string> parts;
  std::size_t last = 0, done = 0;
  walk(impl_->code, impl_->captures, text, 0, [&](const std::vector<std::size_t>& ov) {
    if (maxsplit != 0 && done >= maxsplit) return false;
    const std::size_t s = ov[0], e = ov[1];
    parts.emplace_back(text.substr(last, s >= last ? s - last : 0));
    for (int g = 1; g <= impl_->captures; ++g) {
      const std::size_t gs = ov[2 * static_cast<std::size_t>(g)];
      const std::size_t ge = ov[2 * static_cast<std::size_t>(g) + 1];
      parts.emplace_back(gs == Match::npos ? std::u32string() : std::u32string(text.substr(gs, ge - gs)));
    }
    last = std::max(last, e);
    ++done;
    return maxsplit == 0 || done < maxsplit;
  });
  parts.emplace_back(text.substr(std::min(last, text.size())));
  return parts;
}

bool Regex::contains(std::string_view utf8) const { return search(to_u32(utf8)).has_value(); }

std::string Regex::sub_u8(std::string_view utf8, std::string_view replacement_template, std::size_t count) const {
  return to_u8(sub(to_u32(utf8), to_u32(replacement_template), count));
}

std::vector<std::string> Regex::find_all_u8(std::string_view utf8, int group) const {
  const std::u32string text = to_u32(utf8);
  std::vector<std::string> out;
  for_each(text, [&](const Match& m) {
    out.push_back(m.group(group));
    return true;
  });
  return out;
}

std::optional<std::string> Regex::search_u8(std::string_view utf8, int group) const {
  const std::u32string text = to_u32(utf8);
  const auto m = search(text);
  if (!m) return std::nullopt;
  return m->group(group);
}

std::string regex_escape(std::string_view literal) {
  // Python 3.7+: only characters with a meaning in patterns are escaped.
  static constexpr std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(literal.size() * 2);
  for (char ch : literal) {
    if (special.find(ch) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(ch);
  }
  return out;
}

}  // namespace quorvia::text
