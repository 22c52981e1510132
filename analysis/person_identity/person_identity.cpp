// Person names and identity review cases. The portal spells one person in many ways
// (titles, umlauts, surname first or last) and sometimes gives one person several
// numbers; everything that compares or sorts person names goes through this unit, and
// the review cases carry stable keys so stored decisions find their case again.
#include "analysis/person_identity/person_identity.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "portal/common/icu_library.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

namespace {

// Reduces person names to plain a-z words and builds sort keys, similarities and review cases on
// them. name_words is the common base: normalised name, surname and similarity all start from its
// list, so a change there shifts sorting, grouping and scores together. build_identity_candidates
// runs through the people three times, for name variants, office changes and surname groups, and
// then compares the pairs within each group. The hashed keys depend on a fixed order of their
// parts, which is why names, person keys and memberships are sorted before hashing.
std::vector<std::string> name_words(std::string_view name) {
  // Folding comes first and turns "ß" into "ss"; the decomposition then splits "ü" into "u" and a
  // mark, which the loop drops. "Groß" becomes "gross".
  const std::u32string decomposed = text::to_u32(text::nfkd(text::casefold(name)));
  std::vector<std::string> words;
  std::string word;
  // Ends the current word. Titles are compared as whole words, so "Dr." is dropped and "Drews"
  // stays; the buffer is cleared in both cases.
  auto flush = [&] {
    if (!word.empty() &&
        std::find(std::begin(TITLE_WORDS), std::end(TITLE_WORDS), std::string_view(word)) == std::end(TITLE_WORDS)) {
      words.push_back(word);
    }
    word.clear();
  };
  for (char32_t c : decomposed) {
    // Combining marks vanish without splitting the word ("u" + diaeresis stays "u").
    if (text::icu().combining_class(static_cast<UChar32>(c)) != 0) continue;
    // Any other character ends the word, be it a blank, dot, hyphen or digit: "Dipl.-Ing. Hans"
    // yields three words, of which the two titles are dropped.
    if (c >= U'a' && c <= U'z') {
      word.push_back(static_cast<char>(c));
    } else {
      flush();
    }
  }
  // The last word has no separator after it and would be lost without this call.
  flush();
  return words;
}

std::string cf(std::string_view value) { return text::casefold(value); }

// Orders texts by their case-folded form; ties by the text itself so the order is fixed.
bool folded_less(const std::string& a, const std::string& b) {
  const std::string fa = cf(a);
  const std::string fb = cf(b);
  if (fa != fb) return fa < fb;
  return a < b;
}

void report(const Progress& progress, std::int64_t current, std::int64_t total, const std::string& message) {
  // Progress is optional, and calling an empty std::function would throw.
  if (progress) progress(current, total, message);
}

// Gives for example "2020-01-01 bis ?: Rat · Vorsitz": a missing date becomes "?", and empty parts
// leave no stray separator.
std::string membership_description(const PersonMembership& m) {
  std::string text = (m.date_from.empty() ? "?" : m.date_from) + " bis " + (m.date_to.empty() ? "?" : m.date_to) + ": ";
  std::vector<std::string> parts;
  for (const auto* part : {&m.mandant, &m.committee, &m.role}) {
    if (!part->empty()) parts.push_back(*part);
  }
  return text + text::join(parts, " · ");
}

// Expects the two entries in the order of office_memberships. Entries that differ in nothing but
// case, dates or period are no transition. A new role in the same mandant or committee counts even
// when dates are missing or overlap.
bool is_transition(const PersonMembership& earlier, const PersonMembership& later) {
  const std::string em = cf(earlier.mandant), lm = cf(later.mandant);
  const std::string ec = cf(earlier.committee), lc = cf(later.committee);
  const std::string er = cf(earlier.role), lr = cf(later.role);
  if (em == lm && ec == lc && er == lr) return false;
  const bool role_change = em == lm && ec == lc && (!earlier.mandant.empty() || !earlier.committee.empty()) && er != lr;
  // ISO dates order correctly as text. An end of "2020-06-30" before a start of "2020-07-01"
  // counts, and so does the same day for both.
  const bool consecutive = !earlier.date_to.empty() && !later.date_from.empty() && earlier.date_to <= later.date_from;
  return role_change || consecutive;
}

// Keeps entries that name at least one of mandant, committee or role, removes exact repeats and
// sorts by start date. transition_key depends on this order.
std::vector<PersonMembership> office_memberships(const std::vector<PersonMembership>& memberships) {
  std::vector<PersonMembership> list;
  for (const auto& m : memberships) {
    if (m.mandant.empty() && m.committee.empty() && m.role.empty()) continue;
    if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(m);
  }
  auto sort_key = [](const PersonMembership& m) {
    // An unknown start date sorts behind real ones. The unfolded texts at the end settle ties, so
    // the order does not depend on the input order.
    return std::make_tuple(m.date_from.empty() ? std::string("9999-99-99") : m.date_from, m.date_to, cf(m.mandant),
                           cf(m.committee), cf(m.role), cf(m.period), m.mandant, m.committee, m.role, m.period,
                           m.date_from);
  };
  std::stable_sort(list.begin(), list.end(),
                   [&](const PersonMembership& a, const PersonMembership& b) { return sort_key(a) < sort_key(b); });
  return list;
}

// Contexts must match exactly, including case. The set removes repeats, and folding affects
// nothing but the final order.
std::vector<std::string> shared_contexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::set<std::string> right(b.begin(), b.end());
  std::set<std::string> both;
  for (const auto& context : a) {
    if (right.count(context)) both.insert(context);
  }
  std::vector<std::string> list(both.begin(), both.end());
  std::sort(list.begin(), list.end(), folded_less);
  return list;
}

