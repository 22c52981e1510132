// The small local pages the desktop writes itself: the two launcher pages that open a local
// session page at a target or with one PDF in its viewer (a file address cannot carry a query
// or fragment through the system's default handler, so a page beside index.html moves on to
// it), and the document viewer page for a stored document that belongs to no session. Pure
// writers: no window, no database; each writes its file whole and returns its path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvia::desktop {

// One or more letters A-Z, a-z, digits, underscores and hyphens: an element id that needs no
// escaping in a file name, an address or an attribute.
bool valid_local_fragment(std::string_view fragment);

// Writes `_sprung-<fragment>.html` beside the session page `index_html`, moving on to
// index.html#<fragment>. Fails with "Ungültige lokale Sprungmarke." and writes nothing for
// any other fragment.
std::filesystem::path local_session_jump_page(const std::filesystem::path& index_html, std::string_view fragment);

// Writes `_pdf-<id>.html` beside the session page, moving on to index.html?pdf=<id>#doc-<id>.
// Fails with "Ungültige lokale Dokumentkennung." for a negative id.
std::filesystem::path local_session_pdf_page(const std::filesystem::path& index_html, std::int64_t document_id);

// Writes cache/document_pages/<document_id>/index.html below `project_root`: the row's
// title over a frame showing its stored file (`local_path`, relative to the project root).
// Fails with "Ungültige lokale Dokumentkennung." without a whole, non-negative document_id,
// with "Lokale PDF-Datei nicht gefunden: <path>" when the file is not there, and with the
// store's refusal naming the file when the stored path leads out of the project (also through
// a symbolic link); nothing is written then.
std::filesystem::path local_document_viewer_page(const std::filesystem::path& project_root,
                                                 const nlohmann::ordered_json& row);

}  // namespace quorvia::desktop
