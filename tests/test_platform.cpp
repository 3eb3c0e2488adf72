// The platform layer: the in-use test for files that another process holds,
// the path helpers, and atomic file writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "docx_fixture.h"
#include "platform/file_lock.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "test_support.h"
#include "utils/document_processor.h"

namespace quernly {
namespace {

namespace fs = std::filesystem;
using fixture::as_unprivileged_user;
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
      {Lock::FcntlWrite, true}, {Lock::OfdWrite, true}, {Lock::FlockExclusive, true},
      {Lock::FcntlRead, false}, {Lock::OfdRead, false}, {Lock::FlockShared, false},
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

// is_file_locked counts a folder as held, since it cannot be opened as a
// file; the engine names it as a folder before it asks.
TEST(MarkerCountsInUse, FolderNamedLikeATemplateIsNamedAsAFolderNotAsInUse) {
  TempDir tmp;
  fs::create_directory(tmp / "x.docx");
  ASSERT_TRUE(is_file_locked(tmp / "x.docx"));
  try {
    get_marker_counts(tmp / "x.docx");
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(std::string(e.what()), "是文件夹，不是普通文件: " + (tmp / "x.docx"));
    EXPECT_EQ(e.kind(), ErrorKind::Value);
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
      {"C:", "a.docx", "C:/a.docx"},        // no drive letters here
      {"D:\\t", "a.docx", "D:\\t/a.docx"},  // a backslash is part of the name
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
      // clang-format off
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
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(platform::extension(c.path), c.ext) << c.path;
}

TEST(PathHelpers, EndsWithIgnoreCase) {
  const struct {
    std::string path, suffix;
    bool expected;
  } cases[] = {
      {"A.DOCX", ".docx", true}, {"合同.DocX", ".docx", true},   {".docx", ".docx", true},
      {"docx", ".docx", false},  {"a.docx.bak", ".docx", false}, {"a.doc", ".docx", false},
      {"a.doc", ".doc", true},   {"a.docx", ".doc", false},      {"", ".doc", false},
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

// Data that a producer makes goes into the temporary file as it is made, so
// the whole of it is never held in memory. A write may move back to fill in
// what it left open (a header) and on again; the file in place holds exactly
// what was written.
TEST(WriteFileAtomic, AProducerWritesIntoTheTemporaryFileAsItGoes) {
  TempDir tmp;
  const std::string path = tmp / "out.docx";
  write_bytes(path, "old");
  std::string expected;
  platform::write_file_atomic(path, [&](platform::OutputFile& out) {
    auto put = [&](const std::string& data) {
      EXPECT_TRUE(out.write(data.data(), data.size()));
      expected.replace(out.position() - data.size(), data.size(), data);
    };
    put("HEAD");
    for (int i = 0; i < 48; ++i) put(std::string(std::size_t{64} << 10, static_cast<char>('a' + i % 26)));
    // 3 MB made, most of it in the temporary file already; the old file stands.
    const auto names = entries_of(tmp.path());
    ASSERT_EQ(names.size(), 2u);
    const std::string temp = names[0] == "out.docx" ? names[1] : names[0];
    EXPECT_TRUE(platform::is_atomic_temp_name(temp, "out.docx")) << temp;
    EXPECT_GE(fs::file_size(tmp / temp), std::uintmax_t{2} << 20);
    EXPECT_EQ(read_bytes(path), "old");
    // Back to fill in the header, into the middle across what was written
    // and what was not yet, past the end, and on at the end.
    out.seek(0);
    put("head");
    out.seek(out.size() - 1000);
    put(std::string(300'000, 'y'));
    out.seek(out.size());
    put("tail");
    EXPECT_EQ(out.size(), expected.size());
  });
  EXPECT_EQ(read_bytes(path), expected);
  EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"out.docx"});
}

// Every byte of a write passes through the file's buffer, also those of a
// write many times its size, and a write may start anywhere: inside what is
// buffered, inside what already reached the file, at the end or past it (a
// gap reads as zeros). Writes of sizes about the buffer's and far beyond it,
// at random places, give the file the bytes of a model that applies them to a
// string.
TEST(WriteFileAtomic, WritesOfEverySizeAtEveryPlaceGiveTheBytesWritten) {
  constexpr std::size_t kBuffer = std::size_t{64} << 10;
  const std::size_t sizes[] = {
      0, 1, 7, kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer, 3 * kBuffer + 5, std::size_t{2} << 20};
  TempDir tmp;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string path = tmp / ("out" + std::to_string(seed));
    std::string expected;
    platform::write_file_atomic(path, [&](platform::OutputFile& out) {
      for (int step = 0; step < 80; ++step) {
        // Mostly on at the end; sometimes back into what was written, or past the end.
        const unsigned where = random() % 6;
        std::uint64_t at = out.size();
        if (where == 0 && out.size() > 0) at = random() % out.size();
        if (where == 1) at = out.size() - std::min<std::uint64_t>(out.size(), random() % (2 * kBuffer));
        if (where == 2) at = out.size() + (random() % 2 == 0 ? 1 + random() % 2 : random() % 1000);
        out.seek(at);
        const std::size_t size = random() % 3 == 0 ? random() % (3 * kBuffer) : sizes[random() % std::size(sizes)];
        // Bytes that differ from place to place and from write to write.
        const unsigned salt = random();
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
        ASSERT_TRUE(out.write(data.data(), data.size()));
        // A write of nothing writes nothing, also past the end.
        if (size > 0 && expected.size() < at + size) expected.resize(at + size, '\0');
        if (size > 0) expected.replace(at, size, data);
        ASSERT_EQ(out.position(), at + size);
        ASSERT_EQ(out.size(), expected.size());
      }
    });
    const std::string written = read_bytes(path);
    ASSERT_EQ(written.size(), expected.size());
    const auto differ = std::mismatch(written.begin(), written.end(), expected.begin());
    EXPECT_TRUE(differ.first == written.end()) << "first differing byte at " << differ.first - written.begin();
  }
}

// Asking for large pages is a hint about memory not yet touched: any range,
// also an empty or a small one or one that starts and ends off the large
// pages' bounds, is taken, and no byte of the memory changes, neither of what
// was written before nor of what is written after.
TEST(LargePages, AskingForThemChangesNoByteOfAnyRange) {
  platform::prefer_large_pages(nullptr, 0);
  constexpr std::size_t kSize = std::size_t{9} << 20;
  const std::unique_ptr<char[]> memory(new char[kSize]);
  for (std::size_t i = 0; i < kSize / 2; ++i) memory[i] = static_cast<char>(i * 31 % 251);
  const struct {
    std::size_t at, size;
  } ranges[] = {{0, 1}, {3, 4095}, {1, kSize - 1}, {kSize / 3, kSize / 3 + 7}, {kSize - 5, 5}};
  for (const auto& range : ranges) platform::prefer_large_pages(memory.get() + range.at, range.size);
  for (std::size_t i = kSize / 2; i < kSize; ++i) memory[i] = static_cast<char>(i * 31 % 251);
  for (std::size_t i = 0; i < kSize; ++i) {
    ASSERT_EQ(memory[i], static_cast<char>(i * 31 % 251)) << i;
  }
}

// A producer that fails leaves the file in place as it was and no temporary
// file, and its error passes on. A write that the system refuses fails with
// the system's reason, whatever the producer made of it.
TEST(WriteFileAtomic, AFailedProducerOrWriteLeavesTheFileAsItWas) {
  TempDir tmp;
  const std::string path = tmp / "a.docx";
  write_bytes(path, "old");
  try {
    platform::write_file_atomic(path, [](platform::OutputFile& out) {
      out.write("new", 3);
      throw std::runtime_error("made nothing");
    });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "made nothing");
  }
  EXPECT_EQ(read_bytes(path), "old");
  EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"a.docx"});

