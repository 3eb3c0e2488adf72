// The platform layer: the in-use test for files that another process holds,
// the path helpers, and atomic file writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "docx_fixture.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "utils/document_processor.h"

namespace quernly {
namespace {

namespace fs = std::filesystem;
using fixture::p;
using fixture::r;

constexpr const char* kCloseFirst = " 请关闭后再试，本软件绝不影响您正在使用的文档！";

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() : path_(fixture::make_temp_dir()) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_bytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot create " << path;
  out << data;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void wait_for_child(pid_t pid, std::chrono::milliseconds limit, int* status_out, bool* timed_out) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      if (timed_out) *timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (status_out) *status_out = status;
}

// Runs `body` in a child process and gives its exit status; nullopt when it
// did not finish within `limit` (it is killed then) or did not exit normally.
std::optional<int> run_in_child(const std::function<int()>& body,
                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) ::_exit(body());
  int status = 0;
  bool timed_out = false;
  wait_for_child(pid, limit, &status, &timed_out);
  if (timed_out || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

enum class Lock { FcntlWrite, FcntlRead, OfdWrite, OfdRead, FlockExclusive, FlockShared };

const char* lock_name(Lock kind) {
  switch (kind) {
    case Lock::FcntlWrite: return "fcntl F_WRLCK";
    case Lock::FcntlRead: return "fcntl F_RDLCK";
    case Lock::OfdWrite: return "OFD write lock";
    case Lock::OfdRead: return "OFD read lock";
    case Lock::FlockExclusive: return "flock LOCK_EX";
    case Lock::FlockShared: return "flock LOCK_SH";
  }
  return "?";
}

bool take_lock(int fd, Lock kind) {
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file
  switch (kind) {
    case Lock::FcntlWrite: fl.l_type = F_WRLCK; return ::fcntl(fd, F_SETLK, &fl) == 0;
    case Lock::FcntlRead: fl.l_type = F_RDLCK; return ::fcntl(fd, F_SETLK, &fl) == 0;
    case Lock::OfdWrite: fl.l_type = F_WRLCK; return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    case Lock::OfdRead: fl.l_type = F_RDLCK; return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    case Lock::FlockExclusive: return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    case Lock::FlockShared: return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  }
  return false;
}

// Another process holding a lock on a file. The lock lives in a child process
// (record locks belong to a process, and closing any descriptor of the file in
// the test process would drop one taken there). The child keeps the lock
// until the holder releases it or goes out of scope, and is always reaped.
class LockHolder {
 public:
  LockHolder(const std::string& path, Lock kind) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Keep only our own pipe ends, so that no other holder's child waits on us.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1] && fd != release[0]) ::close(fd);
      }
      const int fd = ::open(path.c_str(), O_RDWR);
      const char ok = (fd >= 0 && take_lock(fd, kind)) ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      char c;
      while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    if (pid_ > 0) {
      char ok = '0';
      ssize_t n;
      do n = ::read(ready[0], &ok, 1);
      while (n < 0 && errno == EINTR);
      held_ = (n == 1 && ok == '1');
    }
    ::close(ready[0]);
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }

