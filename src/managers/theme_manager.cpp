/*
 * Turns a theme id into a style sheet on the running application. The id is looked up in an
 * ordered table, its path is tried against a list of folders, the file found is read and decoded,
 * and the text goes to QApplication; then the current id changes and theme_changed goes out. An
 * unknown id, a missing sheet or an exception while applying ends in a diagnostic line and a false
 * return. The default id cannot be unregistered, so removing the current theme leaves one to fall
 * back on.
 */
#include "managers/theme_manager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/paths.h"
#include "utils/diagnostics.h"
#include "utils/helpers.h"

namespace quernly {
namespace {

struct BuiltinTheme {
  const char* id;
  const char* name;
  const char* path;
  const char* description;
};

constexpr BuiltinTheme kBuiltinThemes[] = {
    {"dark", "深色主题", "themes/dark/theme.qss", "Material Design 深色主题"},
    {"light", "浅色主题", "themes/light/theme.qss", "Material Design 浅色主题"},
};

// QDir::filePath returns an absolute `rel` unchanged, so a theme registered with an absolute path
// ignores `base`.
QString join(const QString& base, const QString& rel) { return QDir(base).filePath(rel); }

// The whole file decoded as UTF-8. A byte-order mark at the start is dropped,
// since Qt's style-sheet parser would otherwise lose the first rule. Throws
// with a description when the file cannot be read or is not valid UTF-8.
QString read_style_sheet(const QString& path) {
  const std::string bytes = platform::read_file(QFile::encodeName(path).toStdString());
  QStringDecoder decoder(QStringConverter::Utf8,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  // The decoder converts only when its result becomes a QString, so hasError() means something
  // only after this line. The view copies nothing; `bytes` has to live until then.
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) {
    throw std::runtime_error("the style sheet is not valid UTF-8 text: " + path.toStdString());
  }
  // ConvertInitialBom keeps the mark as a character: the bytes EF BB BF 51 decode to U+FEFF and
  // "Q", and this leaves "Q".
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text;
}

}  // namespace

}  // namespace quernly

// The images the style sheets use (check marks) are compiled into the
// program; a static library's resources must be registered by name.
static void register_style_images() { Q_INIT_RESOURCE(images); }

