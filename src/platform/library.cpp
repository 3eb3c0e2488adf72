#include "platform/library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quernly::platform {

#if defined(_WIN32)

namespace {

std::wstring to_wide(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// The system's text for the calling thread's last error, in UTF-8.
std::string last_error_text() {
  const DWORD code = ::GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), size, nullptr, nullptr);
  }
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

SharedLibrary SharedLibrary::load(const std::string& path) {
  SharedLibrary library;
  // The altered search path looks for the library's own dependencies in
  // its folder first, not in the folder of the executable only.
  library.handle_ = ::LoadLibraryExW(to_wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library.handle_) library.error_ = last_error_text();
  return library;
}

void* SharedLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  void* address = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (!address) error_ = last_error_text();
  return address;
}

#else

SharedLibrary SharedLibrary::load(const std::string& path) {
  SharedLibrary library;
  // Its symbols stay its own (RTLD_LOCAL): nothing it brings replaces a
  // symbol of the executable or of a library loaded later.
  library.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.handle_) {
    const char* text = ::dlerror();
    library.error_ = text ? text : "dlopen failed";
  }
  return library;
}

void* SharedLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) {
    const char* text = ::dlerror();
    error_ = text ? text : std::string("undefined symbol: ") + name;
  }
  return address;
}

#endif

}  // namespace quernly::platform
