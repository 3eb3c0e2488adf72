#include "utils/cli_output.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quernly {

namespace {

// How standard output fared during the run: the text of its first failed
// write ("写入标准输出失败: <reason>"), and whether the user has been told
// already on standard error.
struct OutputState {
  std::string failure;
  bool told = false;
};

OutputState& output_state() {
  static OutputState state;
  return state;
}

}  // namespace

void forget_lost_output() { output_state() = {}; }

void write_checked(std::string_view text) {
  std::cout.clear();
  errno = 0;
  std::cout << text;
  std::cout.flush();
  if (std::cout) return;
  const int err = errno != 0 ? errno : EIO;
  std::cout.clear();
  std::clearerr(stdout);
  std::string failure = "写入标准输出失败: " + std::generic_category().message(err);
  if (output_state().failure.empty()) output_state().failure = failure;
  throw std::runtime_error(failure);
}

void write_text(std::string_view text) {
  try {
    write_checked(text);
  } catch (const std::runtime_error&) {
  }
}

void say(std::string_view line) { write_text(std::string(line) + '\n'); }

void say_error(std::string_view line) {
  try {
    write_checked(std::string(line) + '\n');
  } catch (const std::runtime_error&) {
    std::cerr << line << '\n';
    std::cerr.flush();
    output_state().told = true;
  }
}

bool report_lost_output() {
  OutputState& state = output_state();
  if (state.failure.empty() || state.told) return false;
  std::cout.flush();
  std::cerr << "错误: " << state.failure << '\n';
  std::cerr.flush();
  state.told = true;
  return true;
}

}  // namespace quernly
