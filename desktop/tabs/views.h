// The views of the desktop window: every tab with a table, built on the tab family, with their
// option lists and the shared mandant. The window builds them once, after its tab bar and
// before it arms its timers, and keeps them until its widgets are gone.
#pragma once

#include <memory>

namespace quorvia::desktop {

class ShellServices;
class TabFamily;

class Views {
 public:
  explicit Views(ShellServices& shell);
  ~Views();
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;

  TabFamily& family() { return *family_; }

 private:
  std::unique_ptr<TabFamily> family_;
};

// Runs the tab builders in tab order on their pages, hands the option refill to the shell,
// then arms the shared mandant (so its first value starts no change).
std::unique_ptr<Views> build_views(ShellServices& shell);

}  // namespace quorvia::desktop