  // A file size limit refuses the write.
  const auto status = run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      platform::write_file_atomic(path, [](platform::OutputFile& out) {
        const std::string data(std::size_t{2} << 20, 'x');
        if (!out.write(data.data(), data.size())) throw std::runtime_error("the producer's own error");
      });
    } catch (const platform::FileError& e) {
      return std::string(e.what()) == "无法写入文件: " + path + ": File too large" ? 0 : 2;
    } catch (...) {
      return 3;
    }
    return 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_bytes(path), "old");
  EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"a.docx"});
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

// Only a regular file is replaced, directly or at the end of links: the
// rename would put a file in place of a device, a FIFO or a socket (as root,
// even of the system's own devices). The node stays, nothing is made, and a
// FIFO is never opened, so the write cannot wait on it.
TEST(WriteFileAtomic, ADeviceAFifoOrASocketAtThePathIsRefusedAndStays) {
  for (const fixture::Node kind : {fixture::Node::Fifo, fixture::Node::Socket, fixture::Node::Device}) {
    SCOPED_TRACE(fixture::node_name(kind));
    if (!fixture::can_make_node(kind)) continue;  // a device needs the superuser
    TempDir tmp;
    ASSERT_TRUE(fixture::make_node(tmp / "node", kind));
    fs::create_symlink("node", tmp / "link.json");
    fs::create_symlink("link.json", tmp / "link-to-link.json");
    for (const std::string& path : {tmp / "node", tmp / "link.json", tmp / "link-to-link.json"}) {
      SCOPED_TRACE(path);
      bool produced = false;
      try {
        platform::write_file_atomic(path, [&](platform::OutputFile&) { produced = true; });
        ADD_FAILURE() << "no error";
      } catch (const platform::FileError& e) {
        EXPECT_EQ(std::string(e.what()), "不是普通文件: " + path);
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
      }
      EXPECT_FALSE(produced);
      EXPECT_THROW(platform::write_file_atomic(path, "data"), platform::FileError);
      EXPECT_TRUE(fixture::is_node(tmp / "node", kind));
      EXPECT_TRUE(fs::is_symlink(tmp / "link.json"));
      EXPECT_EQ(entries_of(tmp.path()), (std::vector<std::string>{"link-to-link.json", "link.json", "node"}));
    }
  }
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

// A name of `length` bytes ending in ".docx": ASCII letters, or Chinese
// characters (three bytes each) after the one or two ASCII letters that make
// the length up, so that the lengths in turn put a character's first, second
// and third byte at any one place.
std::string name_of_length(std::size_t length, bool chinese) {
  const std::size_t body = length - 5;
  if (!chinese) return std::string(body, 'n') + ".docx";
  std::string name(body % 3, 'n');
  for (std::size_t i = 0; i < body / 3; ++i) name += "文";
  return name + ".docx";
}

// Every name the file system takes is written, however little room it
// leaves for what the temporary file's name adds: that name keeps within the
// limit, takes as much of the file's name as fits without splitting a
// character, and counts as a temporary name of that file. A name one byte too
// long fails with the system's reason before anything is made or produced,
// and what the folder held stays.
TEST(WriteFileAtomic, EveryNameTheFileSystemTakesIsWrittenAndALongerOneFailsWithItsReason) {
  TempDir tmp;
  const std::size_t limit = platform::max_name_length(tmp.path());
  if (limit != 255) GTEST_SKIP() << "the test folder takes names of " << limit << " bytes";
  write_bytes(tmp / "keep.docx", "keep");
  for (const bool chinese : {false, true}) {
    for (std::size_t length = 241; length <= 256; ++length) {
      const std::string name = name_of_length(length, chinese);
      ASSERT_EQ(name.size(), length);
      SCOPED_TRACE(name);
      const std::string path = tmp / name;
      std::vector<std::string> temps;  // what stood beside the file while it was written
      bool produced = false;
      const auto write = [&](const std::string& data) {
        platform::write_file_atomic(path, [&](platform::OutputFile& out) {
          produced = true;
          for (const auto& entry : entries_of(tmp.path())) {
            if (entry != "keep.docx" && entry != name) temps.push_back(entry);
          }
          out.write(data.data(), data.size());
        });
      };
      if (length > limit) {
        try {
          write("lost");
          ADD_FAILURE() << "no error";
        } catch (const platform::FileError& e) {
          EXPECT_EQ(std::string(e.what()), "无法写入文件: " + path + ": File name too long");
          EXPECT_EQ(e.code(), std::errc::filename_too_long);
        }
        EXPECT_FALSE(produced);
      } else {
        write("made");
        write("replaced");
        EXPECT_EQ(read_bytes(path), "replaced");
        ASSERT_EQ(temps.size(), 2u);
        for (const auto& temp : temps) {
          EXPECT_LE(temp.size(), limit) << temp;
          EXPECT_TRUE(platform::is_atomic_temp_name(temp, name, limit)) << temp;
          // "." + the part of the name + ".xxxxxxxx.tmp"
          const std::string part = temp.substr(1, temp.size() - 14);
          EXPECT_TRUE(name.starts_with(part)) << temp;
          if (length + 14 <= limit) {
            EXPECT_EQ(part, name);
          } else {
            // Cut within the room left, and before a whole character: at
            // most two bytes short of it, for a character of three.
            EXPECT_LE(part.size(), limit - 14);
            EXPECT_GE(part.size() + (chinese ? 2 : 0), limit - 14);
            EXPECT_NE(static_cast<unsigned char>(name[part.size()]) & 0xC0, 0x80) << "a character split";
          }
        }
        fs::remove(path);
      }
      EXPECT_EQ(read_bytes(tmp / "keep.docx"), "keep");
      EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"keep.docx"});
    }
  }
}

