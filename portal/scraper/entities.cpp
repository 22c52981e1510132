// Contact records of public pages: one public_entities row per page that names a
// committee, submission, organisation or office holder or shows contact details,
// plus one per link to a committee or person page. Rows are keyed by type, URL and
// name; contact fields a later read lacks keep their stored values.
#include <set>

#include "portal/scraper/contacts.h"
#include "portal/store/db.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

// Longest page text kept in a row's raw_text. Only upsert_public_entity cuts to it; the searches
// for e-mail, phone and address run on the full text.
constexpr std::size_t RAW_TEXT_LIMIT = 5000;

// Page kinds that get a row even without contact details; a page of another kind needs at least
// one e-mail address, phone number or postal address.
bool always_an_entity(std::string_view kind) {
  return kind == "gremium" || kind == "vorlage" || kind == "organisation" || kind == "mandatstraeger";
}

// Nothing for an empty text, so that the keep-if-absent rule of the upsert applies.
std::optional<std::string> present(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

void SessionNetScraper::extract_public_entities(std::string_view url, const html::Document& tree,
                                                std::string_view page_kind, std::string_view raw_title,
                                                std::string_view page_text, bool include_link_entities) {
  // The set drops an address found both in the text and in the markup, and sorts the rest, so the
  // joined e-mail value does not depend on the order on the page.
  std::set<std::string> emails;
  for (std::string& address : extract_emails(page_text)) emails.insert(std::move(address));
  for (std::string& address : extract_css_obfuscated_emails(tree)) emails.insert(std::move(address));
  std::optional<std::string> phone = extract_phone(page_text);
  if (!phone) phone = extract_phone_links(tree);
  std::optional<std::string> address = extract_addresses(page_text);
  const std::string name = public_entity_name(tree, raw_title, page_text);

  // Runs before the test below, so memberships are also looked for on pages that get no row of
  // their own.
  extract_person_memberships(url, tree, raw_title, page_text);

  if (always_an_entity(page_kind) || !emails.empty() || phone || address) {
    std::string email = text::join(std::vector<std::string>(emails.begin(), emails.end()), ", ");
    upsert_public_entity(url, page_kind, name, "", "", address.value_or(""), phone.value_or(""), email, url,
                         page_text);
  }

  if (!include_link_entities) return;
  // Only a committee page lends its name to the rows of its links. The upsert overwrites
  // organization each time, so the last page read with the same link and label decides its value.
  const std::string organization = page_kind == "gremium" ? name : std::string();
  for (const html::Node& link : tree.select("a[href]")) {
    std::string target = normalize_public_url(text::url_join(url, link.attr_or("href")));
    std::string label = clean_link_text(link.text());
    // The label becomes the row's name and part of its key, so a link without text cannot have a
    // row.
    if (label.empty() || !is_public_html_url(target)) continue;
    // The target is not fetched here: its kind is judged from the address and the label, which
    // stands in for title and text.
    std::string kind = detect_page_kind(target, label, label);
    if (kind != "gremium" && kind != "mandatstraeger") continue;
    // The empty contact fields are stored as NULL, so this row cannot wipe details that a read of
    // the target page itself stored under the same name.
    upsert_public_entity(target, kind, label, "", organization, "", "", "", target, label);
  }
}

std::string SessionNetScraper::public_entity_name(const html::Document& tree, std::string_view raw_title,
                                                  std::string_view page_text) const {
  // The qualified name is needed: without it the call would find this member function again
  // instead of the free function.
  return portal::public_entity_name(tree, raw_title, page_text);
}

void SessionNetScraper::upsert_public_entity(std::string_view url, std::string_view entity_type,
                                             std::string_view name, std::string_view role,
                                             std::string_view organization, std::string_view address,
                                             std::string_view phone, std::string_view email,
                                             std::string_view website, std::string_view raw_text) {
  // A committee gives "gremium|<url>|Bauausschuss" before hashing. A changed name therefore makes
  // a new row, and the old one keeps its last_seen_run_id.
  const std::string key =
      sha256_bytes(std::string(entity_type) + "|" + std::string(url) + "|" + std::string(name));
  const std::string now = now_iso();
  // On a known key first_seen_at stays as it is, and a row marked deleted becomes active again.
  // COALESCE guards address, phone and email only; role and organization are overwritten even by
  // NULL. The parameters follow the column list, with `now` given twice for the two seen times.
  con.execute(
      "INSERT INTO public_entities (unique_key, source_url, entity_type, name, role, organization, address, phone, "
      "email, website, raw_text, status, first_seen_at, last_seen_at, deleted_at, last_seen_run_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, NULL, ?) "
      "ON CONFLICT(unique_key) DO UPDATE SET source_url = excluded.source_url, "
      "entity_type = excluded.entity_type, name = excluded.name, role = excluded.role, "
      "organization = excluded.organization, address = COALESCE(excluded.address, address), "
      "phone = COALESCE(excluded.phone, phone), email = COALESCE(excluded.email, email), "
      "website = excluded.website, raw_text = excluded.raw_text, status = 'active', "
      "last_seen_at = excluded.last_seen_at, deleted_at = NULL, last_seen_run_id = excluded.last_seen_run_id",
      Params{key, std::string(url), std::string(entity_type), std::string(name), present(role),
             present(organization), present(address), present(phone), present(email), present(website),
             text::char_prefix(raw_text, RAW_TEXT_LIMIT), now, now, static_cast<long long>(run_id)});
}

}  // namespace quorvia::portal
