// Renders the stored plain texts of a session's minutes and agenda items into HTML
// fragments and places the vote and finding anchors. Every data text is escaped here;
// positions count characters (UTF-32), as the shared vote numbering does.
#include "tools/session_protocol.h"

#include <algorithm>
#include <map>
#include <set>

#include "analysis/quorvia_votes/quorvia_votes.h"
#include "pages/report_kit.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::tools {
namespace {

using text::Regex;
constexpr unsigned CI = Regex::IGNORECASE;

std::string esc(std::string_view v) { return pages::html_escape(v); }

// The patterns below require a colon after the label, and that settles which alternative matches:
// "Beschlussvorschlag: x" cannot stop at "Beschluss", because no colon follows there.
const std::string MARKER_LABELS =
    "Vorlage|hier|Sachdarstellung\\s+mit\\s+Begründung|Sachdarstellung|Begründung|Sachverhalt|Beratung|"
    "Beschlussvorschlag|Beschluss|Abstimmungsergebnis|Beratungsfolge|Amt\\s*/\\s*Abteilung|"
    "Bezeichnung\\s+der\\s+Vorlage|Genehmigungsvermerk|Sachbearbeitung\\s+durch|Finanzielle\\s+Auswirkungen|"
    "Anlagen|Anlage";

// Like the other pattern functions here, this compiles its expression on first use and keeps it
// for later calls. Group 1 is the label, group 2 the rest of the text, line breaks included.
const Regex& marker_re() {
  static const Regex re("^(" + MARKER_LABELS + ")\\s*:\\s*(.*)$", CI | Regex::DOTALL);
  return re;
}
// Only the blanks in front of a label are matched; the label sits in a lookahead and survives the
// replacement. The lookbehind stops a break inside "Sachdarstellung mit Begründung:". It is
// spelled with single blanks, so the text must have its whitespace collapsed first.
const Regex& readable_label_break_re() {
  static const Regex re(
      "\\s+(?=(?:Beschluss|Vorlage|Sachdarstellung\\s+mit\\s+Begründung|Sachdarstellung|"
      "(?<!Sachdarstellung mit )Begründung|Sachverhalt|Beratung|Abstimmungsergebnis)\\s*:)",
      CI);
  return re;
}
const Regex& readable_label_start_re() {
  static const Regex re(
      "^(Beschluss|Vorlage|Sachdarstellung\\s+mit\\s+Begründung|Sachdarstellung|Begründung|Sachverhalt|Beratung|"
      "Abstimmungsergebnis)\\s*:\\s*(.*)$",
      CI | Regex::DOTALL);
  return re;
}
// The same technique as readable_label_break_re with more labels. It too depends on collapsed
// whitespace, which clean_detail_text provides for the flattened texts.
const Regex& flattened_break_re() {
  static const Regex re(
      "\\s+(?=(?:Beschlussvorschlag|Beschluss|Vorlage|Sachdarstellung\\s+mit\\s+Begründung|Sachdarstellung|"
      "(?<!Sachdarstellung mit )Begründung|Sachverhalt|Beratung|Abstimmungsergebnis|Finanzielle\\s+Auswirkungen|"
      "Anlagen|Anlage)\\s*:)",
      CI);
  return re;
}
// Splits after a sentence mark only before a capital or a digit. "Nr. 5" is split as well, but
// readable_text_html joins the pieces again with a blank, so this shows only where a paragraph
// happens to reach its limit.
const Regex& sentence_split_re() {
  static const Regex re("(?<=[.!?])\\s+(?=[A-ZÄÖÜ0-9])");
  return re;
}
// Accepts the bullet U+2022, the middle dot U+00B7 and the private-use character U+F0B7 at the
// start of a line; the blank after the sign is optional.
const Regex& bullet_line_re() {
  static const Regex re("^[\\x{F0B7}\\x{2022}\\x{00B7}]\\s*(.*)$", Regex::DOTALL);
  return re;
}
// Whitespace is required in front of the sign, so a middle dot inside a word does not start a list
// item.
const Regex& flattened_bullet_re() {
  static const Regex re("\\s+([\\x{F0B7}\\x{2022}\\x{00B7}])\\s*");
  return re;
}
// Takes "3. Text" and "3) Text". The whitespace after the mark is required, which keeps a line
// starting with "3.5" out of the lists.
const Regex& numbered_line_re() {
  static const Regex re("^(\\d+)[.)]\\s+(.*)$", Regex::DOTALL);
  return re;
}
// A line holding nothing but one or two digits counts as a page number; "120" on a line of its own
// stays text.
const Regex& page_number_re() {
  static const Regex re("^\\d{1,2}$");
  return re;
}

std::u32string u32(std::string_view s) { return text::to_u32(s); }
std::string u8(std::u32string_view s) { return text::to_u8(s); }

std::string label_class(std::string_view label) {
  // The label is compared case-folded and with single blanks, so the entries in this function must
  // be written in lower case. A label found in none of them, such as "Beratung", is a heading.
  const std::string key = text::casefold(text::normalize_space(label));
  static const std::vector<std::string> meta = {"amt / abteilung", "sachbearbeitung durch", "bezeichnung der vorlage",
                                                "hier", "vorlage", "beratungsfolge", "genehmigungsvermerk"};
  if (std::find(meta.begin(), meta.end(), key) != meta.end()) return "meta";
  if (key == "abstimmungsergebnis") return "vote";
  if (key == "beschluss" || key == "beschlussvorschlag") return "decision";
  return "heading";
}

bool starts_with_marker(std::string_view line) { return marker_re().match(u32(line)).has_value(); }

std::string render_paragraph(std::string_view value) {
  const std::string text_value = normalize_space(value);
  if (text_value.empty()) return {};
  const std::u32string t = u32(text_value);
  // A label is recognised only at the very start of the paragraph. render_protocol_content
  // therefore begins a new paragraph at each line that opens with one.
  const auto m = marker_re().match(t);
  if (!m) return "<p>" + esc(text_value) + "</p>";
  const std::string label = m->group(1);
  const std::string body = text::strip(m->group(2));
  const std::string cls = label_class(label);
  if (cls == "meta" || cls == "vote") {
    return "<p class=\"protocol-" + cls + "\"><strong>" + esc(label) + ":</strong> " + esc(body) + "</p>";
  }
  // Decision and heading labels get a heading of their own with the body below it. "Beschluss:"
  // without further text yields the heading alone, with no empty paragraph.
  std::string out = "<h5>" + esc(label) + ":</h5>";
  if (!body.empty()) out += cls == "decision" ? "<p class=\"protocol-decision\">" + esc(body) + "</p>" : "<p>" + esc(body) + "</p>";
  return out;
}

const char* MUTED_DETAIL = "<p class=\"muted\">Kein Detailtext im lokalen Bestand.</p>";

std::string format_iso_date(std::string_view iso) {
  static const Regex re("^(\\d{4})-(\\d{2})-(\\d{2})$");
  const std::u32string t = u32(text::strip(iso));
  if (auto m = re.match(t)) {
    const int y = std::stoi(m->group(1)), mo = std::stoi(m->group(2)), d = std::stoi(m->group(3));
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The day is checked against the calendar, leap years included: "2024-02-29" becomes
    // "29.02.2024", while "2023-02-29" is no date and is returned unchanged.
    if (mo >= 1 && mo <= 12 && d >= 1 && d <= days[mo - 1] + (mo == 2 && leap ? 1 : 0)) {
      return m->group(3) + "." + m->group(2) + "." + m->group(1);
    }
  }
  return std::string(iso);
}

// Where `needle` first / last stands in `hay`, by characters.
std::size_t find_u32(std::u32string_view hay, std::u32string_view needle) { return hay.find(needle); }

// Inserts text pieces at raw character positions, highest first, so earlier positions hold.
std::string insert_at(std::string_view stored, std::multimap<std::size_t, std::u32string> inserts) {
  std::u32string t = u32(stored);
  // Pieces for the same position end up in the order they were added: the multimap keeps that
  // order, and walking it backwards puts the later piece in first and the earlier one in front of
  // it.
  for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) {
    // A position beyond the end is moved to the end, where u32string::insert would otherwise
    // throw.
    t.insert(std::min(it->first, t.size()), it->second);
  }
  return u8(t);
}