// --- Platform error texts -------------------------------------------------------------

// How often `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(PlatformErrors, NameWhatFailedThePathAndTheSystemsReasonOnce) {
  TempDir tmp;
  const std::string file = tmp / "说明.txt";
  write_bytes(file, "x");
  const std::string folder = tmp / "folder";
  fs::create_directory(folder);
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string expected;  // the whole text
  } cases[] = {
      {"list a file", [&] { platform::list_directory(file); }, "无法读取目录: " + file + ": Not a directory"},
      {"list nothing", [&] { platform::list_directory(tmp / "无"); },
       "无法读取目录: " + (tmp / "无") + ": No such file or directory"},
      {"read a folder", [&] { platform::read_file(folder); }, "无法读取文件: " + folder + ": Is a directory"},
      {"read nothing", [&] { platform::read_file(tmp / "无"); },
       "无法读取文件: " + (tmp / "无") + ": No such file or directory"},
      {"create below a file", [&] { platform::create_directories(file + "/sub"); },
       "无法创建目录: " + file + "/sub: Not a directory"},
      {"write into nothing", [&] { platform::write_file_atomic(tmp / "无/a.json", "x"); },
       "无法写入文件: " + (tmp / "无/a.json") + ": No such file or directory"},
      {"write over a folder", [&] { platform::write_file_atomic(folder, "x"); },
       "无法写入文件: " + folder + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
      EXPECT_EQ(occurrences(e.what(), e.code().message()), 1u) << e.what();
      // Callers that know only std::system_error see the same text.
      const std::system_error& base = e;
      EXPECT_STREQ(base.what(), e.what());
    }
  }
}