std::string join_first(const std::vector<std::string>& items, std::size_t count, std::string_view sep) {
  std::vector<std::string> head(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size())));
  return text::join(head, sep);
}

}  // namespace

std::string normalized_name(std::string_view name) { return text::join(name_words(name), " "); }

std::pair<std::string, std::string> person_name_sort_key(std::string_view name) {
  const std::string normalized = normalized_name(name);
  // The parts are views into `normalized`, so they are copied into strings before it goes out of
  // scope.
  const auto [surname, given] = person_name_sort_key(name, normalized);
  return {std::string(surname), std::string(given)};
}

// Needs both forms, since the comma survives in the raw name alone. "Müller, Hans Peter" and "Hans
// Peter Müller" both give ("muller", "hans peter"). The views point into `normalized`, which the
// caller must keep alive.
std::pair<std::string_view, std::string_view> person_name_sort_key(std::string_view name, std::string_view normalized) {
  // The normalised words hold only the letters a-z: a blank always separates two of them.
  // The surname is the first word when the name has a comma, else the last.
  if (name.find(',') != std::string_view::npos) {
    const std::size_t blank = normalized.find(' ');
    if (blank == std::string_view::npos) return {normalized, {}};
    return {normalized.substr(0, blank), normalized.substr(blank + 1)};
  }
  const std::size_t blank = normalized.rfind(' ');
  if (blank == std::string_view::npos) return {normalized, {}};
  return {normalized.substr(blank + 1), normalized.substr(0, blank)};
}

