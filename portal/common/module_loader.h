// Loading of the program's optional modules and of libraries that only some commands use, at
// the first call that needs them: a command that only searches or prints a status then maps
// none of the PDF and HTTP libraries (and the forty they pull in), which made up most of its
// start-up time.
#pragma once

#include <string>

namespace quorvia::portal {

// Handle of a shared library opened once per process (never closed), or null with `error` set.
void* open_library_once(const std::string& name, std::string& error);

// The address of `symbol` in `library`, or null.
void* library_symbol(void* library, const char* symbol);

// Binds `slot` to `symbol` in `library`; a symbol that is not there leaves the slot null and
// its name in `missing`, so a loader can bind a whole table and then name what lacks.
template <typename Fn>
void bind_symbol(void* library, const char* symbol, Fn& slot, std::string& missing) {
  slot = reinterpret_cast<Fn>(library_symbol(library, symbol));
  if (!slot) missing = symbol;
}

// A module of this program by its file name: beside the programs (`<exe>/../lib`), else in the
// build tree it was compiled in.
void* open_program_module(const std::string& file_name, std::string& error);

}  // namespace quorvia::portal