// Anchors travel through the rendering as plain letters and digits, which escaping and whitespace
// folding leave alone, and restore_vote_anchors swaps them for spans. Vote 3 of document 12 reads
// "ZZVOTEANCHOR12X3ZZ"; the X separates the id from the number.
std::string vote_token(std::string_view document_id, std::size_t n) {
  return "ZZVOTEANCHOR" + std::string(document_id) + "X" + std::to_string(n) + "ZZ";
}

// The allowed characters are those restore_problem_anchors looks for. A target outside them would
// leave its token standing as visible text, so the two patterns must change together.
bool valid_target(std::string_view target) {
  static const Regex re("problem-[A-Za-z0-9_-]+");
  return re.fullmatch(u32(target)).has_value();
}

// Problem tokens per raw position, in the given problem order.
std::map<std::size_t, std::vector<std::string>> problem_positions(std::string_view text_value,
                                                                  const std::vector<PageProblem>& problems) {
  std::map<std::size_t, std::vector<std::string>> by_position;
  for (const PageProblem& problem : problems) {
    const std::string target = problem_target_id(problem);
    // A problem skipped here gets no anchor in the text, but render_problem_fundstellen can still
    // show it as an excerpt.
    if (!valid_target(target)) continue;
    if (auto pos = problem_raw_position(text_value, problem.match_text)) by_position[*pos].push_back(target);
  }
  return by_position;
}

std::u32string problem_insert(const std::vector<std::string>& targets) {
  std::string joined;
  // The blank after each token keeps it apart from the next one and from the first word of the
  // passage it marks.
  for (const auto& target : targets) joined += "ZZPROBLEMANCHOR" + target + "ZZ ";
  return u32(joined);
}

}  // namespace

