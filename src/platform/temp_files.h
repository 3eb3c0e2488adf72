#pragma once
// Temporary files that an interrupted run removes on its way out.
//
// The atomic writer lists its temporary file here for as long as the file
// exists under its temporary name. An interrupt handler (see
// `remove_temp_files_on_interrupt` in platform/process_start.h) then removes
// every listed file before the process ends, so a batch stopped with Ctrl-C
// leaves no hidden half-written file beside its outputs. The list is a fixed
// set of lock-free slots: reading and clearing it is safe inside a signal
// handler.

#include <signal.h>

namespace quernly::platform {

// The signals that stop a run and have it remove the listed files first:
// a hang-up, Ctrl-C and a plain `kill`.
inline constexpr int kInterruptSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Lists one temporary file while it lives, or until `release`. The path text
// must stay unchanged and alive while it is listed. When every slot is taken
// (more writes at once than slots) the file simply goes unlisted.
class TempFileClaim {
 public:
  TempFileClaim() = default;
  ~TempFileClaim() { release(); }
  TempFileClaim(const TempFileClaim&) = delete;
  TempFileClaim& operator=(const TempFileClaim&) = delete;

  void claim(const char* path) noexcept;
  void release() noexcept;

 private:
  int slot_ = -1;
};

// Holds the interrupt signals back in the calling thread while it lives, so that
// a step such as "create the file and list it" or "rename it and unlist it"
// is never cut in two by the interrupt handler; a signal that arrives
// meanwhile is handled when the step is over.
class InterruptsHeld {
 public:
  InterruptsHeld() noexcept;
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t saved_;  // the thread's mask before
  bool restore_ = false;
};

// Deletes every listed temporary file. Async-signal-safe.
void remove_listed_temp_files() noexcept;

}  // namespace quernly::platform
