// The tabs that list the scraped records themselves: Dokumente, Sitzungen, Gremien, Links,
// Änderungen and Protokoll, each a description on the tab family with its double-click action,
// and the two writes of the Dokumente tab (the bookmark and the seen mark of the selected
// document).
#pragma once

namespace quorvia::desktop {

class TabFamily;

void build_documents_tab(TabFamily& family);
void build_sessions_tab(TabFamily& family);
void build_committees_tab(TabFamily& family);
void build_links_tab(TabFamily& family);
void build_changes_tab(TabFamily& family);
void build_log_tab(TabFamily& family);

// Flips the bookmark of the selected document; the list reloads at the same page.
void toggle_selected_document_bookmark(TabFamily& family);
// Double click in Dokumente: marks the selected document seen (silently) and opens its stored
// file, downloading it first when only its portal address is known.
void open_selected_document(TabFamily& family);
// Stores now as the seen time of the selected document. With `reload_table` (the button) a
// missing selection and a failure are reported and the list reloads; without it (opening a
// document marks it) nothing is reported and the list keeps its labels until its next load.
void mark_selected_document_seen(TabFamily& family, bool reload_table);

}  // namespace quorvia::desktop