std::string normalize_space(std::string_view value) { return text::normalize_space(value); }

// Works on collapsed text, so the result is a single line. render_agenda_text passes it on as
// flattened for that reason.
std::string clean_detail_text(std::string_view raw, const SessionTexts& session) {
  std::string value = normalize_space(raw);
  if (value.empty()) return value;
  // Everything from this phrase onwards is cut off before the start of the text is looked for.
  if (auto cut = value.find("Software: Sitzungsdienst Session"); cut != std::string::npos) {
    value = text::strip(value.substr(0, cut));
  }
  const std::string date = session.session_date.empty() ? std::string() : format_iso_date(session.session_date);
  const std::string marker = text::strip("Sitzung: " + date + " " + session.committee);
  // The text proper starts after the first "Sitzung: <date> <committee>". Failing that, it starts
  // after the last "Rechercheauswahl"; with neither present the whole value is kept.
  if (auto at = value.find(marker); at != std::string::npos) {
    value = text::strip(value.substr(at + marker.size()));
  } else if (auto last = value.rfind("Rechercheauswahl"); last != std::string::npos) {
    value = text::strip(value.substr(last + std::string_view("Rechercheauswahl").size()));
  }
  return value;
}

std::string readable_text_html(std::string_view raw, std::size_t limit) {
  const std::string collapsed = normalize_space(raw);
  if (collapsed.empty()) return MUTED_DETAIL;
  // Each label found in the collapsed text opens a block of its own, and the sentences are then
  // packed into paragraphs block by block.
  const std::u32string broken = readable_label_break_re().sub(u32(collapsed), U"\n");
  std::vector<std::string> paragraphs;
  for (const std::string& block_u8 : text::split(u8(broken), "\n")) {
    const std::u32string block = u32(block_u8);
    std::vector<std::u32string> parts;
    std::u32string part;
    for (const std::u32string& sentence : sentence_split_re().split(block)) {
      // The added 1 is the joining blank. With a limit of 560, a part of 400 characters still
      // takes a sentence of 159 (560 in all), but one of 160 opens a new paragraph. A single
      // sentence above the limit is never cut.
      if (!part.empty() && part.size() + sentence.size() + 1 > limit) {
        parts.push_back(part);
        part = sentence;
      } else {
        part = part.empty() ? sentence : part + U" " + sentence;
      }
    }
    if (!part.empty()) parts.push_back(part);
    for (const std::u32string& p : parts) {
      // When a block was divided, its label stands in the first part, and the parts after it
      // become plain paragraphs.
      if (auto m = readable_label_start_re().match(p)) {
        paragraphs.push_back("<p><strong>" + esc(m->group(1)) + ":</strong> " + esc(m->group(2)) + "</p>");
      } else {
        paragraphs.push_back("<p>" + esc(u8(p)) + "</p>");
      }
    }
  }
  return text::join(paragraphs, "\n");
}

