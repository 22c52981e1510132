// The project a piece of work runs on, as a value: the resolved project folder and its database
// file, taken on the UI thread when the work is dispatched. Work off the UI thread opens its own
// connections on this value, so a folder chosen later never redirects work already under way.
//
// The portal core still reads its nine process-wide path settings at call time (the schema
// set-up's recovery of the document store, for one), so the shell re-points them only on the UI
// thread and never while a writer holds a pin on the project they point at:
//   repoint(text) --no pin held--> paths at text; current() is that project
//                 --pin held-----> paths unchanged; current() is the pinned project
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvia::portal {
class Connection;
}

namespace quorvia::desktop {

struct Project {
  std::filesystem::path root;
  std::filesystem::path db_path;
  bool operator==(const Project&) const = default;
};

// The project the core's path settings point at now.
Project core_project();

// Read-only connection on `project` for the thread that opens it: fails with "Datenbank nicht
// gefunden: <path>" when the file is missing; query_only, 30 s busy wait, the core's collations.
std::unique_ptr<portal::Connection> connect_readonly(const Project& project);

// The shell's hold on the core's process-wide paths. UI thread only, except dropping a pin.
class ProjectPaths {
 public:
  // While any copy lives, repoint() leaves the paths alone. Any thread may drop it.
  using Pin = std::shared_ptr<void>;

  // Points the paths at `root_text` (home mark expanded, absolute, links resolved) unless a pin
  // is held; returns the project the next action runs on.
  Project repoint(const std::string& root_text);
  Project current() const { return core_project(); }
  Pin pin();
  bool pinned() const { return pins_->load() > 0; }

 private:
  std::shared_ptr<std::atomic<int>> pins_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace quorvia::desktop
