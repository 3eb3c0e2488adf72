// The process entry: sets the process up, chooses between the command-line run
// and the windowed program, and turns the way the run ended into the exit
// status (0 when it returns, N for an exit request, 1 for an unhandled error).

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "managers/theme_manager.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "utils/cli_handler.h"
#include "utils/config_manager.h"
#include "utils/program_exit.h"
#include "utils/theme_helpers.h"
#include "views/dialogs.h"
#include "views/main_window.h"

namespace {

// The application icon: assets/icons/app.ico, else app.png, under the parent
// of the folder that holds the executable (not that folder itself). Nothing
// when neither exists.
std::optional<std::string> get_icon_path() {
  std::string exe_dir;
  try {
    exe_dir = quernly::platform::executable_dir();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const std::string base = quernly::platform::parent_path(exe_dir);
  const std::string icons = quernly::platform::join_path(quernly::platform::join_path(base, "assets"), "icons");
  for (const char* name : {"app.ico", "app.png"}) {
    const std::string candidate = quernly::platform::join_path(icons, name);
    if (quernly::platform::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// Clears the process-wide theme registry when the one it names goes away.
struct ThemeRegistration {
  explicit ThemeRegistration(quernly::ThemeManager* registry) { quernly::set_theme_manager(registry); }
  ~ThemeRegistration() { quernly::set_theme_manager(nullptr); }
  ThemeRegistration(const ThemeRegistration&) = delete;
  ThemeRegistration& operator=(const ThemeRegistration&) = delete;
};

// Tells the user why the program cannot start; the error then goes on to the
// entry, which describes it on standard error and ends with status 1.
void show_start_failure(const QString& what, const std::exception& error) {
  quernly::dialogs().critical(nullptr, QStringLiteral("启动失败"), what + QString::fromStdString(error.what()));
}

// The windowed program: prepares the application, applies the stored theme,
// shows the main window and runs the event loop until the window closes; the
// loop's result ends the program.
[[noreturn]] void main_gui(int& argc, char** argv) {
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quernly"));
  QApplication::setOrganizationName(QStringLiteral("Orlenvale"));
  // Where the desktop has no process identity, the shell groups the windows
  // by the desktop file name.
  QGuiApplication::setDesktopFileName(QStringLiteral("Orlenvale.Quernly"));

  const std::optional<std::string> icon_path = get_icon_path();
  if (icon_path) QApplication::setWindowIcon(QIcon(QString::fromStdString(*icon_path)));

  // Fontconfig puts a CJK family in its place where this one is missing.
  QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));

  std::unique_ptr<quernly::ConfigManager> store;
  try {
    store = std::make_unique<quernly::ConfigManager>();
  } catch (const std::exception& e) {
    show_start_failure(QStringLiteral("无法创建配置目录，程序无法启动：\n"), e);
    throw;
  }

  quernly::ThemeManager theme_manager(&app);
  ThemeRegistration registration(&theme_manager);

  const quernly::store::Json stored = store->get_preference("theme", "dark");
  QString theme_id = stored.is_string() ? QString::fromStdString(stored.get<std::string>()) : QString();
  // An unknown theme would leave the program unstyled: the default stands in.
  if (!theme_manager.get_available_themes().contains(theme_id)) theme_id = QStringLiteral("dark");
  theme_manager.set_current_theme(theme_id);
  theme_manager.apply_theme(theme_id);

  std::unique_ptr<quernly::MainWindow> window;
  try {
    window = std::make_unique<quernly::MainWindow>();
  } catch (const std::exception& e) {
    show_start_failure(QStringLiteral("程序无法启动：\n"), e);
    throw;
  }
  if (icon_path) window->setWindowIcon(QIcon(QString::fromStdString(*icon_path)));
  window->show();

  const int status = app.exec();
  window.reset();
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
      // Ctrl-C during a batch leaves no half-written temporary file behind.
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
