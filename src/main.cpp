// The process entry: sets the process up, chooses between the command-line run
// and the windowed program, and turns the way the run ended into the exit
// status (0 when it returns, N for an exit request, 1 for an unhandled error).

#include <exception>
#include <iostream>
#include <string>
#include <system_error>

#include "main_gui.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "utils/cli_handler.h"
#include "utils/cli_options.h"
#include "utils/program_exit.h"

namespace {

// Ends a windowed start that cannot load the window library: one line on
// standard error, status 1.
[[noreturn]] void window_library_failure(const std::string& reason) {
  std::cout.flush();
  std::cerr << "无法打开窗口：" << reason << '\n';
  std::cerr.flush();
  quernly::exit_program(1);
}

// The windowed program. Its code lies in the window library beside the
// executable (see main_gui.h), found from the executable's own folder, never
// from the working folder or the library search path; loading it here, and
// only here, keeps Qt Gui and Widgets out of every command-line run. The run
// ends the program with the event loop's status; an error of the start-up
// goes on to the entry.
[[noreturn]] void main_gui(int& argc, char** argv) {
  std::string path;
  try {
    path = quernly::platform::join_path(quernly::platform::executable_dir(), QUERNLY_WINDOW_LIBRARY);
  } catch (const std::system_error& e) {
    window_library_failure(std::string("找不到程序所在的文件夹（") + e.what() + "）");
  }
  quernly::platform::SharedLibrary library = quernly::platform::SharedLibrary::load(path);
  auto* window_main =
      library.loaded() ? reinterpret_cast<quernly::WindowMain>(library.symbol(quernly::kWindowMainSymbol)) : nullptr;
  if (!window_main) {
    // The system's text usually begins with the path; it is named once.
    std::string reason = library.error();
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    window_library_failure("无法加载窗口组件 " + path + "（" + reason + "）");
  }
  std::exception_ptr error;
  const int status = window_main(&argc, argv, &error);
  if (error) std::rethrow_exception(error);
  quernly::exit_program(status);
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
      // A hang-up, Ctrl-C or SIGTERM during a batch leaves no half-written
      // temporary file behind.
      quernly::platform::remove_temp_files_on_interrupt();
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