// Where the system's reason would name the wrong thing, the text says what
// is wrong in the program's own words; the code stays the system's.
TEST(PlatformErrors, SayWhatIsWrongWhereTheSystemsReasonWouldMislead) {
  TempDir tmp;
  const std::string fifo = tmp / "a.docx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("b.json", tmp / "a.json");
  fs::create_symlink("a.json", tmp / "b.json");
  const std::string loop = tmp / "a.json";
  fs::create_symlink("missing", tmp / "dang");
  const std::string dang = tmp / "dang";
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string expected;  // the whole text
    std::errc code;
  } cases[] = {
      // Opened without waiting for a writer: the FIFO does not block.
      {"read a FIFO", [&] { platform::read_file(fifo); }, "不是普通文件: " + fifo, std::errc::invalid_argument},
      {"read a device", [&] { platform::read_file("/dev/null"); }, "不是普通文件: /dev/null",
       std::errc::invalid_argument},
      // A named file may be of any kind but a folder.
      {"read a folder by name", [&] { platform::read_named_file(tmp.path(), 100); },
       "是文件夹，不是普通文件: " + tmp.path(), std::errc::is_a_directory},
      // Following the links of a file about to be written is part of the write.
      {"write through a loop", [&] { platform::write_file_atomic(loop, "x"); },
       "无法写入文件: " + loop + ": Too many levels of symbolic links", std::errc::too_many_symbolic_link_levels},
      {"check a loop for writing", [&] { platform::check_may_write(loop); },
       "无法写入文件: " + loop + ": Too many levels of symbolic links", std::errc::too_many_symbolic_link_levels},
      {"create at a dangling link", [&] { platform::create_directories(dang); },
       "无法创建目录: " + dang + ": 符号链接的目标不存在: " + dang + " -> missing", std::errc::file_exists},
      {"create below a dangling link", [&] { platform::create_directories(dang + "/sub/deeper"); },
       "无法创建目录: " + dang + "/sub/deeper: 符号链接的目标不存在: " + dang + " -> missing", std::errc::file_exists},
      // A folder to be made where links lead round is named as a loop, as a
      // file there is, not with the system's reason.
      {"create at a loop", [&] { platform::create_directories(loop); }, "符号链接形成循环: " + loop,
       std::errc::too_many_symbolic_link_levels},
      {"create below a loop", [&] { platform::create_directories(loop + "/sub"); },
       "符号链接形成循环: " + loop + "/sub", std::errc::too_many_symbolic_link_levels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
      EXPECT_EQ(e.code(), c.code);
    }
  }
  // Nothing was created or followed to a new file.
  EXPECT_EQ(entries_of(tmp.path()), (std::vector<std::string>{"a.docx", "a.json", "b.json", "dang"}));
}

TEST(PlatformPaths, ALoopOfLinksIsToldApartFromAPathThatNamesNothing) {
  TempDir tmp;
  write_bytes(tmp / "file", "x");
  fs::create_symlink("self", tmp / "self");
  fs::create_symlink("b", tmp / "a");
  fs::create_symlink("a", tmp / "b");
  fs::create_symlink("file", tmp / "to-file");
  fs::create_symlink("missing", tmp / "dangling");
  const struct {
    std::string path;
    bool loop;
  } cases[] = {
      {tmp / "self", true},      {tmp / "a", true},     {tmp / "a/below", true},  {tmp / "missing", false},
      {tmp / "dangling", false}, {tmp / "file", false}, {tmp / "to-file", false}, {tmp / "file/below", false},
      {tmp.path(), false},       {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_link_loop(c.path), c.loop) << c.path;
    if (c.loop) {
      EXPECT_FALSE(platform::exists(c.path)) << c.path;
    }
  }
}