std::vector<std::string> protocol_source_lines(std::string_view raw) {
  std::vector<std::string> lines;
  for (const std::string& line : text::split(text::replace_all(raw, "\r", ""), "\n")) {
    std::string clean = normalize_space(line);
    // The line is removed entirely instead of being left blank, because a blank line would end the
    // paragraph or list that runs across the page break.
    if (page_number_re().match(u32(clean))) continue;
    // Blank lines inside the text are kept, since render_protocol_content reads them as the end of
    // a block; only those at both ends are trimmed below.
    lines.push_back(std::move(clean));
  }
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Collects lines into one open block at a time: a paragraph, a bullet list or a numbered list.
// Each branch closes the other kinds before adding to its own, so the fragments come out in source
// order.
std::string render_protocol_content(const std::vector<std::string>& lines) {
  std::vector<std::string> fragments;
  std::vector<std::string> paragraph;
  std::vector<std::vector<std::string>> bullets;
  std::vector<std::pair<std::string, std::vector<std::string>>> numbered;
  auto close_paragraph = [&] {
    if (paragraph.empty()) return;
    std::string html = render_paragraph(text::join(paragraph, " "));
    if (!html.empty()) fragments.push_back(std::move(html));
    paragraph.clear();
  };
  auto close_bullets = [&] {
    if (bullets.empty()) return;
    std::string html = "<ul>";
    for (const auto& item : bullets) html += "<li>" + esc(normalize_space(text::join(item, " "))) + "</li>";
    fragments.push_back(html + "</ul>");
    bullets.clear();
  };
  auto close_numbered = [&] {
    if (numbered.empty()) return;
    std::string html = "<ol>";
    for (const auto& [number, item] : numbered) {
      // The number from the source is written as the item's value, so a list that begins at 3 or
      // skips a number is shown that way.
      html += "<li value=\"" + esc(number) + "\">" + esc(normalize_space(text::join(item, " "))) + "</li>";
    }
    fragments.push_back(html + "</ol>");
    numbered.clear();
  };
  std::vector<std::string> walk = lines;
  // One blank line added at the end makes the loop close whatever block is still open.
  walk.emplace_back();
  for (const std::string& line : walk) {
    if (line.empty()) {
      close_paragraph();
      close_bullets();
      close_numbered();
      continue;
    }
    const std::u32string l = u32(line);
    if (auto m = bullet_line_re().match(l)) {
      close_paragraph();
      close_numbered();
      bullets.push_back({m->group(1)});
      continue;
    }
    if (auto m = numbered_line_re().match(l)) {
      close_paragraph();
      close_bullets();
      numbered.push_back({m->group(1), {m->group(2)}});
      continue;
    }
    const bool marker = starts_with_marker(line);
    if (!bullets.empty() || !numbered.empty()) {
      // While a list is open, a line that opens with a label ends it and starts a paragraph. Any
      // other line is taken as the wrapped continuation of the last item.
      if (marker) {
        close_bullets();
        close_numbered();
        paragraph.push_back(line);
      } else if (!bullets.empty()) {
        bullets.back().push_back(line);
      } else {
        numbered.back().second.push_back(line);
      }
      continue;
    }
    // Without this the label would land in the middle of the running paragraph, where
    // render_paragraph does not recognise it.
    if (marker && !paragraph.empty()) close_paragraph();
    paragraph.push_back(line);
  }
  return text::join(fragments, "\n");
}

std::string logical_document_html(std::string_view raw, bool flattened) {
  if (text::strip(raw).empty()) return MUTED_DETAIL;
  std::string value(raw);
  if (flattened) {
    // Gives a one-line text its lines back: each bullet starts a new line and keeps its sign, so
    // that bullet_line_re finds it later.
    std::u32string t = flattened_bullet_re().sub(u32(value), U"\n\\1 ");
    // The double line break leaves a blank line before the label, which closes an open paragraph
    // or list.
    t = flattened_break_re().sub(t, U"\n\n");
    value = u8(t);
  }
  return render_protocol_content(protocol_source_lines(value));
}

std::string protocol_heading_key(std::string_view value) {
  // Rejoins a single letter split off from its word: "N euwahl" becomes "Neuwahl". The letter must
  // not follow another letter, and at least three lower-case letters must come after the blank.
  // Both sides of a comparison go through this function, so a wrongly joined pair changes both
  // alike.
  static const Regex gap("(?<![^\\W\\d_])([A-Za-zÄÖÜäöü]) (?=[a-zäöüß]{3,}\\b)");
  std::u32string t = u32(normalize_space(value));
  t = gap.sub(t, U"\\1");
  while (!t.empty() && t.back() == U'-') t.pop_back();
  return text::casefold(u8(t));
}

std::vector<ProtocolAgendaItem> protocol_agenda_items(const std::vector<std::string>& lines) {
  // An agenda entry has whitespace between number and dot ("3 . Haushalt"), while a topic heading
  // in the body has none ("3. Haushalt"). structured_protocol_html uses this difference to find
  // where the agenda ends.
  static const Regex item_re("^(\\d+)\\s+\\.\\s*(.*)$", Regex::DOTALL);
  static const Regex meta_re("^(?:Vorlage|hier)\\s*:", CI);
  std::vector<ProtocolAgendaItem> items;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const std::u32string l = u32(line);
    if (auto m = item_re.match(l)) {
      items.push_back({std::stol(m->group(1)), normalize_space(m->group(2)), {}});
    } else if (items.empty()) {
      // Lines ahead of the first numbered entry belong to no item and are ignored.
      continue;
    } else if (meta_re.match(l)) {
      items.back().meta_lines.push_back(line);
    } else {
      // A line that is neither an entry nor a "Vorlage:" or "hier:" line continues the title:
      // "Neubau der" followed by "Turnhalle" gives "Neubau der Turnhalle".
      items.back().title = normalize_space(items.back().title + " " + line);
    }
  }
  return items;
}

