// The text-level readers of the credit figures: amounts next to a label or on a
// matching line, the fiscal year with its confidence, the reporting unit, and the
// two document parsers that read annual accounts (balance items, accounts 692/792,
// interest accounts) and business plans (loan total, cash-credit ceiling, the
// fixing block of the supervisory approval).
#include <algorithm>
#include <cmath>
#include <set>

#include "analysis/credit_analysis/credit_analysis.h"
#include "analysis/credit_analysis/credit_text.h"
#include "portal/common/text.h"

namespace quorvia::analysis::credit {
namespace detail {

using text::Regex;

Regex ci(std::string_view pattern) { return Regex(pattern, Regex::IGNORECASE); }

namespace {

std::string join_u8(const std::vector<std::string>& parts, std::string_view sep) { return text::join(parts, sep); }

// Optional sign, then dot-grouped thousands or plain digits, then an optional decimal comma with
// one or two digits or «,--»: «1.234.567,89», «500,--». It has no capturing group of its own, so
// each pattern built from it wraps it in brackets and reads the amount as group 1.
constexpr std::string_view AMOUNT_FORM = R"([-+]?(?:\d{1,3}(?:\.\d{3})+|\d+)(?:,\d{1,2}|,--)?)";

}  // namespace

// Tries the matching lines in order and returns at the first one that yields amounts, either alone
// or joined with the lines below it. An empty result means that no matching line had a figure
// within reach. The document remembers a pattern's lines under the address of the Regex, so a
// pattern must not be replaced by another at the same address while the document lives.
AmountPassage line_block(const CreditText& doc, const Regex& pattern, std::size_t max_lines) {
  for (std::size_t at = doc.next_matching_line(pattern, 0); at != NO_LINE;
       at = doc.next_matching_line(pattern, at + 1)) {
    if (!doc.line_amounts(at).empty()) return AmountPassage{compact32(doc.line(at)), doc.line_amounts(at)};
    std::u32string block(doc.line(at));
    for (std::size_t size = 2; size <= max_lines; ++size) {
      {
        const std::size_t next = at + size - 1;
        if (next >= doc.line_count()) break;
        block.push_back(U' ');
        block.append(doc.line(next));
      }
      auto values = amounts32(block);
      if (!values.empty()) return AmountPassage{compact32(block), std::move(values)};
    }
  }
  return {};
}

// Finds the amount that follows the first occurrence of the label. An amount with a currency sign
// is preferred, then one introduced by a linking word; the passage runs from the label to the end
// of the match. Later occurrences of the label are not tried.
FoundAmount explicit_amount(const CreditText& doc, const Regex& label) {
  // The amount must follow white space or stand directly after the label, so the tail of a longer
  // token is not taken for a figure.
  static const Regex monetary = ci(std::string(R"((?:^|\s)()") + std::string(AMOUNT_FORM) + R"()\s*(?:€|EUR))");
  static const Regex connector = ci(std::string(R"((?:auf|beträgt|betragen|von|in\s+Höhe\s+von|:)\s*(?:rund\s*)?()") +
                                    std::string(AMOUNT_FORM) + ")");
  // The label has no digits, so its first match in the raw text is its first match in
  // the repaired and collapsed text; only the piece from the label on is repaired.
  const auto raw = label.search(doc.text());
  if (!raw) return {};
  const std::u32string& text = doc.text();
  std::size_t piece_end = raw->end();
  // Only visible characters count towards the 140, so wide column gaps in the raw text do not use
  // up the piece before the amount is reached.
  for (std::size_t seen = 0; piece_end < text.size() && seen < 140; ++piece_end) {
    if (!is_space(text[piece_end])) ++seen;
  }
  const std::u32string flat =
      quorvia::text::normalize_space(normalize_text32(std::u32string_view(text).substr(raw->start(), piece_end - raw->start())));
  // Repair and collapsing shift positions, so the raw match cannot be reused and the label is
  // located again. If the repaired text no longer matches, there is no result.
  const auto hit = label.search(flat);
  if (!hit) return {};
  const std::size_t window_start = hit->end();
  const std::u32string_view window = std::u32string_view(flat).substr(window_start, 110);
  // The currency pattern goes first even if a linking word stands nearer: in «von 3 Darlehen über
  // 500.000 EUR» it yields 500.000, where the connector pattern would take the 3.
  auto found = monetary.search(window);
  if (!found) found = connector.search(window);
  if (!found) return {};
  const auto value = parse_amount32(found->group32(1));
  if (!value) return {};
  // The match position is relative to the window, so the window's start is added to get a position
  // in the collapsed text.
  const std::size_t stop = window_start + found->end();
  return FoundAmount{value, compact32(std::u32string_view(flat).substr(hit->start(), stop - hit->start()))};
}

// Sources are tried from strongest to weakest: a year tied to a label in the title, any year in
// the title, a labelled year in the text, and last the session date. The confidence tells which
// kind of source gave the year.
FiscalYear fiscal_year(std::string_view title, const CreditText& doc, std::string_view subtype,
                       std::string_view session_date) {
  static const Regex title_label = ci(R"(\b(?:JA|Jahresrechnung|Wirtschaftsjahr)\D{0,20}(20\d{2}|19\d{2})\b)");
  static const Regex year = Regex(R"(\b(20\d{2}|19\d{2})\b)");
  static const Regex text_patterns[] = {
      ci(R"(\bWirtschaftsjahr\s+(20\d{2}|19\d{2})\b)"),
      ci(R"(\b(?:Bilanz|Finanzrechnung|Ergebnisrechnung)\s+(20\d{2}|19\d{2})\b)"),
      ci(R"(\bJahresabschluss\D{0,25}(20\d{2}|19\d{2})\b)"),
  };
  static const Regex iso_date = Regex(R"(\d{4}-\d{2}-\d{2})");

  const std::u32string title32 = text::to_u32(title);
  // Built on each call because it contains the subtype, escaped so that it is matched literally.
  // The short lazy gap may contain digits: «Jahresabschluss zum 31.12.2022» gives 2022.
  const Regex subtype_year = ci(text::regex_escape(subtype) + R"(.{0,45}?\b(20\d{2}|19\d{2})\b)");
  for (const Regex* pattern : {&subtype_year, &title_label}) {
    if (const auto hit = pattern->search(title32)) return FiscalYear{whole_number(hit->group32(1)), "Hoch"};
  }
  if (const auto hit = year.search(title32)) return FiscalYear{whole_number(hit->group32(1)), "Mittel"};
    // The order of the list decides, not the position in the text: a «Wirtschaftsjahr» further
    // down wins over a «Bilanz» near the top.
    for (const Regex& pattern : text_patterns) {
    if (const auto hit = pattern.search(doc.text(), 0, 80000)) return FiscalYear{whole_number(hit->group32(1)), "Mittel"};
  }
  const std::u32string date32 = text::to_u32(session_date);
  if (iso_date.fullmatch(date32)) {
    int value = whole_number(std::u32string_view(date32).substr(0, 4));
    // Annual accounts are dealt with after the year they cover has ended, so a session in 2024
    // points to the accounts of 2023. Other subtypes keep the session's year.
    if (subtype == "Jahresabschluss") value -= 1;
    return FiscalYear{value, "Niedrig"};
  }
  // The confidence is filled in even without a year, so callers have to test the year itself.
  return FiscalYear{std::nullopt, "Niedrig"};
}

std::string unit_label(std::string_view title, const CreditText& doc, std::string_view subtype) {
  struct Unit {
    std::string_view label;
    Regex pattern;
  };
  // The table order decides when several units match. The label is a canonical name, not the
  // matched word: «Abwasserwerk» yields «Abwasserbetrieb», and a bare «Bauhof» yields «Städtischer
  // Bauhof».
  static const Unit units[] = {
      {"Kurbetrieb", ci(R"(\bKurbetrieb\b)")},
      {"Liegenschaftsbetrieb", ci(R"(\bLiegenschaftsbetrieb\b)")},
      {"Städtischer Bauhof", ci(R"(\b(?:Städtischer\s+)?Bauhof\b)")},
      {"Stadtwerke", ci(R"(\bStadtwerke\b)")},
      {"Hafenbetrieb", ci(R"(\bHafenbetrieb\b)")},
      {"Abwasserbetrieb", ci(R"(\bAbwasser(?:betrieb|werk)\b)")},
      {"Tourismusbetrieb", ci(R"(\bTourismus(?:betrieb|service)\b)")},
      {"Wohnungswirtschaft", ci(R"(\bWohnungs(?:bau|wirtschaft)\b)")},
  };
  const std::u32string title32 = text::to_u32(title);
  // All units are tested against the title before the text is looked at, so a unit named in the
  // title beats any unit named in the text.
  for (const Unit& unit : units) {
    if (unit.pattern.search(title32)) return std::string(unit.label);
  }
  for (const Unit& unit : units) {
    if (unit.pattern.search(doc.text(), 0, 2000)) return std::string(unit.label);
  }
  return subtype == "Jahresabschluss" ? "Kernhaushalt" : "Wirtschaftsplan";
}

namespace {

constexpr std::string_view COLUMN_NOTE = " Spaltenwahl durch Abgleich mit Anfangs- und Endbestand.";

// The result is ascending and free of duplicates. In the column search below, a tie therefore
// stays with the smaller amount, because only a strictly lower error replaces the best one.
std::vector<double> distinct_absolute(const std::vector<double>& values) {
  std::set<double> seen;
  for (double v : values) seen.insert(std::abs(v));
  return {seen.begin(), seen.end()};
}

// Adds up the three balance items, taking the first amount after each label as the closing stock
// and the last as the opening stock. A line with a single amount counts it for both. If no item
// has figures, neither metric is written, and the column check for borrowing and repayment is
// skipped.
void read_debt_stock(const CreditText& doc, CreditFigures& out) {
  static const Regex items[] = {
      ci(R"(\b4\.2\s+Verbindlichkeiten\s+aus\s+Krediten\s+für\s+Investitionen)"),
      ci(R"(\b4\.3\s+Verbindlichkeiten\s+aus\s+Kassenkrediten)"),
      ci(R"(\b4\.4\s+Verbindlichkeiten\s+aus\s+Vorgängen,?\s+die\s+Kreditaufnahmen)"),
  };
  // OCR splits the leading digits of a large amount off: «1 3.456.789,12».
  static const Regex split_lead = Regex(R"(^\s*(\d{1,2})\s+(?=\d{1,3}(?:\.\d{3})+,\d{2}\b))");
  double end_sum = 0.0;
  double start_sum = 0.0;
  std::vector<std::string> lines;
  for (const Regex& item : items) {
    const std::size_t at = doc.next_matching_line(item, 0);
    if (at == NO_LINE) continue;
    const std::u32string_view line = doc.line(at);
    const auto hit = item.search(line);
    // Reading starts behind the label, so the item number, such as 4.2, cannot be taken for an
    // amount.
    std::u32string rest = normalize_text32(line.substr(hit->end()));
    // Only the first column can be rejoined, since the pattern is anchored at the start: «1
    // 3.456.789,12» becomes «13.456.789,12».
    rest = split_lead.sub(rest, U"\\1", 1);
    const auto values = amounts32(rest);
    if (values.empty()) continue;
    end_sum += std::abs(values.front());
    start_sum += std::abs(values.back());
    lines.push_back(compact32(line));
  }
  if (lines.empty()) return;
  const std::string passage = join_u8(lines, " | ");
  put_metric(out.metrics, out.evidence, "credit_stock_end", end_sum, passage, "Hoch");
  put_metric(out.metrics, out.evidence, "credit_stock_start", start_sum, passage, "Hoch");
}

// Needs the stock metrics already in `out`, so it has to run after read_debt_stock. By default the
// last amount of each passage is used; the stock change can overrule that choice.
void read_borrowing_and_repayment(const CreditText& doc, CreditFigures& out) {
  static const Regex borrowing_label = ci(R"(\b692\s*\+\s*(?:Einzahlungen\s+aus\s+der\s+)?Aufnahme\s+von\s+Krediten)");
  static const Regex repayment_label = ci(R"(\b792\s*-\s*Tilgung\s+von\s+Krediten)");
  const AmountPassage borrowing = line_block(doc, borrowing_label, 3);
  const AmountPassage repayment = line_block(doc, repayment_label, 3);
  const bool has_b = !borrowing.amounts.empty();
  const bool has_r = !repayment.amounts.empty();
  std::optional<double> b;
  std::optional<double> r;
  if (has_b) b = std::abs(borrowing.amounts.back());
  if (has_r) r = std::abs(repayment.amounts.back());

  bool chosen = false;
  const auto end_it = out.metrics.find("credit_stock_end");
  const auto start_it = out.metrics.find("credit_stock_start");
  if ((has_b || has_r) && end_it != out.metrics.end() && start_it != out.metrics.end()) {
    // Tables print several year columns; the pair that explains the stock change is the year's.
    const double change = end_it->second - start_it->second;
    // One percent of the closing stock, but at least 100: a closing stock of 1.000.000 allows a
    // deviation of 10.000.
    const double tolerance = std::max(100.0, 0.01 * std::abs(end_it->second));
    double default_error = 0.0;
    double best_error = 0.0;
    std::optional<double> best_b;
    std::optional<double> best_r;
    if (has_b && has_r) {
      default_error = std::abs(*b - *r - change);
      // best_error starts at zero, so without this flag no candidate could be strictly better and
      // none would be picked.
      bool first = true;
      for (double cb : distinct_absolute(borrowing.amounts)) {
        // Every borrowing is paired with every repayment, so the best pair may come from different
        // columns.
        for (double cr : distinct_absolute(repayment.amounts)) {
          const double error = std::abs(cb - cr - change);
          if (first || error < best_error) {
            best_error = error;
            best_b = cb;
            best_r = cr;
            first = false;
          }
        }
      }
    } else if (has_b) {
      // With no repayment found, the borrowing alone has to explain the stock change.
      default_error = std::abs(*b - change);
      bool first = true;
      for (double cb : distinct_absolute(borrowing.amounts)) {
        const double error = std::abs(cb - change);
        if (first || error < best_error) {
          best_error = error;
          best_b = cb;
          first = false;
        }
      }
    } else {
      // With no borrowing found, the stock should have fallen by exactly the repayment, hence the
      // minus sign.
      default_error = std::abs(-*r - change);
      bool first = true;
      for (double cr : distinct_absolute(repayment.amounts)) {
        const double error = std::abs(-cr - change);
        if (first || error < best_error) {
          best_error = error;
          best_r = cr;
          first = false;
        }
      }
    }
    // The default gives way only if it misses the change by more than the tolerance and the best
    // choice is better by more than the tolerance. Example: stock from 1.200.000 to 1.000.000,
    // borrowings 100.000 and 300.000, repayments 300.000 and 250.000. The default 300.000 -
    // 250.000 misses the change by 250.000, while 100.000 - 300.000 fits exactly and replaces it.
    if (default_error > tolerance && best_error + tolerance < default_error) {
      if (best_b) b = best_b;
      if (best_r) r = best_r;
      chosen = true;
    }
  }
  const std::string note = chosen ? std::string(COLUMN_NOTE) : std::string();
  put_metric(out.metrics, out.evidence, "new_borrowing", b, borrowing.passage + note, "Hoch");
  put_metric(out.metrics, out.evidence, "principal_repayment", r, repayment.passage + note, "Hoch");
}

void read_account_interest(const CreditText& doc, CreditFigures& out) {
  static const Regex account_line = ci(R"(\b(551\d{5})\s+Zinsaufwendungen\b)");
  static const Regex group_line = ci(R"(\b55\s*-\s*Zinsen\s+und\s+sonstige\s+Finanzaufwendungen)");
  std::vector<std::u32string> accounts;
  std::vector<std::string> lines;
  double total = 0.0;
  for (std::size_t at = doc.next_matching_line(account_line, 0); at != NO_LINE;
       at = doc.next_matching_line(account_line, at + 1)) {
    const std::u32string_view line = doc.line(at);
    const auto hit = account_line.search(line);
    const std::u32string account(hit->group32(1));
    // An account printed again elsewhere in the document is counted once, otherwise the total
    // would include it twice.
    if (std::find(accounts.begin(), accounts.end(), account) != accounts.end()) continue;
    const auto& values = doc.line_amounts(at);
    // The account is recorded only after this test, so a mention without figures does not block a
    // later line that has them.
    if (values.empty()) continue;
    accounts.push_back(account);
    total += std::abs(values.back());
    lines.push_back(text::to_u8(line));
  }
  if (!accounts.empty()) {
    put_metric(out.metrics, out.evidence, "interest_expense", total, join_u8(lines, " | "), "Hoch");
    return;
  }
  const AmountPassage group = line_block(doc, group_line, 1);
  if (!group.amounts.empty()) {
    put_metric(out.metrics, out.evidence, "interest_expense", group.amounts.back(), group.passage, "Mittel");
  }
}

}  // namespace

// The order matters: the borrowing step reads the stock metrics that the first step stores.
CreditFigures parse_annual_account(const CreditText& doc) {
  CreditFigures out;
  read_debt_stock(doc, out);
  read_borrowing_and_repayment(doc, out);
  read_account_interest(doc, out);
  return out;
}

namespace {

// The approval notice lists the fixed amounts one per line: total of loans,
// commitment appropriations, ..., cash-credit ceiling as the fourth.
void read_fixing_block(const CreditText& doc, FoundAmount& borrowing, FoundAmount& cash_limit) {
  static const Regex opening = ci(R"(kommunalaufsichtliche\s+Genehmigung)");
  static const Regex stop = ci(R"(\bVorbericht\b|\bB[uü]rgermeister\b)");
  // Applied as a full match, so the line must hold the amount and little else. The single letters
  // and FUR accept a currency sign that OCR has misread.
  static const Regex amount_line =
      ci(std::string(R"(\s*()") + std::string(AMOUNT_FORM) + R"()\s*(?:€|EUR|E|C|FUR)?(?:\s+St\w+)?\s*)");
  const std::size_t at = doc.next_matching_line(opening, 0);
  if (at == NO_LINE) return;
  std::vector<double> values;
  std::vector<std::string> lines;
  // Looks at no more than eleven lines below the opening line.
  const std::size_t last = std::min(doc.line_count(), at + 12);
  for (std::size_t i = at + 1; i < last; ++i) {
    const std::u32string line = normalize_text32(doc.line(i));
    if (stop.search(line)) break;
    const auto hit = amount_line.fullmatch(line);
    // Lines that are not amounts are skipped without leaving a gap, so the positions used below
    // count amounts, not printed lines.
    if (!hit) continue;
    const auto value = parse_amount32(hit->group32(1));
    if (!value) continue;
    values.push_back(*value);
    lines.push_back(text::to_u8(line));
  }
  if (values.empty()) return;
  lines.resize(std::min<std::size_t>(lines.size(), 5));
  const std::string passage = "Festsetzungsblock: " + join_u8(lines, " | ");
  // Only fills what is still missing. The test is on presence, so a borrowing of 0 found earlier
  // stays.
  if (!borrowing.value) borrowing = FoundAmount{values[0], passage};
  // With fewer than four amounts the fourth position does not exist, and the ceiling stays unset
  // rather than being taken from another entry.
  if (!cash_limit.value && values.size() >= 4) cash_limit = FoundAmount{values[3], passage};
}

// Prefers figures on the label's own line. Figures found above the label are accepted with lower
// confidence, and in both cases the first amount is used.
void read_plan_principal(const CreditText& doc, CreditFigures& out) {
  static const Regex numbered = ci(R"((?:^|\s)\d*\.?\s*Tilgung\s+von\s+(?:Krediten|Darlehen))");
  static const Regex anywhere = ci(R"(Tilgung\s+von\s+(?:Krediten|Darlehen))");
  const AmountPassage same_line = line_block(doc, numbered, 1);
  if (!same_line.amounts.empty()) {
    put_metric(out.metrics, out.evidence, "principal_repayment", same_line.amounts.front(), same_line.passage,
               "Hoch");
    return;
  }
  // Tables whose label sits below its figures: look at the two lines above.
  for (std::size_t at = doc.next_matching_line(anywhere, 0); at != NO_LINE;
       at = doc.next_matching_line(anywhere, at + 1)) {
    std::u32string before;
    const std::size_t from = at >= 2 ? at - 2 : 0;
    for (std::size_t i = from; i < at; ++i) {
      if (i > from) before.push_back(U' ');
      before.append(doc.line(i));
    }
    const auto values = amounts32(before);
    if (values.empty()) continue;
    std::u32string passage = before;
    passage.push_back(U' ');
    passage.append(doc.line(at));
    put_metric(out.metrics, out.evidence, "principal_repayment", values.front(), text::to_u8(passage), "Mittel");
    return;
  }
}

void read_plan_interest(const CreditText& doc, CreditFigures& out) {
  static const Regex patterns[] = {
      ci(R"(Zinsen\s+und\s+(?:ähnliche|ahnliche)\s+Aufwendungen)"),
      ci(R"(Zinsen\s+und\s+sonstige\s+Finanzaufwendungen)"),
      ci(R"(\bZinsaufwand\b)"),
  };
  // The first label in the list that has figures on its own line wins, wherever the others stand
  // in the document.
  for (const Regex& pattern : patterns) {
    const AmountPassage found = line_block(doc, pattern, 1);
    if (found.amounts.empty()) continue;
    // Wide plan tables repeat the label before several year columns; the last is the plan year.
    const double value = found.amounts.size() > 3 ? found.amounts.back() : found.amounts.front();
    put_metric(out.metrics, out.evidence, "interest_expense", value, found.passage, "Mittel");
    return;
  }
}

}  // namespace

// For the borrowing, a labelled amount comes first, then the statement that none is planned, then
// the fixing block. The cash-credit ceiling has only the label and the block as sources.
CreditFigures parse_business_plan(const CreditText& doc) {
  static const Regex borrowing_label = ci(
      R"(Gesamtbetrag\s+der\s+Kredite(?:\s+f[uü]r\s+Investitionen(?:\s+und\s+Investitionsf[oö]rderungsma(?:ß|ss)nahmen)?)?)");
  static const Regex no_borrowing = ci(R"(keine\s+Kreditaufnahme\s+(?:ist\s+)?vorgesehen)");
  static const Regex cash_label = ci(R"(H[oö]chstbetrag\s+der\s+Kassenkredite)");
  static const Regex stock_label = ci(R"((?:Kredit|Darlehens|Schulden)bestand(?:\s+zum\s+Jahresende)?)");
  static const Regex stand_label = ci(R"(Stand\s+der\s+(?:Kredite|Darlehen))");

  CreditFigures out;
  FoundAmount borrowing = explicit_amount(doc, borrowing_label);
  if (!borrowing.value) {
    // The statement yields a real 0, not a missing value, so the fixing block cannot replace it
    // afterwards.
    if (const auto hit = no_borrowing.search(doc.text())) borrowing = FoundAmount{0.0, compact32(hit->group32())};
  }
  FoundAmount cash_limit = explicit_amount(doc, cash_label);
  if (!borrowing.value || !cash_limit.value) read_fixing_block(doc, borrowing, cash_limit);
  put_metric(out.metrics, out.evidence, "new_borrowing", borrowing.value, borrowing.passage, "Hoch");
  put_metric(out.metrics, out.evidence, "cash_credit_limit", cash_limit.value, cash_limit.passage, "Hoch");

  read_plan_principal(doc, out);
  read_plan_interest(doc, out);

  FoundAmount stock = explicit_amount(doc, stock_label);
  // The second label is a fallback, tried only if the first gave no amount.
  if (!stock.value) stock = explicit_amount(doc, stand_label);
  put_metric(out.metrics, out.evidence, "credit_stock_end", stock.value, stock.passage, "Mittel");
  return out;
}

}  // namespace detail

AmountPassage line_block(std::string_view text, std::string_view pattern, std::size_t max_lines) {
  return detail::line_block(detail::CreditText(text), detail::ci(pattern), max_lines);
}

AmountPassage same_line_values(std::string_view text, std::string_view pattern) {
  return detail::line_block(detail::CreditText(text), detail::ci(pattern), 1);
}

FoundAmount explicit_amount(std::string_view text, std::string_view label_pattern) {
  return detail::explicit_amount(detail::CreditText(text), detail::ci(label_pattern));
}

FiscalYear fiscal_year(std::string_view title, std::string_view text, std::string_view subtype,
                       std::string_view session_date) {
  return detail::fiscal_year(title, detail::CreditText(text), subtype, session_date);
}

std::string unit_label(std::string_view title, std::string_view text, std::string_view subtype) {
  return detail::unit_label(title, detail::CreditText(text), subtype);
}

// Each of these string overloads prepares the whole text anew for a single call. Code that needs
// several readings of one document does better to build one CreditText and use the detail
// functions, which share its lines and remembered matches.
CreditFigures parse_annual_account(std::string_view text) {
  return detail::parse_annual_account(detail::CreditText(text));
}

CreditFigures parse_business_plan(std::string_view text) {
  return detail::parse_business_plan(detail::CreditText(text));
}

}  // namespace quorvia::analysis::credit