TEST(PlatformErrors, EngineErrorsCarryThePlatformTextOnce) {
  TempDir tmp;
  write_bytes(tmp / "plain", "x");
  try {
    get_doc_files_in_dir(tmp / "plain");
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(std::string(e.what()), "无法读取目录: " + (tmp / "plain") + ": Not a directory");
  }
}

// --- write_file_atomic through symbolic links -------------------------------------------

std::string link_text(const std::string& path) {
  std::error_code ec;
  const auto target = fs::read_symlink(path, ec);
  return ec ? std::string("(no link)") : target.string();
}

TEST(WriteFileAtomic, ALinkStaysAndTheFileItNamesIsReplaced) {
  TempDir tmp;
  fs::create_directories(tmp / "store");
  fs::create_directories(tmp / "dotfiles");
  const std::string target = tmp / "dotfiles/prefs.json";
  struct Case {
    std::string name;
    std::string link_to;  // what the link holds
    bool via_second_link;
  } cases[] = {
      {"absolute", target, false},
      {"relative", "../dotfiles/prefs.json", false},
      {"link to a link", tmp / "dotfiles/alias.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = tmp / "store/preferences.json";
    write_bytes(target, "old content");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    if (c.via_second_link) fs::create_symlink("prefs.json", tmp / "dotfiles/alias.json");
    fs::create_symlink(c.link_to, link);

    platform::write_file_atomic(link, "new");

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(link_text(link), c.link_to);
    EXPECT_EQ(read_bytes(target), "new");
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_of(tmp / "store"), std::vector<std::string>{"preferences.json"});
    EXPECT_EQ(entries_of(tmp / "dotfiles"), c.via_second_link ? (std::vector<std::string>{"alias.json", "prefs.json"})
                                                              : (std::vector<std::string>{"prefs.json"}));
    fs::remove(link);
    fs::remove(tmp / "dotfiles/alias.json");
  }
}

TEST(WriteFileAtomic, ADanglingLinkGetsItsFileAndALoopFails) {
  TempDir tmp;
  fs::create_symlink("real.json", tmp / "link.json");
  platform::write_file_atomic(tmp / "link.json", "data");
  EXPECT_EQ(link_text(tmp / "link.json"), "real.json");
  EXPECT_EQ(read_bytes(tmp / "real.json"), "data");

  fs::create_symlink("b.json", tmp / "a.json");
  fs::create_symlink("a.json", tmp / "b.json");
  try {
    platform::write_file_atomic(tmp / "a.json", "data");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels) << e.what();
  }
  EXPECT_EQ(entries_of(tmp.path()), (std::vector<std::string>{"a.json", "b.json", "link.json", "real.json"}));
}

// --- write_file_atomic and the user's right to write --------------------------------------

TEST(CheckMayWrite, RefusesAFileTheUserMayNotWriteAndPassesTheRest) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);  // the folder is the user's to write
  const std::string path = tmp / "templates.json";
  write_bytes(path, "old");
  fs::create_symlink("templates.json", tmp / "link.json");
  if (::geteuid() == 0) {
    // Another user's file, mode 644.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  } else {
    // The user's own file without owner write permission, though others may
    // write it: the owner's bits decide for the owner.
    ASSERT_EQ(::chmod(path.c_str(), 0466), 0);
  }
  // 0: refused with the expected text, 1: passed, 2: another error or text.
  const auto check = [](const std::string& p) {
    try {
      platform::check_may_write(p);
      return 1;
    } catch (const std::system_error& e) {
      return e.code() == std::errc::permission_denied &&
                     std::string(e.what()) == "无法写入文件: " + p + ": Permission denied"
                 ? 0
                 : 2;
    }
  };
  EXPECT_EQ(as_unprivileged_user([&] { return check(path); }), 0);
  EXPECT_EQ(as_unprivileged_user([&] { return check(tmp / "link.json"); }), 0);
  // Nothing there, a folder, and a file the user may write pass.
  EXPECT_EQ(as_unprivileged_user([&] { return check(tmp / "missing.json"); }), 1);
  EXPECT_EQ(as_unprivileged_user([&] { return check(tmp.path()); }), 1);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(as_unprivileged_user([&] { return check(path); }), 1);
  EXPECT_EQ(read_bytes(path), "old");
}

// --- What the user may not reach or read ---------------------------------------------------

