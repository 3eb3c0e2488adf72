// The windowed start-up, built into the window library that the entry loads
// only when it opens a window (see main_gui.h).

#include "main_gui.h"

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "managers/theme_manager.h"
#include "platform/paths.h"
#include "platform/process.h"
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

// While the application object connects to the display, Qt's messages are
// held back. When Qt cannot start any platform (no display, a display that
// does not answer, a platform plugin that is missing) it ends the process with
// a fatal message, which would abort it with a core dump and a screenful of
// text; instead the program writes one line that says why, with Qt's own
// reason, and ends with status 1. When the connection succeeds, the held
// messages are passed on unchanged, in their order.
class PlatformStartGuard {
 public:
  PlatformStartGuard() { previous_ = qInstallMessageHandler(&PlatformStartGuard::handle); }
  ~PlatformStartGuard() { release(); }
  PlatformStartGuard(const PlatformStartGuard&) = delete;
  PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

  // Restores the handler that was in place and hands it the held messages.
  void release() {
    if (!previous_) return;
    qInstallMessageHandler(previous_);
    std::vector<Held> held;
    {
      const std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (const Held& m : held) {
      const QMessageLogContext context(m.file.c_str(), m.line, m.function.c_str(), m.category.c_str());
      previous_(m.type, context, m.text);
    }
    previous_ = nullptr;
  }

 private:
  struct Held {
    QtMsgType type;
    std::string file;
    int line;
    std::string function;
    std::string category;
    QString text;
  };

  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) fail(text);
    const std::lock_guard lock(mutex_);
    held_.push_back({type, context.file ? context.file : "", context.line, context.function ? context.function : "",
                     context.category ? context.category : "", text});
  }

  // Qt's reason: its first message about the platform (what the platform
  // plugin said), else the first line of the fatal message.
  [[noreturn]] static void fail(const QString& fatal_text) {
    QString reason;
    {
      const std::lock_guard lock(mutex_);
      for (const Held& m : held_) {
        if (m.type != QtDebugMsg && m.category.rfind("qt.qpa", 0) == 0) {
          reason = m.text;
          break;
        }
      }
    }
    if (reason.trimmed().isEmpty()) reason = fatal_text.section(QLatin1Char('\n'), 0, 0);
    reason = reason.simplified();
    const QByteArray line = QStringLiteral("无法打开窗口：没有可用的显示（%1）\n").arg(reason).toUtf8();
    std::cout.flush();
    std::fflush(stdout);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
    // Qt is half way through building its application object; no destructor
    // may run now, so the process ends at once.
    std::_Exit(1);
  }

  static inline std::mutex mutex_;
  static inline std::vector<Held> held_;
  QtMessageHandler previous_ = nullptr;
};

// The windowed program: prepares the application, applies the stored theme,
// shows the main window and runs the event loop until the window closes; the
// loop's result ends the program.
[[noreturn]] void main_gui(int& argc, char** argv) {
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  std::optional<PlatformStartGuard> start_guard(std::in_place);
  QApplication app(argc, argv);
  start_guard.reset();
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

// The library's one export (see main_gui.h). The end of the run crosses back
// into the executable as a status or a captured error, never as an exception
// in flight, so the two sides need not agree on how exceptions travel.
// clang-format off
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
    int quernly_window_main_v1(int* argc, char** argv, std::exception_ptr* error) {
  // clang-format on
  static_assert(std::is_same_v<decltype(&quernly_window_main_v1), quernly::WindowMain>);
  try {
    main_gui(*argc, argv);
  } catch (const quernly::ExitRequest& request) {
    return request.status;
  } catch (...) {
    *error = std::current_exception();
  }
  return 1;
}