  void release() {
    if (release_fd_ >= 0) {
      ::close(release_fd_);
      release_fd_ = -1;
    }
    if (pid_ > 0) wait_for_child(pid_, std::chrono::seconds(5), nullptr, nullptr);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

int open_descriptor_count() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// --- is_file_locked: what stands at the path ------------------------------------------

TEST(IsFileLocked, DependsOnWhatStandsAtThePath) {
  TempDir tmp;
  write_bytes(tmp / "plain.docx", "content");
  write_bytes(tmp / "empty.docx", "");
  fs::create_directory(tmp / "folder");
  fs::create_directory(tmp / "x.docx");
  fs::create_symlink(tmp / "plain.docx", tmp / "link-to-file.docx");
  fs::create_symlink(tmp / "x.docx", tmp / "link-to-folder.docx");
  fs::create_symlink(tmp / "gone.docx", tmp / "dangling.docx");

  const struct {
    const char* what;
    std::string path;
    bool locked;
  } cases[] = {
      {"nothing there", tmp / "nothing.docx", false},
      {"empty text", "", false},
      {"missing parent folder", tmp / "no/such.docx", false},
      {"path through a file", tmp / "plain.docx/x", false},
      {"plain file", tmp / "plain.docx", false},
      {"empty file", tmp / "empty.docx", false},
      {"link to a file", tmp / "link-to-file.docx", false},
      {"dangling link", tmp / "dangling.docx", false},
      {"character device", "/dev/null", false},
      {"folder", tmp / "folder", true},
      {"folder text with trailing slash", tmp / "folder/", true},
      {"folder named x.docx", tmp / "x.docx", true},
      {"link to a folder", tmp / "link-to-folder.docx", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_file_locked(c.path), c.locked) << c.what << ": " << c.path;
    EXPECT_EQ(platform::is_file_held(c.path), c.locked) << c.what << ": " << c.path;
  }
}

TEST(IsFileLocked, FifoDoesNotBlockAndIsNotHeld) {
  TempDir tmp;
  const std::string fifo = tmp / "管道.docx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer is ever attached: a blocking open would never return.
  const auto status = run_in_child([&] { return is_file_locked(fifo) ? 1 : 0; });
  ASSERT_TRUE(status.has_value()) << "is_file_locked hung on a FIFO";
  EXPECT_EQ(*status, 0) << "a FIFO reported as held";
}

// --- is_file_locked: locks held by another process --------------------------------------

TEST(IsFileLocked, ConflictingLocksOfAnotherProcessCountAsHeld) {
  const struct {
    Lock kind;
    bool locked;
  } cases[] = {
      {Lock::FcntlWrite, true},      {Lock::OfdWrite, true},   {Lock::FlockExclusive, true},
      {Lock::FcntlRead, false},      {Lock::OfdRead, false},   {Lock::FlockShared, false},
  };
  TempDir tmp;
  const std::string file = tmp / "合同.docx";
  write_bytes(file, "content");
  fs::create_symlink(file, tmp / "link.docx");

  for (const auto& c : cases) {
    SCOPED_TRACE(lock_name(c.kind));
    {
      LockHolder holder(file, c.kind);
      ASSERT_TRUE(holder.held());
      EXPECT_EQ(is_file_locked(file), c.locked);
      EXPECT_EQ(is_file_locked(tmp / "link.docx"), c.locked) << "through a link";
      // Asking twice changes nothing: the test itself leaves no lock behind.
      EXPECT_EQ(is_file_locked(file), c.locked);
    }
    // Once the other process lets go, the file is free again.
    EXPECT_FALSE(is_file_locked(file));
  }
}

TEST(IsFileLocked, ChangesNothingAndLeavesNothingOpenOrLocked) {
  TempDir tmp;
  const std::string file = tmp / "a.docx";
  write_bytes(file, "original");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(tmp / "d.docx");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const auto entries_before = entries_of(tmp.path());
  const int fds_before = open_descriptor_count();
  // A blocking open of the FIFO would hang this process for good; make sure
  // it returns before asking here.
  ASSERT_TRUE(run_in_child([&] { return is_file_locked(fifo) ? 1 : 0; }).has_value()) << "hung on a FIFO";

  for (int i = 0; i < 50; ++i) {
    is_file_locked(file);
    is_file_locked(fifo);
    is_file_locked(tmp / "d.docx");
    is_file_locked(tmp / "missing.docx");
  }

  EXPECT_EQ(open_descriptor_count(), fds_before) << "descriptors leaked";
  EXPECT_EQ(entries_of(tmp.path()), entries_before) << "something was created or removed";
  EXPECT_TRUE(fs::is_empty(tmp / "d.docx"));
  EXPECT_EQ(read_bytes(file), "original");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Another process can lock the file exclusively at once.
  const auto status = run_in_child([&] {
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return 2;
    return take_lock(fd, Lock::FlockExclusive) && take_lock(fd, Lock::FcntlWrite) ? 0 : 1;
  });
  EXPECT_EQ(status, std::optional<int>(0));
}

// --- get_marker_counts refuses held templates ----------------------------------------------

TEST(MarkerCountsInUse, FolderNamedLikeATemplateIsReportedAsInUse) {
  TempDir tmp;
  fs::create_directory(tmp / "x.docx");
  try {
    get_marker_counts(tmp / "x.docx");
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    EXPECT_STREQ(e.what(), "文件被占用: x.docx 请关闭后再试，本软件绝不影响您正在使用的文档！");
    EXPECT_EQ(e.kind(), ErrorKind::Permission);
  }
}

TEST(MarkerCountsInUse, TemplateLockedByAnotherProcess) {
  const struct {
    Lock kind;
    bool refused;
  } cases[] = {
      {Lock::FlockExclusive, true}, {Lock::FcntlWrite, true}, {Lock::OfdWrite, true},
      {Lock::FlockShared, false},   {Lock::FcntlRead, false},
  };
  TempDir tmp;
  fs::create_directory(tmp / "模板");
  const std::string file = tmp / "模板/合同.docx";
  fixture::write_docx(file, p(r("{甲方}与{乙方}，{甲方}")));

  for (const auto& c : cases) {
    SCOPED_TRACE(lock_name(c.kind));
    LockHolder holder(file, c.kind);
    ASSERT_TRUE(holder.held());
    try {
      const MarkerCounts counts = get_marker_counts(file);
      EXPECT_FALSE(c.refused) << "counted a template that another process holds";
      EXPECT_EQ(counts, (MarkerCounts{{"甲方", 2}, {"乙方", 1}}));
    } catch (const EngineError& e) {
      EXPECT_TRUE(c.refused) << e.what();
      // The message names the file without its folders.
      EXPECT_EQ(e.what(), std::string("文件被占用: 合同.docx") + kCloseFirst);
      EXPECT_EQ(e.kind(), ErrorKind::Permission);
    }
  }
}

// --- path helpers ----------------------------------------------------------------------

TEST(PathHelpers, JoinPath) {
  const struct {
    std::string folder, name, expected;
  } cases[] = {
      {"/tmp/x/t", "10.docx", "/tmp/x/t/10.docx"},
      {"/tmp/x/t/", "a.docx", "/tmp/x/t/a.docx"},
      {"/", "a.docx", "/a.docx"},
      {"t", "a.docx", "t/a.docx"},
      {"", "a.docx", "a.docx"},
      {"C:", "a.docx", "C:/a.docx"},          // no drive letters here
      {"D:\\t", "a.docx", "D:\\t/a.docx"},    // a backslash is part of the name
      {"D:\\t\\", "a.docx", "D:\\t\\/a.docx"},
      {"/模板//", "合同.docx", "/模板//合同.docx"},  // existing separators stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::join_path(c.folder, c.name), c.expected) << '"' << c.folder << "\" + " << c.name;
  }
}

TEST(PathHelpers, FileNameAndParentPath) {
  const struct {
    std::string path, name, parent;
  } cases[] = {
      {"/a/b/c.docx", "c.docx", "/a/b"},
      {"c.docx", "c.docx", ""},
      {"/x", "x", "/"},
      {"/", "", "/"},
      {"", "", ""},
      {"a/b/", "", "a/b"},
      {"dir/合同.docx", "合同.docx", "dir"},
      {"D:\\t\\a.docx", "D:\\t\\a.docx", ""},
      {"/m/D:\\t\\a.docx", "D:\\t\\a.docx", "/m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::file_name(c.path), c.name) << c.path;
    EXPECT_EQ(platform::parent_path(c.path), c.parent) << c.path;
  }
}

TEST(PathHelpers, Extension) {
  const struct {
    std::string path, ext;
  } cases[] = {
      {"report.DOC", ".DOC"},
      {"/d/合同.docx", ".docx"},
      {"a.b.c", ".c"},
      {"file.", "."},
      {".bashrc", ""},
      {"..x", ""},
      {"..x.y", ".y"},
      {".hidden.docx", ".docx"},
      {"noext", ""},
      {"", ""},
      {"/dir.d/noext", ""},   // a dot in a folder name is no extension
      {"/dir.d/.rc", ""},
      {"dir\\a.b", ".b"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::extension(c.path), c.ext) << c.path;
}

TEST(PathHelpers, EndsWithIgnoreCase) {
  const struct {
    std::string path, suffix;
    bool expected;
  } cases[] = {
      {"A.DOCX", ".docx", true},   {"合同.DocX", ".docx", true}, {".docx", ".docx", true},
      {"docx", ".docx", false},    {"a.docx.bak", ".docx", false}, {"a.doc", ".docx", false},
      {"a.doc", ".doc", true},     {"a.docx", ".doc", false},     {"", ".doc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ends_with_ignore_case(c.path, c.suffix), c.expected) << c.path << " / " << c.suffix;
  }
}

// --- write_file_atomic -------------------------------------------------------------------

TEST(WriteFileAtomic, CreatesTheFileAndLeavesNothingElse) {
  TempDir tmp;
  const std::string path = tmp / "输出.docx";
  const std::string data = std::string("PK\0\x01\xff 合同", 11);
  platform::write_file_atomic(path, data);
  EXPECT_EQ(read_bytes(path), data);
  EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"输出.docx"});
}

TEST(WriteFileAtomic, ReplacesContentAndKeepsPermissionBits) {
  TempDir tmp;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}, mode_t{02750}}) {
    SCOPED_TRACE(mode);
    const std::string path = tmp / "a.docx";
    write_bytes(path, "a longer old content that must go entirely");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);