// A file the user may not open for want of permission is no file that another
// program holds: reading it fails and says why. A lock still counts as held
// (ConflictingLocksOfAnotherProcessCountAsHeld).
TEST(IsFileLocked, AFileTheUserMayNotOpenIsNotHeld) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string file = tmp / "合同.docx";
  write_bytes(file, "content");
  const struct {
    const char* what;
    mode_t mode;
  } cases[] = {{"no permission at all", 0000}, {"write permission only", 0200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // 0: not held; 1: held; 2: the file could be opened, so the case proves nothing.
    EXPECT_EQ(as_unprivileged_user([&] {
                const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                  ::close(fd);
                  return 2;
                }
                return is_file_locked(file) ? 1 : 0;
              }),
              0);
  }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(read_bytes(file), "content");
}

// Where exists() finds nothing, only a path at which nothing is counts as
// missing: links that lead round are a loop, and a folder on the way that the
// user may not search hides what is there, so the failure says so.
TEST(PlatformErrors, APathOutOfReachIsNamedForWhatKeepsItThere) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  fs::create_directories(tmp / "locked/sub");
  write_bytes(tmp / "locked/t.docx", "x");
  // Without search permission for its owner too.
  ASSERT_EQ(::chmod((tmp / "locked").c_str(), 0600), 0);
  fs::create_symlink("ring2", tmp / "ring1");
  fs::create_symlink("ring1", tmp / "ring2");
  const std::string denied = ": Permission denied";
  struct Case {
    std::string path;
    platform::FileAction action;
    std::string expected;
    std::errc code;
  } cases[] = {
      {tmp / "none.docx", platform::FileAction::ReadFile, "模板文件不存在: " + (tmp / "none.docx"),
       std::errc::no_such_file_or_directory},
      {tmp / "none/t.docx", platform::FileAction::ReadFile, "模板文件不存在: " + (tmp / "none/t.docx"),
       std::errc::no_such_file_or_directory},
      {"", platform::FileAction::ReadFile, "模板文件不存在: ", std::errc::no_such_file_or_directory},
      {tmp / "ring1", platform::FileAction::ListFolder, "符号链接形成循环: " + (tmp / "ring1"),
       std::errc::too_many_symbolic_link_levels},
      {tmp / "ring1/t.docx", platform::FileAction::ReadFile, "符号链接形成循环: " + (tmp / "ring1/t.docx"),
       std::errc::too_many_symbolic_link_levels},
      {tmp / "locked/t.docx", platform::FileAction::ReadFile, "无法读取文件: " + (tmp / "locked/t.docx") + denied,
       std::errc::permission_denied},
      // Whether anything is there cannot be told.
      {tmp / "locked/none.docx", platform::FileAction::ReadFile, "无法读取文件: " + (tmp / "locked/none.docx") + denied,
       std::errc::permission_denied},
      {tmp / "locked/sub", platform::FileAction::ListFolder, "无法读取目录: " + (tmp / "locked/sub") + denied,
       std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // 0: as expected; 1: found something there; 2: another text or code.
    EXPECT_EQ(as_unprivileged_user([&] {
                if (platform::exists(c.path)) return 1;
                const auto e = platform::FileError::unreachable("模板文件不存在: ", c.path, c.action);
                const std::string text = platform::FileError::unreachable_text("模板文件不存在: ", c.path, c.action);
                if (e.what() == c.expected && text == c.expected && e.code() == c.code) return 0;
                std::fprintf(stderr, "got: %s\n", text.c_str());
                return 2;
              }),
              0);
  }
  ASSERT_EQ(::chmod((tmp / "locked").c_str(), 0700), 0);
}

// --- Temporary files of interrupted writes --------------------------------------------------

