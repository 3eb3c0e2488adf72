#pragma once
// What the main window's source files (main_window*.cpp, one per concern)
// share: the text conversions and the store write that reports its failure.
// Stored record texts are read with the store's record_text. Internal to the
// window; nothing else includes it.

#include <QString>

#include <string>
#include <system_error>

#include "utils/config_manager.h"
#include "views/main_window.h"

namespace quernly {

namespace main_window_support {

using Json = store::Json;

inline QString qs(const std::string& text) { return QString::fromStdString(text); }
inline std::string ss(const QString& text) { return text.toStdString(); }

}  // namespace main_window_support

// Here rather than in one source file: every concern's file writes the store.
template <class F>
bool MainWindow::_store_write(F&& write) {
  try {
    write();
    return true;
  } catch (const std::system_error& e) {
    _report_store_failure(main_window_support::qs(e.what()));
  }
  return false;
}

}  // namespace quernly