// Cuts the minutes into introduction, agenda and topics. The agenda titles decide which numbered
// lines of the body count as topic headings, so the agenda has to be read first.
std::string structured_protocol_html(std::string_view raw) {
  std::vector<std::string> lines = protocol_source_lines(raw);
  if (lines.empty()) return "<p class=\"muted\">Kein Protokolltext im lokalen Bestand.</p>";
  if (text::casefold(lines.front()) == "niederschrift") lines.erase(lines.begin());
  std::optional<std::size_t> agenda_start;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string key = text::casefold(lines[i]);
    while (!key.empty() && key.back() == ':') key.pop_back();
    if (key == "tagesordnung") {
      agenda_start = i;
      break;
    }
  }
  // Without an agenda there is nothing to check headings against, so the whole text is laid out as
  // plain paragraphs.
  if (!agenda_start) return readable_text_html(raw, 560);

  static const Regex body_re("^1\\.\\s");
  // If no line starts with "1. ", this value stays: the agenda block then runs to the end, the
  // topic loop finds nothing and the plain layout is added below the agenda.
  std::size_t body_start = lines.size();
  for (std::size_t i = *agenda_start + 1; i < lines.size(); ++i) {
    if (body_re.match(u32(lines[i]))) {
      body_start = i;
      break;
    }
  }
  const std::vector<std::string> agenda_block(lines.begin() + static_cast<long>(*agenda_start) + 1,
                                              lines.begin() + static_cast<long>(body_start));
  const std::vector<ProtocolAgendaItem> agenda = protocol_agenda_items(agenda_block);
  std::map<long, std::string> titles;
  // emplace keeps the first title when an agenda number occurs twice.
  for (const auto& item : agenda) titles.emplace(item.number, item.title);

  std::vector<std::string> intro_lines;
  for (std::size_t i = 0; i < *agenda_start; ++i) {
    // The introduction stops at the attendance list, or at the agenda if there is no such list.
    if (text::starts_with(text::casefold(lines[i]), "anwesend sind:")) break;
    if (!lines[i].empty()) intro_lines.push_back(lines[i]);
  }
  const std::string intro = normalize_space(text::join(intro_lines, " "));
  static const Regex duration_re("Dauer\\s+der\\s+Sitzung\\s*:\\s*([^\\n]*)", CI);
  std::string duration;
  // The duration is searched in the whole text, not only in the introduction, so it is found
  // wherever it stands; the value ends with its line.
  const std::u32string whole = u32(text::replace_all(raw, "\r", ""));
  if (auto m = duration_re.search(whole)) duration = normalize_space(m->group(1));

  std::string out;
  if (!intro.empty() || !duration.empty()) {
    out += "<div class=\"protocol-overview\">";
    if (!intro.empty()) out += "<div><span>Sitzung</span><p>" + esc(intro) + "</p></div>";
    if (!duration.empty()) out += "<div><span>Dauer</span><p>" + esc(duration) + "</p></div>";
    out += "</div>\n";
  }
  if (!agenda.empty()) {
    out += "<div class=\"protocol-agenda\"><h4>Tagesordnung</h4><ol>";
    for (const auto& item : agenda) {
      out += "<li value=\"" + std::to_string(item.number) + "\">" + esc(item.title);
      for (const auto& meta : item.meta_lines) out += "<div class=\"protocol-agenda-meta\">" + esc(meta) + "</div>";
      out += "</li>";
    }
    out += "</ol></div>\n";
  }

  struct Topic {
    long number;
    std::string heading;
    std::vector<std::string> content;
  };
  static const Regex heading_re("^(\\d+)\\.\\s+(.+)$", Regex::DOTALL);
  static const Regex letter_re("[A-Za-zÄÖÜäöüß]");
  std::vector<Topic> topics;
  std::vector<long> used;
  for (std::size_t i = body_start; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    bool is_heading = false;
    long number = 0;
    std::string heading;
    const std::u32string l = u32(line);
    if (auto m = heading_re.match(l)) {
      // Only the first nine digits are converted, which keeps std::stol in range however long the
      // run of digits is.
      number = std::stol(m->group(1).substr(0, 9));
      heading = m->group(2);
      auto title = titles.find(number);
      // A heading needs a number that is on the agenda and has not been used. A numbered list
      // inside a topic that starts again at 1 therefore stays content once topic 1 has begun.
      if (title != titles.end() && std::find(used.begin(), used.end(), number) == used.end()) {
        const std::string a = protocol_heading_key(heading), b = protocol_heading_key(title->second);
        // Either text may be the longer one: the body line can be just the first line of a long
        // title, or it can carry more words than the agenda does.
        bool prefix = !a.empty() && !b.empty() && (text::starts_with(a, b) || text::starts_with(b, a));
        long next_expected = -1;
        // The map runs in ascending order, so the first unused number is the lowest one still
        // open.
        for (const auto& [n, unused] : titles) {
          if (std::find(used.begin(), used.end(), n) == used.end()) {
            next_expected = n;
            break;
          }
        }
        // The second way to qualify allows for wording that differs from the agenda. With topic 1
        // used, "2. Bericht der Verwaltung" is accepted because 2 is next and the text has ten or
        // more characters and a letter; "2. Ja" is too short. A later number such as 3 would need
        // matching wording.
        const bool next = number == next_expected && text::char_length(heading) >= 10 && letter_re.contains(heading);
        is_heading = prefix || next;
      }
    }
    if (is_heading) {
      used.push_back(number);
      topics.push_back({number, heading, {}});
    } else if (!topics.empty()) {
      topics.back().content.push_back(line);
    }
  }
  if (topics.empty()) {
    // The introduction and agenda gathered so far are kept, and the complete text follows them.
    return out + "<div class=\"protocol-copy\">" + readable_text_html(raw, 560) + "</div>";
  }
  out += "<div class=\"protocol-top-list\">";
  for (Topic& topic : topics) {
    // The entry always exists, because a line became a topic only if its number was found in
    // `titles`.
    const std::string title = titles[topic.number];
    const std::string folded_title = text::casefold(title);
    // Takes the wrapped rest of a heading out of the content. Lines are absorbed as long as
    // heading plus line is still the beginning of the agenda title, which is printed in full above
    // the topic; otherwise they would appear twice. A blank line ends this.
    while (!topic.content.empty() && !topic.content.front().empty()) {
      const std::string joined = text::casefold(normalize_space(topic.heading + " " + topic.content.front()));
      if (!text::starts_with(folded_title, joined)) break;
      topic.heading += " " + topic.content.front();
      topic.content.erase(topic.content.begin());
    }
    while (!topic.content.empty() && topic.content.front().empty()) topic.content.erase(topic.content.begin());
    const std::string n = std::to_string(topic.number);
    // Each number can open only one topic, so these ids do not repeat within one document.
    out += "<article id=\"protocol-top-" + n + "\" class=\"protocol-top\"><h4><span>TOP " + n + "</span> " + esc(title) +
           "</h4><div class=\"protocol-top-content\">" + render_protocol_content(topic.content) + "</div></article>";
  }
  return out + "</div>";
}