TEST(AtomicTempFiles, NamingIsRecognisedExactly) {
  struct Case {
    std::string name;
    bool expected;
  } cases[] = {
      {".a.json.0123abcd.tmp", true},  {".a.json.ffffffff.tmp", true},   {".a.json.0123ABCD.tmp", false},
      {".a.json.0123abc.tmp", false},  {".a.json.0123abcde.tmp", false}, {"a.json.0123abcd.tmp", false},
      {".b.json.0123abcd.tmp", false}, {".a.json.0123abcd.tm", false},   {".a.json.0123abcg.tmp", false},
      {".a.json-0123abcd.tmp", false}, {".a.json.0123abcd.tmpx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_atomic_temp_name(c.name, "a.json"), c.expected) << c.name;
}

// A name too long to stand whole in its temporary name stands there cut to
// the room left, before a whole character; only that cut counts, for the
// length the folder takes.
TEST(AtomicTempFiles, AShortenedNameIsRecognisedOnlyAsTheWriterCutsIt) {
  // 252 bytes: 80 characters of three bytes and "_output.docx"; 241 bytes
  // stand in a temporary name of at most 255, so the 81st character goes.
  std::string stem;
  for (int i = 0; i < 80; ++i) stem += "文";
  const std::string base = stem + "_output.docx";
  const std::string kept = stem + "_";
  ASSERT_EQ(base.size(), 252u);
  // 139 bytes, for a folder that takes 143: the first 129 would end inside
  // the 43rd character, so 128 stand in the temporary name.
  const std::string short_base = "ab" + stem.substr(0, 132) + ".docx";
  struct Case {
    const std::string& base;
    std::size_t max_length;
    std::string name;
    bool expected;
  } cases[] = {
      {base, 255, "." + kept + ".0123abcd.tmp", true},
      {base, 255, "." + kept + ".0123ABCD.tmp", false},
      {base, 255, "." + base + ".0123abcd.tmp", false},  // never made: too long
      {base, 255, "." + stem + ".0123abcd.tmp", false},  // cut shorter than the writer cuts
      {base, 255, "." + kept + "o.0123abcd.tmp", false},
      {base, 255, "." + kept + ".0123abcd.tmp.docx", false},  // a user's own name
      {base, 255, kept + ".0123abcd.tmp", false},
      {base, 1024, "." + base + ".0123abcd.tmp", true},  // room for the whole name
      {base, 1024, "." + kept + ".0123abcd.tmp", false},
      {short_base, 143, ".ab" + stem.substr(0, 126) + ".0123abcd.tmp", true},
      {short_base, 143, ".ab" + stem.substr(0, 127) + ".0123abcd.tmp", false},  // a character split
      {short_base, 143, ".ab" + stem.substr(0, 123) + ".0123abcd.tmp", false},
      {short_base, 255, ".ab" + stem.substr(0, 126) + ".0123abcd.tmp", false},
      {short_base, 255, "." + short_base + ".0123abcd.tmp", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_atomic_temp_name(c.name, c.base, c.max_length), c.expected)
        << c.name << " at " << c.max_length;
  }
  // A name that does not fit itself has no shortened temporary name.
  const std::string too_long = std::string(256, 'n');
  EXPECT_FALSE(platform::is_atomic_temp_name("." + too_long.substr(0, 241) + ".0123abcd.tmp", too_long));
}

// A write of a long name that was killed midway leaves its shortened
// temporary file, which the clean-up then removes; the user's files beside it
// that only look alike stay.
TEST(AtomicTempFiles, TheShortenedFileOfAKilledWriteIsRemovedAndLookAlikesStay) {
  using namespace std::chrono;
  TempDir tmp;
  if (platform::max_name_length(tmp.path()) != 255) GTEST_SKIP() << "the test folder takes other names";
  std::string stem;
  for (int i = 0; i < 80; ++i) stem += "文";
  const std::string base = stem + "_output.docx";
  const std::vector<std::string> alike = {
      "." + stem + ".0123abcd.tmp", "." + stem + "_.0123abcg.tmp", "." + stem + "_-0123abcd.tmp",
      "." + stem + "_.0123abcd.tm", stem + "_.0123abcd.tmp",
  };
  for (const auto& name : alike) write_bytes(tmp / name, "mine");
  const auto before = entries_of(tmp.path());

  fixture::Child writer([&]() -> int {
    platform::write_file_atomic(tmp / base, [](platform::OutputFile& file) {
      const std::string half(1 << 20, 'x');
      file.write(half.data(), half.size());
      for (;;) ::pause();
    });
    return 0;
  });
  for (int i = 0; i < 5000 && entries_of(tmp.path()) == before; ++i) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  writer.stop(SIGKILL);
  std::vector<std::string> left = entries_of(tmp.path());
  ASSERT_EQ(left.size(), before.size() + 1) << "the killed write left no temporary file, or several";
  std::erase_if(left, [&](const std::string& name) { return std::count(alike.begin(), alike.end(), name) > 0; });
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front(), "." + stem + "_." + left.front().substr(left.front().size() - 12));
  EXPECT_TRUE(platform::is_atomic_temp_name(left.front(), base)) << left.front();

  EXPECT_EQ(platform::remove_stale_temp_files(tmp.path(), {base}, system_clock::now() + hours(1), minutes(10)), 1u);
  EXPECT_EQ(entries_of(tmp.path()), before);
}

TEST(AtomicTempFiles, ACompletedWriteLeavesNoneAndAKilledOneLeavesOneOfThatName) {
  TempDir tmp;
  const std::string path = tmp / "a.json";
  platform::write_file_atomic(path, "x");
  EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{"a.json"});

  // A child killed while it writes leaves its temporary file behind: it
  // stops in the middle of its data and waits there for the kill.
  fixture::Child writer([&]() -> int {
    platform::write_file_atomic(path, [](platform::OutputFile& file) {
      const std::string half(1 << 20, 'x');
      file.write(half.data(), half.size());
      for (;;) ::pause();
    });
    return 0;
  });
  const auto others = [&] {
    std::vector<std::string> names = entries_of(tmp.path());
    std::erase(names, "a.json");
    return names;
  };
  for (int i = 0; i < 5000 && others().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  writer.stop(SIGKILL);
  const std::vector<std::string> left = others();
  ASSERT_EQ(left.size(), 1u) << "the killed write left no temporary file, or several";
  EXPECT_TRUE(platform::is_atomic_temp_name(left.front(), "a.json")) << left.front();
  EXPECT_EQ(platform::read_file(path), "x");  // the file itself is the last complete one
}

TEST(AtomicTempFiles, OnlyOldUnlockedFilesOfTheOwnNamingAreRemoved) {
  using namespace std::chrono;
  TempDir tmp;
  const auto now = system_clock::now();
  const auto min_age = minutes(10);
  // Sets the last change of `path` to `age` before now.
  const auto age_by = [&](const std::string& path, system_clock::duration age) {
    const auto t = duration_cast<nanoseconds>((now - age).time_since_epoch()).count();
    const timespec times[2] = {{static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)},
                               {static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  struct Case {
    std::string name;
    enum Kind { File, Folder, Link } kind;
    system_clock::duration age;
    bool locked;
    bool removed;
  } cases[] = {
      {".a.json.00000001.tmp", Case::File, hours(48), false, true},
      {".b.json.00000002.tmp", Case::File, min_age, false, true},
      {".a.json.00000003.tmp", Case::File, min_age - seconds(1), false, false},  // may still be written
      {".a.json.00000004.tmp", Case::File, seconds(0), false, false},
      {".a.json.00000005.tmp", Case::File, hours(48), true, false},   // a writer holds it
      {".c.json.00000006.tmp", Case::File, hours(48), false, false},  // not one of the named files
      {".a.json.tmp", Case::File, hours(48), false, false},
      {"a.json", Case::File, hours(48), false, false},
      {".a.json.00000007.tmp", Case::Folder, hours(48), false, false},
      {".a.json.00000008.tmp", Case::Link, hours(48), false, false},
  };
  std::vector<int> held;
  for (const auto& c : cases) {
    const std::string path = tmp / c.name;
    switch (c.kind) {
      case Case::File:
        write_bytes(path, "partial");
        break;
      case Case::Folder:
        fs::create_directory(path);
        break;
      case Case::Link:
        fs::create_symlink("a.json", path);
        break;
    }
    if (c.locked) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      held.push_back(fd);
    }
    age_by(path, c.age);
  }

  const std::size_t removed = platform::remove_stale_temp_files(tmp.path(), {"a.json", "b.json"}, now, min_age);

  std::size_t expected_removed = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(!fs::exists(fs::symlink_status(tmp / c.name)), c.removed) << c.name;
    expected_removed += c.removed ? 1 : 0;
  }
  EXPECT_EQ(removed, expected_removed);
  for (int fd : held) ::close(fd);
  EXPECT_EQ(platform::remove_stale_temp_files(tmp / "no such folder", {"a.json"}, now, min_age), 0u);
}

}  // namespace
}  // namespace quernly

