// The deep scan's own texts before it starts: the pause field read and written back in its
// shortest form, and the question that says what the run does. The checks' order and the start
// are the scan runner's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvia::desktop {

// The deep scan's "Pause je Abruf": commas as full stops, in its shortest general form ("1.0"
// gives "1", "0,30" gives "0.3"). Throws UserError with the German text for no number and for
// a pause below 0.1 s.
std::string deep_scan_delay_text(std::string_view field_text);

// The question before a deep scan, with the years and pause as typed and the link choice. Where
// the project went away, `begins_there` says what the scan does there, in place of the line on
// the data already stored.
std::string deep_scan_intro_text(const std::string& years, const std::string& delay, bool check_links,
                                 const std::optional<std::string>& begins_there = std::nullopt);

}  // namespace quorvia::desktop
