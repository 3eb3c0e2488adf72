#pragma once
// Scaffolding shared by the engine tests: a scratch folder, raw file reads and
// writes, catching an EngineError, another process that holds a lock on a
// file, and a fixed clock in a chosen time zone.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "utils/clock.h"
#include "utils/document_processor.h"

namespace quernly::fixture {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder; `name` may hold further folders.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }

 private:
  std::string path_;
};

// Writes `data` to `path` as it is, replacing any earlier content.
inline void write_bytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot create " << path;
  out << data;
}

// The bytes of the file at `path`; empty when it cannot be read.
std::string read_bytes(const std::string& path);

// The names of the entries of folder `dir`, sorted.
std::vector<std::string> entries_of(const std::string& dir);

// File system entries that are neither a regular file nor a folder.
enum class Node {
  Fifo,    // a FIFO without reader or writer: opening it for reading would wait
  Socket,  // a Unix socket that nobody listens on any more
  Device,  // a character device with the numbers of the null device (1, 3)
};

const char* node_name(Node kind);

// Makes a node of `kind` at `path`; false when it cannot be made. Only the
// superuser may make a device: tests skip that kind otherwise
// (can_make_node).
bool make_node(const std::string& path, Node kind);
bool can_make_node(Node kind);

// True when a node of `kind` stands at `path` itself (a link there is not
// followed), a device with the numbers make_node gives it.
bool is_node(const std::string& path, Node kind);

// The EngineError that `f` throws; a test failure when it throws none.
template <class F>
EngineError capture(F&& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no EngineError thrown";
  return EngineError(ErrorKind::General, "");
}

// The kinds of lock another program may hold on a file: POSIX record locks
// (per process), open file description locks, and BSD flock.
enum class Lock { FcntlWrite, FcntlRead, OfdWrite, OfdRead, FlockExclusive, FlockShared };

const char* lock_name(Lock kind);

// Takes a lock of `kind` on the whole of open file `fd` without waiting.
bool take_lock(int fd, Lock kind);

// Another process holding a lock on a file. The lock lives in a child process
// (record locks belong to a process, and closing any descriptor of the file in
// the test process would drop one taken there). The child keeps the lock
// until the holder releases it or goes out of scope, and is always reaped.
class LockHolder {
 public:
  LockHolder(const std::string& path, Lock kind);
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }

  void release();

 private:
  std::optional<Child> child_;
  int release_fd_ = -1;
  bool held_ = false;
};

// A test whose local time is UTC and whose clock stands still at the moment
// `moment` gives, unless the test sets another zone or clock. The time zone
// and the system clock are back after each test.
class FixedClockTest : public ::testing::Test {
 protected:
  explicit FixedClockTest(std::function<TimePoint()> moment) : moment_(std::move(moment)) {}
  void SetUp() override;
  void TearDown() override;
  // Sets the TZ variable (as "CST-8") for the rest of the test.
  static void set_tz(const char* tz);

 private:
  std::function<TimePoint()> moment_;
  std::optional<std::string> saved_tz_;
};

}  // namespace quernly::fixture