// The command line keeps the local time zone for the run: without TZ it names
// the system's own zone file (so every local time stays the same), and a TZ
// the user set is kept. Run in child processes, since it changes the
// environment.
TEST(LocalTimeZone, KeptForTheRunWithTheSameLocalTimes) {
  struct Case {
    const char* tz;        // nullptr: unset
    const char* expected;  // TZ afterwards
  } cases[] = {{nullptr, ":/etc/localtime"}, {"Asia/Shanghai", "Asia/Shanghai"}, {"", ""}};
  for (const auto& c : cases) {
    const auto status = quernly::fixture::run_in_child([&] {
      if (c.tz) ::setenv("TZ", c.tz, 1);
      else ::unsetenv("TZ");
      ::tzset();
      const std::time_t instants[] = {0, 1718000000, 1798761600};
      std::tm before[3]{};
      for (int i = 0; i < 3; ++i) ::localtime_r(&instants[i], &before[i]);
      quernly::platform::keep_local_time_zone();
      const char* tz = std::getenv("TZ");
      bool ok = tz && std::string(tz) == c.expected;
      for (int i = 0; i < 3; ++i) {
        std::tm after{};
        ::localtime_r(&instants[i], &after);
        ok = ok && after.tm_hour == before[i].tm_hour && after.tm_mday == before[i].tm_mday &&
             after.tm_gmtoff == before[i].tm_gmtoff;
      }
      return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << (c.tz ? c.tz : "(unset)");
  }
}
