// Window probes are test programs that play one scenario of a window and print what they measure;
// they have no command line of their own. Asked for help (the check of every program's help asks
// each program of the build), a probe says so and ends at once instead of playing its scenario,
// which on a busy machine takes longer than a help may.
#pragma once

#include <cstdio>
#include <string_view>

namespace quorvia::testing {

// True, after printing `usage`, when the command line asks for help.
inline bool answered_probe_help(int argc, char** argv, std::string_view usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg != "--help" && arg != "-h") continue;
    std::printf("Aufruf: %.*s\nTestprogramm der Fensterprüfungen: spielt einen Ablauf des Fensters durch und gibt aus, "
                "was es misst.\n",
                static_cast<int>(usage.size()), usage.data());
    return true;
  }
  return false;
}

}  // namespace quorvia::testing