std::pair<std::string, std::string> extract_participants(const SessionTexts& session,
                                                         const std::vector<std::string>& protocol_texts) {
  // The match is lazy and stops at the first "Tagesordnung:" after the names. A text lacking
  // either phrase, or with nothing but blanks between them, is passed over for the next one.
  static const Regex block_re("Anwesend\\s+sind\\s*:(.*?)Tagesordnung\\s*:", CI | Regex::DOTALL);
  for (const std::string& t : protocol_texts) {
    const std::u32string whole = u32(t);
    auto m = block_re.search(whole);
    if (!m) continue;
    std::vector<std::string> lines;
    for (const std::string& line : text::splitlines(m->group(1))) {
      std::string clean = normalize_space(line);
      if (!clean.empty()) lines.push_back(std::move(clean));
    }
    if (!lines.empty()) return {"Aus der Niederschrift übernommen:", text::join(lines, "\n")};
  }
  if (normalize_space(session.raw_text).find("Anwesenheit") != std::string::npos) {
    return {"Teilnehmerdaten nicht getrennt gespeichert.",
            "Die Sitzung verweist auf einen Anwesenheitsbereich, der im aktuellen lokalen Erstabruf nicht als eigene "
            "Liste vorliegt."};
  }
  return {"Keine Teilnehmerdaten im lokalen Bestand.", "Der lokale Datensatz enthält keinen getrennten Teilnehmerblock."};
}

std::string render_participants(const std::vector<AttendanceEntry>& rows, const SessionTexts& session,
                                const std::vector<std::string>& protocol_texts) {
  // Stored attendance rows take precedence; the minutes are searched for names only when there are
  // none.
  if (rows.empty()) {
    const auto [heading, detail] = extract_participants(session, protocol_texts);
    return "<div class=\"participants\"><strong>" + esc(heading) + "</strong><p>" + esc(detail) + "</p></div>";
  }
  // Groups are shown in the order in which they first occur in the rows. The map alone would sort
  // them by name, so the order is kept separately.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const AttendanceEntry*>> groups;
  for (const AttendanceEntry& row : rows) {
    const std::string group = row.group_name.empty() ? "Weitere Anwesende" : row.group_name;
    // This test must run before the next line, because operator[] creates the group.
    if (!groups.contains(group)) order.push_back(group);
    groups[group].push_back(&row);
  }
  std::string out = "<div class=\"participants\">";
  for (const std::string& group : order) {
    out += "<h3>" + esc(group) +
           "</h3><table class=\"attendance-table\"><thead><tr><th>Name</th><th>Art der Mitarbeit</th>"
           "<th>Funktion</th></tr></thead><tbody>";
    for (const AttendanceEntry* row : groups[group]) {
      const std::string href = pages::safe_href(row->person_url);
      const std::string name = href.empty() ? esc(row->person_name)
                                            : "<a href=\"" + esc(href) + "\" target=\"_blank\" rel=\"noopener\">" +
                                                  esc(row->person_name) + "</a>";
      // The membership stands in when no type of collaboration is stored.
      const std::string& kind = row->collaboration_type.empty() ? row->membership : row->collaboration_type;
      out += "<tr><td>" + name + "</td><td>" + esc(kind) + "</td><td>" + esc(row->function) + "</td></tr>";
    }
    out += "</tbody></table>";
  }
  return out + "</div>";
}

std::string mark_vote_occurrences(std::string_view stored, std::string_view document_id) {
  std::multimap<std::size_t, std::u32string> inserts;
  for (const auto& label : analysis::vote_label_positions(stored)) {
    // The token goes right behind the label and carries the ordinal of the shared numbering, so it
    // does not depend on how the text is later divided up.
    inserts.emplace(label.end, u32(" " + vote_token(document_id, label.ordinal)));
  }
  return insert_at(stored, std::move(inserts));
}

