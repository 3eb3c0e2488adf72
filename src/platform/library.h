#pragma once
// Loading a shared library at run time and looking up a function in it
// (dlopen on POSIX systems, LoadLibrary on Windows).

#include <string>

namespace quernly::platform {

// A loaded library. It stays loaded until the process ends: code that came
// from it (objects, exceptions, Qt's exit handlers) may outlive any owner.
class SharedLibrary {
 public:
  // Loads the library file at `path`, an absolute path, resolving every
  // symbol at once so a damaged library fails here and not in the middle of
  // a run. Returns an empty object when that fails; `error()` then holds the
  // system's text.
  static SharedLibrary load(const std::string& path);

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The address of the exported symbol `name`, or nullptr when the library
  // has none (or is not loaded); `error()` then holds the system's text.
  void* symbol(const char* name);

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace quernly::platform
