// dlopen once, remember the result (success or failure) per name.
#include "portal/common/module_loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <utility>

#include "portal/common/errors.h"
#include "portal/common/resources.h"
#include "quorvia_build_paths.h"

namespace quorvia::portal {

namespace {

// The remembered outcome of one dlopen: either a handle with an empty error, or a null handle with
// the reason.
struct Opened {
  void* handle = nullptr;
  std::string error;
};

std::mutex& opened_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, Opened>& opened() {
  static std::map<std::string, Opened> items;
  return items;
}

}  // namespace

void* open_library_once(const std::string& name, std::string& error) {
  // Held across lookup, dlopen and insertion, so two threads asking for the same name cannot both
  // load it.
  std::lock_guard<std::mutex> lock(opened_mutex());
  auto it = opened().find(name);
  if (it == opened().end()) {
    Opened result;
    // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving references in libraries loaded afterwards.
    result.handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!result.handle) {
      const char* message = ::dlerror();
      result.error = message ? message : name;
    }
    it = opened().emplace(name, std::move(result)).first;
  }
  // A success empties the caller's error; a remembered failure repeats its first message without
  // another dlopen.
  error = it->second.error;
  return it->second.handle;
}

void* library_symbol(void* library, const char* symbol) { return library ? ::dlsym(library, symbol) : nullptr; }

void* open_program_module(const std::string& file_name, std::string& error) {
  std::string first_error;
  if (!program_resource_dir().empty()) {
    if (void* handle = open_library_once((program_resource_dir() / "lib" / file_name).string(), first_error))
      return handle;
  }
  if (void* handle = open_library_once(std::string(QUORVIA_MODULE_DIR) + "/" + file_name, error)) return handle;
  // When both places fail, the message from the program's own lib folder replaces the one from the
  // build tree.
  if (!first_error.empty()) error = first_error;
  return nullptr;
}

LibraryBinder::LibraryBinder(const std::string& file_name, std::string label) : label_(std::move(label)) {
  std::string error;
  library_ = open_library_once(file_name, error);
  if (!library_) throw UserError(label_ + " konnte nicht geladen werden: " + error);
}

void LibraryBinder::require_all() const {
  // bind overwrites missing_ each time, so the error names the last symbol not found.
  if (!missing_.empty()) throw UserError(label_ + " ist unvollständig: " + missing_ + " fehlt.");
}

}  // namespace quorvia::portal
