// Settings of the whole process rather than of one connection or unit: each program's
// main calls configure_process() before anything else runs.
#pragma once

namespace quorvia::portal {

void configure_process();

}  // namespace quorvia::portal
