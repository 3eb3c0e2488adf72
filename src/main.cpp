// The process entry: sets the process up, chooses between the command-line run
// and the windowed program, and turns the way the run ended into the exit
// status (0 when it returns, N for an exit request, 1 for an unhandled error).

#include <iostream>

#include "platform/process_start.h"
#include "utils/cli_handler.h"
#include "utils/program_exit.h"

namespace {

// The windowed program. It is not built yet: say so and end with status 1.
[[noreturn]] void main_gui(int& argc, char** argv) {
  (void)argc;
  (void)argv;
  std::cerr << "错误: 窗口界面尚未构建，目前只能以命令行方式运行（--help 查看用法）\n";
  quernly::exit_program(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a missing standard stream would otherwise
  // be taken over by the next file opened, and printing would write into it.
  quernly::platform::open_missing_standard_streams();
  quernly::platform::ignore_broken_pipe();
  quernly::platform::set_shell_identity("Orlenvale.Quernly");

  quernly::set_process_arguments(argc, argv);
  try {
    if (quernly::has_cli_args()) {
      quernly::run_cli();
    } else {
      main_gui(argc, argv);
    }
  } catch (const quernly::ExitRequest& request) {
    std::cout.flush();
    return request.status;
  } catch (...) {
    std::cout.flush();
    std::cerr << quernly::describe_unhandled_error(std::current_exception()) << '\n';
    std::cerr.flush();
    return 1;
  }
  std::cout.flush();
  return 0;
}
