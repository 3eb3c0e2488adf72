#pragma once
// The process-wide theme registry. The windowed start-up creates the one
// ThemeManager and registers it here before any window exists; windows and
// widgets fetch it instead of being handed it.

namespace quernly {

class ThemeManager;

// Makes `instance` the registry from now on (nullptr clears the slot). The
// instance is referenced, never owned or deleted.
void set_theme_manager(ThemeManager* instance);

// The registered registry, or nullptr when none was registered.
ThemeManager* get_theme_manager();

}  // namespace quernly
