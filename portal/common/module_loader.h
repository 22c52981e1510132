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

// A library that a loader opens once per process and binds into its table of calls; `label`
// names it in the German errors, e.g. "Die HTML-Bibliothek libxml2":
//   LibraryBinder lib("libxml2.so.2", "Die HTML-Bibliothek libxml2");
//   lib.bind("xmlFreeDoc", api.xmlFreeDoc);
//   lib.require_all();
class LibraryBinder {
 public:
  // Fails with "<label> konnte nicht geladen werden: <reason>" when it cannot be opened.
  LibraryBinder(const std::string& file_name, std::string label);

  // Binds `slot` to `symbol`; a call that is not there leaves the slot null and is named by
  // `require_all`, so a whole table is bound before the error says what lacks.
  template <typename Fn>
  void bind(const char* symbol, Fn& slot) {
    slot = reinterpret_cast<Fn>(library_symbol(library_, symbol));
    if (!slot) missing_ = symbol;
  }

  // Fails with "<label> ist unvollständig: <symbol> fehlt." when a bound call was not there.
  void require_all() const;

 private:
  void* library_ = nullptr;
  std::string label_;
  std::string missing_;
};

// A module of this program by its file name: beside the programs (`<exe>/../lib`), else in the
// build tree it was compiled in.
void* open_program_module(const std::string& file_name, std::string& error);

}  // namespace quorvia::portal
