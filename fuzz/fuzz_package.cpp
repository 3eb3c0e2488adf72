// libFuzzer harness of the .docx package layer: reads a package from the
// fuzzer's bytes, counts its markers and fills it through the engine's own
// entry points, as the command line and the window do with a template file.
// A package that the engine writes must read back with the main part it was
// given. Built only with -DQUERNLY_BUILD_FUZZ=ON (see README).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "utils/document_processor.h"
#include "utils/docx/package.h"

namespace {

// Scratch folders: one per process that runs inputs, named
// quernly-fuzz-XXXXXX, in memory when /dev/shm exists. The process holds an
// flock on its folder for as long as it runs; the kernel drops the lock
// however the process ends.
// - A process that ends through exit() (the end of -runs or -max_total_time,
//   each job of -fork, the merge steps) removes its own folder.
// - On a crash, a timeout, running out of memory or an interrupt libFuzzer
//   ends the process with _Exit, which runs no exit handler. Every harness
//   process, as it starts and as it ends through exit(), removes the folders
//   whose lock nobody holds: with -fork the parent does so as it ends, after
//   its jobs; otherwise the next run does.
// Between inputs the folder is empty.

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "quernly-fuzz-";

const fs::path& scratch_base() {
  static const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base;
}

// This process's folder (empty until the first input) and the descriptor that
// holds its lock. Never destroyed, so that the exit handler can still use it.
struct Scratch {
  std::string dir;
  int lock = -1;
};

Scratch& scratch() {
  static Scratch* const state = new Scratch;
  return *state;
}

// The folder `dir`, opened and locked without waiting: -1 when it is gone,
// is no folder of its own (a link) or another process holds its lock.
int lock_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes the scratch folders of processes that are gone. A folder that its
// maker has not locked yet may be taken for one of them: the maker then finds
// the lock held or the folder gone and makes another.
void remove_abandoned_folders() {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(scratch_base(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(kFolderPrefix, 0) == 0) folders.push_back(it->path());
  }
  for (const fs::path& folder : folders) {
    if (folder == scratch().dir) continue;
    const int fd = lock_folder(folder.string());
    if (fd < 0) continue;
    fs::remove_all(folder, ec);
    ::close(fd);
  }
}

bool same_file(const std::string& path, int fd) {
  struct stat by_path {};
  struct stat by_fd {};
  return ::stat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
         by_path.st_ino == by_fd.st_ino;
}

// This process's folder, made and locked at the first call.
const std::string& scratch_dir() {
  Scratch& state = scratch();
  for (int attempt = 0; state.dir.empty() && attempt < 100; ++attempt) {
    std::string dir = (scratch_base() / (std::string(kFolderPrefix) + "XXXXXX")).string();
    if (!mkdtemp(dir.data())) break;
    const int fd = lock_folder(dir);
    if (fd >= 0 && same_file(dir, fd)) {
      state.dir = std::move(dir);
      state.lock = fd;  // kept open: the lock lasts as long as the process
    } else if (fd >= 0) {
      ::close(fd);  // removed by another process before the lock was taken
    } else {
      ::rmdir(dir.c_str());  // being removed by another process, or not to be opened
    }
  }
  if (state.dir.empty()) std::abort();
  return state.dir;
}

void at_exit() {
  Scratch& state = scratch();
  if (!state.dir.empty()) {
    std::error_code ec;
    fs::remove_all(state.dir, ec);
    ::close(state.lock);
    state.dir.clear();
    state.lock = -1;
  }
  remove_abandoned_folders();
}

void round_trip(const std::string& bytes) {
  using quernly::docx::Package;
  using quernly::docx::PackageError;
  std::string main_xml;
  std::string written;
  try {
    auto package = Package::from_bytes(bytes);
    main_xml = package.take_main_part();
    // A changed main part, so that the part is written anew.
    main_xml += "<!-- filled -->";
    written = package.bytes_with_main_part(main_xml);
  } catch (const PackageError&) {
    return;  // refused: fine
  }
  // What the engine wrote must read back, with the main part it was given.
  try {
    auto again = Package::from_bytes(written);
    if (again.take_main_part() != main_xml) {
      std::fprintf(stderr, "written package reads back with another main part\n");
      std::abort();
    }
  } catch (const PackageError& e) {
    std::fprintf(stderr, "written package cannot be read back: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  remove_abandoned_folders();
  std::atexit(at_exit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  round_trip(bytes);

  const std::string path = scratch_dir() + "/t.docx";
  const std::string out = scratch_dir() + "/out.docx";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  quernly::FieldValues values;
  try {
    for (const auto& [name, count] : quernly::get_marker_counts(path)) {
      if (values.size() < 8) values.insert_or_assign(name, "值\t" + std::to_string(count) + "\n");
    }
  } catch (const quernly::EngineError&) {
  }
  values.insert_or_assign("甲方", "东方贸易");
  try {
    quernly::replace_markers(path, values, out);
    // The filled copy is a template the engine can read again.
    quernly::get_marker_counts(out);
  } catch (const quernly::EngineError& e) {
    if (std::filesystem::exists(out) && std::string(e.what()).rfind("读取文档失败: ", 0) == 0) {
      std::fprintf(stderr, "filled copy cannot be read: %s\n", e.what());
      std::abort();
    }
  }
  std::filesystem::remove(out);
  std::filesystem::remove(path);
  return 0;
}