std::string restore_vote_anchors(std::string_view html, std::string_view document_id) {
  // The pattern contains the document id and so is built anew on each call. Tokens of other
  // documents are left as they are.
  const Regex re("ZZVOTEANCHOR" + text::regex_escape(document_id) + "X(\\d+)ZZ");
  // A token can show up twice (an agenda title stands in the list and in the topic);
  // only its first place gets the id, so every target stays unique on the page.
  std::set<std::string> seen;
  return text::to_u8(re.sub(u32(html), [&](const text::Match& m) {
    const std::string n = m.group(1);
    if (!seen.insert(n).second) return std::u32string();
    return u32("<span class=\"vote-anchor\" id=\"vote-" + esc(document_id) + "-" + n + "\" data-vote-index=\"" + n +
               "\"></span>");
  }));
}

std::string problem_target_id(const PageProblem& problem) {
  const std::string key = text::strip(problem.contradiction_key);
  // The contradiction key takes precedence over the id, so problems that share a key also share
  // one target.
  return "problem-" + (key.empty() ? text::strip(problem.id) : key);
}

// Searches a copy with collapsed whitespace and in lower case, then maps the hit back. `positions`
// holds, for each character of the copy, its place in the raw text, and must grow in step with
// `compact`.
std::optional<std::size_t> problem_raw_position(std::string_view raw, std::string_view match_text) {
  const std::u32string t = u32(raw);
  std::u32string compact;
  std::vector<std::size_t> positions;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && text::is_space(t[i])) ++i;
    if (i >= t.size()) break;
    // The joining blank is mapped to the start of the next word: "A", two blanks and "b" give the
    // copy "A b" with the positions 0, 3, 3.
    if (!compact.empty()) {
      compact.push_back(U' ');
      positions.push_back(i);
    }
    while (i < t.size() && !text::is_space(t[i])) {
      compact.push_back(t[i]);
      positions.push_back(i);
      ++i;
    }
  }
  const std::u32string needle = text::lower(u32(normalize_space(match_text)));
  if (compact.empty() || needle.empty()) return std::nullopt;
  const std::u32string hay = text::lower(compact);
  // Lower-casing keeps the length for the text this sees; guard anyway.
  auto at = [&](std::size_t p) -> std::optional<std::size_t> {
    if (p == std::u32string::npos || p >= positions.size()) return std::nullopt;
    return positions[p];
  };
  if (auto p = find_u32(hay, needle); p != std::u32string::npos) return at(p);
  std::vector<std::u32string> words;
  for (const auto& w : text::split_whitespace(u8(needle))) words.push_back(u32(w));
  const std::size_t count = words.size();
  // If the full quotation is not found, runs of its words are tried, from 24 words down to 6.
  // Quotations of fewer than six words never enter the loop and yield no position.
  for (std::size_t length = std::min<std::size_t>(24, count); length >= 6 && length <= count; --length) {
    std::vector<std::size_t> starts;
    // Each length is tried at the start, the middle and the end of the quotation: 30 words with a
    // length of 24 give the starts 0, 3 and 6. When the length equals the word count all three are
    // 0, and the duplicates are dropped.
    for (std::size_t s : {std::size_t{0}, (count - length) / 2, count - length}) {
      if (std::find(starts.begin(), starts.end(), s) == starts.end()) starts.push_back(s);
    }
    for (std::size_t s : starts) {
      std::u32string window;
      for (std::size_t k = s; k < s + length; ++k) window += (k > s ? U" " : U"") + words[k];
      // The position is that of the run found, which may lie behind the place where the quotation
      // begins.
      if (auto p = find_u32(hay, window); p != std::u32string::npos) return at(p);
    }
  }
  return std::nullopt;
}

std::string mark_problem_occurrences(std::string_view stored, const std::vector<PageProblem>& problems) {
  std::multimap<std::size_t, std::u32string> inserts;
  for (const auto& [pos, targets] : problem_positions(stored, problems)) inserts.emplace(pos, problem_insert(targets));
  return insert_at(stored, std::move(inserts));
}

std::string restore_problem_anchors(std::string_view html) {
  static const Regex re("ZZPROBLEMANCHOR(problem-[A-Za-z0-9_-]+?)ZZ");
  std::set<std::string> seen;
  return text::to_u8(re.sub(u32(html), [&](const text::Match& m) {
    // A target may be marked at several positions when problems share a key; only the first keeps
    // the id, and the other tokens vanish from the page.
    if (!seen.insert(m.group(1)).second) return std::u32string();
    // A tabindex of -1 lets a script or a link move the focus here without adding a stop to the
    // tab order.
    return u32("<span class=\"problem-anchor\" id=\"" + esc(m.group(1)) + "\" tabindex=\"-1\"></span>");
  }));
}