// Compares surnames first and given names on a tie. The function is noexcept, so an exception such
// as a failed allocation has to be caught here or it would end the program.
int compare_person_names(std::string_view left, std::string_view right) noexcept {
  try {
    const auto a = person_name_sort_key(left);
    const auto b = person_name_sort_key(right);
    return a < b ? -1 : (b < a ? 1 : 0);
  } catch (...) {
    // A collation must answer; raw byte order keeps the sort consistent.
    const int c = left.compare(right);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
}

// Takes the last word whether or not the name has a comma; a name made of titles alone gives an
// empty text.
std::string name_surname(std::string_view name) {
  const auto words = name_words(name);
  return words.empty() ? std::string() : words.back();
}

// Example: "abcd" and "bcde" share the block "bcd", and nothing is left on both sides of it, so
// the ratio is 2 * 3 / 8 = 0.75.
double sequence_ratio(std::u32string_view a, std::u32string_view b) {
  const std::size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  // Matching blocks: the longest common block (earliest in a, then in b), then the same
  // recursively to its left and right.
  std::size_t matched = 0;
  // Half-open ranges of a and b still to be searched. The stack replaces recursion, and its order
  // does not matter because the block lengths are just summed.
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue{{0, a.size(), 0, b.size()}};
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  while (!queue.empty()) {
    const auto [alo, ahi, blo, bhi] = queue.back();
    queue.pop_back();
    std::size_t best_i = alo, best_j = blo, best_size = 0;
    // The previous range left its lengths in this row; they would otherwise extend blocks across
    // the range border.
    std::fill(previous.begin(), previous.end(), 0);
    for (std::size_t i = alo; i < ahi; ++i) {
      current[blo] = 0;  // no block reaches left of blo
      for (std::size_t j = blo; j < bhi; ++j) {
        // current[j + 1]: length of the common block ending at a[i], b[j].
        const std::size_t k = a[i] == b[j] ? previous[j] + 1 : 0;
        current[j + 1] = k;
        // The strict comparison keeps the first of several equally long blocks, which gives the
        // earliest in a and then in b.
        if (k > best_size) {
          best_i = i + 1 - k;
          best_j = j + 1 - k;
          best_size = k;
        }
      }
      std::swap(previous, current);
    }
    if (best_size == 0) continue;
    matched += best_size;
    // A remainder is worth searching only when both texts have characters left on that side.
    if (alo < best_i && blo < best_j) queue.emplace_back(alo, best_i, blo, best_j);
    if (best_i + best_size < ahi && best_j + best_size < bhi) {
      queue.emplace_back(best_i + best_size, ahi, best_j + best_size, bhi);
    }
  }
  return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

// Exact word lists give 100 and reordered ones 97, as for "Hans Müller" and "Müller, Hans".
// Anything else is scored by its characters. A name without usable words gives 0, even against
// another such name.
int name_similarity(std::string_view left, std::string_view right) {
  const auto words_a = name_words(left);
  const auto words_b = name_words(right);
  if (words_a.empty() || words_b.empty()) return 0;
  if (words_a == words_b) return 100;
  auto sorted_a = words_a, sorted_b = words_b;
  std::sort(sorted_a.begin(), sorted_a.end());
  std::sort(sorted_b.begin(), sorted_b.end());
  if (sorted_a == sorted_b) return 97;
  const double ratio = sequence_ratio(text::to_u32(text::join(words_a, " ")), text::to_u32(text::join(words_b, " ")));
  // With the default rounding mode a ratio of 0.625 gives 62.5 and thus 62.
  return static_cast<int>(std::nearbyint(ratio * 100.0));  // default rounding: half to even
}

// Sorting the two keys first makes the hash independent of the order in which the pair is passed.
std::string pair_key(std::string_view person_key_a, std::string_view person_key_b) {
  std::string first(person_key_a), second(person_key_b);
  if (second < first) std::swap(first, second);
  return text::sha256_hex("person-pair|" + first + "|" + second);
}

// Names are folded and sorted, so neither case nor argument order changes the key.
std::string alias_key(std::string_view person_key, std::string_view name_a, std::string_view name_b) {
  std::string first = cf(name_a), second = cf(name_b);
  if (second < first) std::swap(first, second);
  return text::sha256_hex("alias|" + std::string(person_key) + "|" + first + "|" + second);
}

// Keeps the order given, so callers must pass a sorted list. The period is not part of the key,
// but a changed date, office or role yields a new one.
std::string transition_key(std::string_view person_key, const std::vector<PersonMembership>& memberships) {
  std::vector<std::string> parts;
  for (const auto& m : memberships) {
    parts.push_back(cf(m.date_from) + ":" + cf(m.date_to) + ":" + cf(m.mandant) + ":" + cf(m.committee) + ":" +
                    cf(m.role));
  }
  return text::sha256_hex("office-transition|" + std::string(person_key) + "|" + text::join(parts, "|"));
}

std::vector<IdentityCandidate> build_identity_candidates(const PersonList& people, const Progress& progress) {
  std::vector<std::string> surnames;
  surnames.reserve(people.size());
  std::map<std::string, std::int64_t> per_surname;
  for (const auto& [key, person] : people) {
    // One entry per person, empty ones included, so that surnames[i] belongs to people[i] in the
    // grouping below.
    surnames.push_back(name_surname(person.canonical_name));
    if (!surnames.back().empty()) ++per_surname[surnames.back()];
  }
  std::int64_t pairs = 0;
  // Three people with one surname make 3 * 2 / 2 = 3 pairs.
  for (const auto& [surname, n] : per_surname) pairs += n * (n - 1) / 2;
  // Each person is stepped once in three loops and each pair once. Four people, two of them
  // sharing a surname, give 3 * 4 + 1 = 13. The minimum of 1 keeps the total above zero for an
  // empty list.
  const std::int64_t total = std::max<std::int64_t>(1, 3 * static_cast<std::int64_t>(people.size()) + pairs);
  report(progress, 0, total, "Namensvarianten werden vorbereitet.");
  std::int64_t counter = 0;
  auto step = [&](std::int64_t every, const char* message) {
    ++counter;
    if (counter % every == 0) report(progress, counter, total, message);
  };

  std::vector<IdentityCandidate> variants;
  for (const auto& [key, person] : people) {
    // An empty name is no spelling of the person and would only produce an empty variant.
    std::set<std::string> distinct;
    for (const auto& name : person.names) {
      if (!text::strip(name).empty()) distinct.insert(name);
    }
    std::vector<std::string> names(distinct.begin(), distinct.end());
    std::sort(names.begin(), names.end(), folded_less);
    // Without a canonical name the first spelling in folded order stands in.
    const std::string canonical =
        !person.canonical_name.empty() ? person.canonical_name : (names.empty() ? std::string() : names.front());
    const std::string canonical_folded = cf(canonical);
    for (const auto& name : names) {
      // Skips the canonical name itself and spellings that differ from it in case alone.
      if (cf(name) == canonical_folded) continue;
      variants.push_back(IdentityCandidate{alias_key(key, canonical, name), std::string(ISSUE_NAME_VARIANT), key,
                                           canonical, key, name, name_similarity(canonical, name), std::nullopt,
                                           "Mehrere Namen gehören bereits zur selben SessionNet-Person."});
    }
    step(50, "Namensvarianten werden verglichen.");
  }

  std::vector<IdentityCandidate> transitions;
  for (const auto& [key, person] : people) {
    const auto memberships = office_memberships(person.memberships);
    std::vector<bool> involved(memberships.size(), false);
    for (std::size_t i = 0; i < memberships.size(); ++i) {
      for (std::size_t j = i + 1; j < memberships.size(); ++j) {
        // The list is sorted, so i is the earlier entry. Both sides are marked, and an entry
        // taking part in several transitions still appears once.
        if (is_transition(memberships[i], memberships[j])) involved[i] = involved[j] = true;
      }
    }
    std::vector<PersonMembership> case_memberships;
    for (std::size_t i = 0; i < memberships.size(); ++i) {
      if (involved[i]) case_memberships.push_back(memberships[i]);
    }
    if (!case_memberships.empty()) {
      std::vector<std::string> descriptions;
      for (const auto& m : case_memberships) descriptions.push_back(membership_description(m));
      // One case per person covers all marked memberships. The text shows at most four of them,
      // while the key includes them all.
      transitions.push_back(IdentityCandidate{
          transition_key(key, case_memberships), std::string(ISSUE_OFFICE_CHANGE), key, person.canonical_name, key,
          person.canonical_name, 100, join_first(descriptions, 4, "; "),
          "Mehrere datierte Mandats- oder Funktionszuordnungen wurden derselben SessionNet-Person zugeordnet. "
          "Bitte den zeitlichen Übergang prüfen."});
    }
    step(50, "Mögliche Amtswechsel werden vorbereitet.");
  }

  // The map would order surnames alphabetically; this list keeps the order in which they first
  // appear among the people.
  std::vector<std::string> group_order;
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t index = 0; index < people.size(); ++index) {
    const std::string& surname = surnames[index];
    if (!surname.empty()) {
      auto& members = groups[surname];
      if (members.empty()) group_order.push_back(surname);
      members.push_back(index);
    }
    step(50, "Nachnamen werden gruppiert.");
  }

  std::vector<IdentityCandidate> duplicates;
  for (const auto& surname : group_order) {
    const auto& members = groups[surname];
    for (std::size_t x = 0; x < members.size(); ++x) {
      for (std::size_t y = x + 1; y < members.size(); ++y) {
        const auto& [key_a, a] = people[members[x]];
        const auto& [key_b, b] = people[members[y]];
        const int similarity = name_similarity(a.canonical_name, b.canonical_name);
        const auto shared = shared_contexts(a.contexts, b.contexts);
        const std::string norm_a = normalized_name(a.canonical_name);
        const std::string norm_b = normalized_name(b.canonical_name);
        const bool same_initial = !norm_a.empty() && !norm_b.empty() && norm_a.front() == norm_b.front();
        // From 90 the names suffice. From 84 to 89 the first normalised words must also start with
        // the same letter and a context must be shared: 86 without a shared context makes no case.
        if (similarity >= 90 || (similarity >= 84 && same_initial && !shared.empty())) {
          std::string reason = norm_a == norm_b ? "Identischer normalisierter Name mit verschiedenen SessionNet-Personennummern."
                               : !shared.empty()
                                   ? "Sehr ähnliche Namen mit gemeinsamer Mandant-/Gremienzuordnung."
                                   : "Sehr ähnliche Namen mit verschiedenen SessionNet-Personennummern.";
          duplicates.push_back(IdentityCandidate{pair_key(key_a, key_b), std::string(ISSUE_DUPLICATE), key_a,
                                                 a.canonical_name, key_b, b.canonical_name, similarity,
                                                 join_first(shared, 3, "; "), std::move(reason)});
        }
        // Counts pairs that produced no case too, as the total was computed from all pairs.
        step(25, "Mögliche Dubletten werden verglichen.");
      }
    }
  }

  report(progress, total, total, "Namensprüffälle sind berechnet.");
  std::vector<IdentityCandidate> candidates;
  candidates.reserve(variants.size() + transitions.size() + duplicates.size());
  // The order of kinds is fixed: variants, office changes, duplicates. The entries are moved, so
  // the three lists are spent afterwards.
  for (auto* list : {&variants, &transitions, &duplicates}) {
    candidates.insert(candidates.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
  }
  return candidates;
}

}  // namespace quorvia::analysis
