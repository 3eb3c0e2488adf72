#include "platform/temp_files.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace quernly::platform {

namespace {

// More than the writes that ever run at once (the command line writes one
// document at a time; the window at most a few).
constexpr int kSlots = 16;

using Slot = std::atomic<const char*>;
static_assert(Slot::is_always_lock_free, "the interrupt handler reads the slots");

Slot g_slots[kSlots];

}  // namespace

void TempFileClaim::claim(const char* path) noexcept {
  release();
  for (int i = 0; i < kSlots; ++i) {
    const char* expected = nullptr;
    if (g_slots[i].compare_exchange_strong(expected, path)) {
      slot_ = i;
      return;
    }
  }
}

void TempFileClaim::release() noexcept {
  if (slot_ < 0) return;
  g_slots[slot_].store(nullptr);
  slot_ = -1;
}

InterruptsHeld::InterruptsHeld() noexcept {
  sigset_t block;
  sigemptyset(&block);
  for (const int sig : kInterruptSignals) sigaddset(&block, sig);
  restore_ = ::pthread_sigmask(SIG_BLOCK, &block, &saved_) == 0;
}

InterruptsHeld::~InterruptsHeld() {
  if (restore_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void remove_listed_temp_files() noexcept {
  for (auto& slot : g_slots) {
    if (const char* path = slot.load()) ::unlink(path);
  }
}

}  // namespace quernly::platform
