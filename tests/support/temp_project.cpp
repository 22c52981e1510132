// Temporary project roots for tests (see temp_project.h).
#include "support/temp_project.h"

#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "portal/setup/database.h"

namespace quorvia::test_support {

namespace {

// The process id keeps test programs apart, the counter the calls within one. create_directory
// returns false for a folder that already exists, so a leftover name is never reused and the next
// attempt draws a new one.
std::filesystem::path unique_folder() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("quorvia-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                             std::to_string(random() % 1000000));
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("Temporärer Projektordner kann nicht angelegt werden");
}

// Setting up a new database file takes many small synced transactions, so each
// test program does it once and copies the result; init_db on the copy then only
// checks, as on any current file.
struct TemplateFolder {
  std::filesystem::path folder;
  ~TemplateFolder() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

// Building the template moves the process-wide project root to a folder of its own and puts it
// back, also on an exception. After an exception call_once counts as not done, so the next caller
// tries again. The static holder removes the folder when the program ends.
std::filesystem::path template_database() {
  static TemplateFolder holder;
  static std::filesystem::path path;
  static std::once_flag once;
  std::call_once(once, [] {
    const auto previous = portal::ROOT();
    const auto folder = unique_folder();
    holder.folder = folder;
    portal::set_project_root(folder);
    try {
      portal::Connection con = portal::connect();
      portal::init_db(con);
    } catch (...) {
      portal::set_project_root(previous);
      throw;
    }
    // Read while the root still points at the template folder. The connection was closed with the
    // try block, before anyone copies the file.
    path = portal::DB_PATH();
    portal::set_project_root(previous);
  });
  return path;
}

}  // namespace

// The old root is remembered before the new one is set. Nested projects must therefore end in
// reverse order, or a wrong root comes back.
TempProject::TempProject() : root_(unique_folder()), previous_root_(portal::ROOT()) {
  portal::set_project_root(root_);
}

TempProject::~TempProject() {
  portal::set_project_root(previous_root_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

portal::Connection TempProject::connect(bool init) const {
  // DB_PATH() follows the current project root, not root_, so with two projects alive the one made
  // last is meant.
  if (init && !std::filesystem::exists(portal::DB_PATH())) {
    portal::ensure_dirs();
    std::filesystem::copy_file(template_database(), portal::DB_PATH());
  }
  portal::Connection con = portal::connect();
  if (init) portal::init_db(con);
  return con;
}

}  // namespace quorvia::test_support