namespace quernly {

ThemeManager::ThemeManager(QApplication* app)
    : QObject(nullptr), _app(app), _current_theme(QStringLiteral("dark")), _default_theme(QStringLiteral("dark")) {
  register_style_images();
  _init_builtin_themes();
}

void ThemeManager::_init_builtin_themes() {
  _themes.clear();
  for (const auto& t : kBuiltinThemes) {
    _themes.emplace_back(QString::fromUtf8(t.id),
                         std::make_shared<ThemeInfo>(ThemeInfo{QString::fromUtf8(t.name), QString::fromUtf8(t.path),
                                                               QString::fromUtf8(t.description)}));
  }
}

// A linear search in registration order. Ids are unique because register_theme refuses one that is
// already found here.
std::shared_ptr<ThemeInfo> ThemeManager::find(const QString& theme_id) const {
  for (const auto& [id, info] : _themes) {
    if (id == theme_id) return info;
  }
  return nullptr;
}

QStringList ThemeManager::get_available_themes() const {
  QStringList ids;
  for (const auto& entry : _themes) ids.append(entry.first);
  return ids;
}

std::shared_ptr<ThemeInfo> ThemeManager::get_theme_info(const QString& theme_id) const { return find(theme_id); }

QString ThemeManager::get_theme_name(const QString& theme_id) const {
  const auto info = find(theme_id);
  return info ? info->name : theme_id;
}

QString ThemeManager::get_current_theme() const { return _current_theme; }

// Emits no theme_changed and leaves the sheet alone, so until the next apply_theme the current id
// may differ from the theme on screen.
bool ThemeManager::set_current_theme(const QString& theme_id) {
  if (!find(theme_id)) return false;
  _current_theme = theme_id;
  return true;
}

bool ThemeManager::apply_theme(const QString& theme_id_arg) {
  // A copy: receivers of theme_changed may change what the argument refers to.
  const QString theme_id = theme_id_arg;
  const auto info = find(theme_id);
  if (!info) {
    diag_line(QStringLiteral("Warning: Theme '") + theme_id + QStringLiteral("' not found"));
    return false;
  }
  const QString style_path = _get_style_path(info->path);
  if (!QFileInfo::exists(style_path)) {
    diag_line(QStringLiteral("Warning: Stylesheet not found at ") + style_path);
    return false;
  }
  try {
    // Thrown to reach the handler below, so a null application is reported like an unreadable
    // sheet; the lines after this one use `_app` unchecked.
    if (_app == nullptr) throw std::runtime_error("no application object to apply the style sheet to");
    const QString sheet = read_style_sheet(style_path);
    // Qt restyles every widget on each setStyleSheet, even with the sheet the
    // application already has (the window applies the theme once more at
    // start-up, when a long template library may already be built); the
    // same sheet is not set again.
    if (_app->styleSheet() != sheet) _app->setStyleSheet(sheet);
    _refresh_all_widgets();
    // Reached only once the sheet was read and set; a sheet that fails to decode leaves both the
    // old sheet and the old id in place.
    _current_theme = theme_id;
    emit theme_changed(theme_id);
    diag_line(QStringLiteral("Theme '") + theme_id + QStringLiteral("' applied successfully"));
    return true;
  } catch (const std::exception& e) {
    diag_line(std::string("Error applying theme: ") + e.what());
  } catch (...) {
    diag_line("Error applying theme: unknown error");
  }
  return false;
}

// The first two candidates are relative to the working directory: "themes/dark/theme.qss" is tried
// as "styles/themes/dark/theme.qss", then under "src/styles".
QString ThemeManager::_get_style_path(const QString& theme_path) const {
  const QString src_styles = join(QStringLiteral("src"), QStringLiteral("styles"));
  QStringList candidates = {
      join(QStringLiteral("styles"), theme_path),
      join(src_styles, theme_path),
      resource_path(theme_path),
      resource_path(join(src_styles, theme_path)),
      resource_path(join(QStringLiteral("styles"), theme_path)),
  };
  if (is_packaged_build()) {
    // Put in front, so a packaged build prefers the folder beside the executable to a sheet of the
    // same name in the working directory.
    candidates.prepend(join(join(executable_dir(), QStringLiteral("styles")), theme_path));
  }
  for (const QString& candidate : candidates) {
    if (QFileInfo::exists(candidate)) {
      diag_line(QStringLiteral("Found stylesheet at: ") + candidate);
      return candidate;
    }
  }
  QStringList quoted;
  for (const QString& candidate : candidates) quoted.append(u'\'' + candidate + u'\'');
  diag_line(QStringLiteral("Warning: Stylesheet not found in any of: [") + quoted.join(QStringLiteral(", ")) + u']');
  // This path did not exist when tested, so callers must check again, as apply_theme does.
  return candidates.first();
}

void ThemeManager::_refresh_all_widgets() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    _app->style()->unpolish(widget);
    _app->style()->polish(widget);
    widget->update();
  }
}

// The path is not checked here; a missing sheet shows only when the theme is applied.
bool ThemeManager::register_theme(const QString& theme_id, const QString& name, const QString& path,
                                  const QString& description) {
  if (find(theme_id)) {
    diag_line(QStringLiteral("Warning: Theme '") + theme_id + QStringLiteral("' already exists"));
    return false;
  }
  _themes.emplace_back(theme_id, std::make_shared<ThemeInfo>(ThemeInfo{name, path, description}));
  return true;
}

bool ThemeManager::unregister_theme(const QString& theme_id_arg) {
  // The id is read again after the erase and passed on from there, so it must not refer to a
  // string the table or a caller may change.
  const QString theme_id = theme_id_arg;
  if (theme_id == _default_theme) {
    diag_line(QStringLiteral("Warning: Cannot unregister default theme '") + theme_id + u'\'');
    return false;
  }
  const auto it =
      std::find_if(_themes.begin(), _themes.end(), [&](const auto& entry) { return entry.first == theme_id; });
  if (it == _themes.end()) {
    diag_line(QStringLiteral("Warning: Theme '") + theme_id + QStringLiteral("' not found"));
    return false;
  }
  _themes.erase(it);
  // The entry is already gone when theme_changed goes out, so a receiver that lists the themes no
  // longer sees it.
  if (theme_id == _current_theme) apply_theme(_default_theme);
  return true;
}

}  // namespace quernly