std::string render_vote_fundstellen(std::string_view protocol_text, std::string_view document_id,
                                    std::string_view rendered_protocol) {
  // Numbered on the stored text, so the excerpt's number equals the anchor's.
  const auto labels = analysis::vote_label_positions(protocol_text);
  if (labels.empty()) return {};
  const std::u32string t = u32(protocol_text);
  std::string out = "<details class=\"vote-fundstellen\"><summary>Abstimmungs-Fundstellen</summary>";
  for (std::size_t k = 0; k < labels.size(); ++k) {
    // An excerpt runs up to 520 characters past its label but ends where the next label begins, so
    // no excerpt contains the following vote.
    std::size_t end = std::min(t.size(), labels[k].end + 520);
    if (k + 1 < labels.size()) end = std::min(end, labels[k + 1].start);
    const std::string excerpt = normalize_space(u8(std::u32string_view(t).substr(labels[k].start, end - labels[k].start)));
    const std::string n = std::to_string(labels[k].ordinal);
    const std::string anchor = "vote-" + esc(document_id) + "-" + n;
    // Depends on HTML whose tokens are already replaced. If the anchor is in the text, the excerpt
    // gets a "vote-source-" id and links to it; if it was lost in rendering, the excerpt takes the
    // anchor's id itself, so links to that vote still have a target.
    const bool placed = rendered_protocol.find("id=\"" + anchor + "\"") != std::string_view::npos;
    out += "<article class=\"vote-fundstelle\" data-vote-index=\"" + n + "\" id=\"" +
           (placed ? "vote-source-" + esc(document_id) + "-" + n : anchor) + "\"><span>Abstimmung " + n + "</span><p>" +
           esc(excerpt) + "</p>";
    if (placed) out += "<a href=\"#" + anchor + "\">Zum Tagesordnungspunkt springen</a>";
    out += "</article>";
  }
  return out + "</details>";
}

std::string render_problem_fundstellen(std::string_view source_text, const std::vector<PageProblem>& problems,
                                       std::string_view rendered_source) {
  const std::u32string t = u32(source_text);
  std::string entries;
  for (const PageProblem& problem : problems) {
    const std::string target = problem_target_id(problem);
    // Problems already anchored in the rendered text need no excerpt, so this too must be given
    // the HTML with its anchors restored.
    if (rendered_source.find("id=\"" + esc(target) + "\"") != std::string_view::npos) continue;
    const auto pos = problem_raw_position(source_text, problem.match_text);
    if (!pos) continue;
    // For a hit at 1000 in a long text the excerpt covers 680 to 1620, with 1000 to 1260 marked.
    // Near the beginning or the end of the text it is simply shorter.
    const std::size_t start = *pos > 320 ? *pos - 320 : 0;
    const std::size_t end = std::min(t.size(), *pos + 620);
    const std::size_t mark_end = std::min(end, *pos + 260);
    const std::u32string_view view(t);
    entries += "<article class=\"problem-fundstelle\"><strong>" + esc(problem.summary) + "</strong><blockquote>" +
               esc(normalize_space(u8(view.substr(start, *pos - start)))) + " <mark class=\"problem-source-anchor\" id=\"" +
               esc(target) + "\" tabindex=\"-1\">" + esc(normalize_space(u8(view.substr(*pos, mark_end - *pos)))) +
               "</mark> " + esc(normalize_space(u8(view.substr(mark_end, end - mark_end)))) + "</blockquote></article>";
  }
  if (entries.empty()) return {};
  return "<details class=\"problem-fundstellen\" open><summary>Prüffundstellen im Originaltext</summary>" + entries +
         "</details>";
}

std::string render_protocol_document(std::string_view stored, std::string_view document_id,
                                     const std::vector<PageProblem>& problems) {
  // Problem tokens and vote tokens are placed in one pass on the unmarked text: a token
  // inside a vote label could otherwise change the vote count.
  std::multimap<std::size_t, std::u32string> inserts;
  for (const auto& label : analysis::vote_label_positions(stored)) {
    // The blanks on both sides keep the token a word of its own, even where text follows the label
    // directly.
    inserts.emplace(label.end, u32(" " + vote_token(document_id, label.ordinal) + " "));
  }
  // Added after the vote tokens, so at a shared position the problem token comes second.
  for (const auto& [pos, targets] : problem_positions(stored, problems)) inserts.emplace(pos, problem_insert(targets));
  const std::string marked = insert_at(stored, std::move(inserts));
  // The anchors are restored only after the layout is done, because spans inserted earlier would
  // have been escaped as text.
  const std::string rendered = restore_problem_anchors(restore_vote_anchors(structured_protocol_html(marked), document_id));
  // Both excerpt lists read the stored text, which holds no tokens, and look in the rendered HTML
  // to see which anchors arrived.
  return rendered + render_problem_fundstellen(stored, problems, rendered) +
         render_vote_fundstellen(stored, document_id, rendered);
}

std::string render_agenda_text(const std::optional<std::string>& content_text,
                               const std::vector<PageProblem>& content_problems, std::string_view detail_text,
                               const SessionTexts& session) {
  // A content text that is present but empty still counts as present and shows the notice about
  // missing detail text; the detail text is used only when there is no content text at all.
  if (content_text) {
    const std::string rendered =
        restore_problem_anchors(logical_document_html(mark_problem_occurrences(*content_text, content_problems)));
    return rendered + render_problem_fundstellen(*content_text, content_problems, rendered);
  }
  // The cleaned detail text is a single line, so its breaks are rebuilt from bullets and labels.
  // The problems refer to the content text and are not marked here.
  return logical_document_html(clean_detail_text(detail_text, session), true);
}

}  // namespace quorvia::tools