    platform::write_file_atomic(path, "new");

    EXPECT_EQ(read_bytes(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"a.docx"});
    fs::remove(path);
  }
}

TEST(WriteFileAtomic, EmptyDataGivesAnEmptyFile) {
  TempDir tmp;
  const std::string path = tmp / "a.docx";
  write_bytes(path, "old");
  platform::write_file_atomic(path, "");
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"a.docx"});
}

TEST(WriteFileAtomic, FolderAtThePathFailsAndStaysAsItWas) {
  TempDir tmp;
  const std::string path = tmp / "x.docx";
  fs::create_directory(path);
  write_bytes(path + "/inside.txt", "keep");

  EXPECT_THROW(platform::write_file_atomic(path, "data"), std::system_error);

  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(entries_of(path), std::vector<std::string>{"inside.txt"});
  EXPECT_EQ(read_bytes(path + "/inside.txt"), "keep");
  EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"x.docx"}) << "temporary file left behind";
}

TEST(WriteFileAtomic, MissingFolderFailsAndCreatesNothing) {
  TempDir tmp;
  for (const std::string& path : {tmp / "missing/a.docx", tmp / "missing/deeper/a.docx"}) {
    SCOPED_TRACE(path);
    try {
      platform::write_file_atomic(path, "data");
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace quernly
