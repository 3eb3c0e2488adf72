// The platform layer: the in-use test for files that another process holds,
// the path helpers, and atomic file writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "docx_fixture.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "test_support.h"
#include "utils/document_processor.h"

namespace quernly {
namespace {

namespace fs = std::filesystem;
using fixture::entries_of;
using fixture::Lock;
using fixture::lock_name;
using fixture::LockHolder;
using fixture::p;
using fixture::r;
using fixture::read_bytes;
using fixture::run_in_child;
using fixture::take_lock;
using fixture::TempDir;
using fixture::write_bytes;

constexpr const char* kCloseFirst = " 请关闭后再试，本软件绝不影响您正在使用的文档！";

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
