// The mandant a session counts under wherever sessions are grouped or chosen by mandant: the
// committee list, the local document stock (its list, its figures and its marks), the
// availability of the document analyses and the download scope of every scan. Sessions whose
// portal page names no mandant form one mandant of their own, "Ohne Mandant", so that a mark on
// it, a download for it and its completeness all mean the same sessions. The mandant choices of
// the table filters (the stored mandants) are the read layer's and leave these sessions out.
#pragma once

#include <string>
#include <string_view>

namespace quorvia::portal {

// The name of the sessions without a mandant, as the committee list shows them.
inline constexpr const char* NO_MANDANT = "Ohne Mandant";

// The stored mandant without surrounding white space; NO_MANDANT when nothing is left.
std::string session_mandant(std::string_view stored);
// The same rule as an SQL expression over a column of text or NULL (for example "s.mandant").
std::string session_mandant_sql(std::string_view column);
// NO_MANDANT as an SQL text literal.
std::string no_mandant_sql();

}  // namespace quorvia::portal
