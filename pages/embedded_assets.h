// The browser scripts and styles of the local pages, compiled into the library from
// pages/scripts so that every written page is self-contained. Names are the file names.
#pragma once

#include <string_view>

namespace quorvia::pages {

// The text of one embedded file; an unknown name is a programming error (std::logic_error).
std::string_view embedded_asset(std::string_view name);

}  // namespace quorvia::pages
