#include "utils/theme_helpers.h"

namespace quernly {
namespace {

// Written once at start-up on the GUI thread and only read afterwards.
ThemeManager* _theme_manager_instance = nullptr;

}  // namespace

void set_theme_manager(ThemeManager* instance) { _theme_manager_instance = instance; }

ThemeManager* get_theme_manager() { return _theme_manager_instance; }

}  // namespace quernly
