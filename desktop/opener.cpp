// The default opener: the local pages' own default-handler start.
#include "desktop/opener.h"

#include "pages/report_kit.h"

namespace quorvia::desktop {

Opener default_opener() {
  Opener opener;
  opener.open_file = [](const std::filesystem::path& file) { return pages::open_with_default_handler(file.string()); };
  opener.open_web = [](const std::string& address) { return pages::open_with_default_handler(address); };
  return opener;
}

}  // namespace quorvia::desktop
