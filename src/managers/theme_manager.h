#pragma once
// The theme registry: the table of known themes, the current theme, and the
// application-wide style sheet that a theme brings.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class QApplication;

namespace quernly {

// One theme of the table.
struct ThemeInfo {
  QString name;         // display name, listed by the preferences dialog
  QString path;         // style sheet, relative to a style folder, "/"-separated
  QString description;  // kept for get_theme_info, shown nowhere
};

// Finds, applies and switches the theme style sheets. One instance exists per
// process (see theme_helpers.h). Every diagnostic is one line on standard
// output; nothing is shown to the user.
class ThemeManager : public QObject {
  Q_OBJECT

 public:
  // Registers "dark" and "light" and makes "dark" current. Applies nothing.
  explicit ThemeManager(QApplication* app);

  // Registered ids in registration order (a new list).
  QStringList get_available_themes() const;
  // The registered entry itself, shared with the table; nullptr when `theme_id`
  // is not registered.
  std::shared_ptr<ThemeInfo> get_theme_info(const QString& theme_id) const;
  // The entry's name, or `theme_id` itself when it is not registered.
  QString get_theme_name(const QString& theme_id) const;
  QString get_current_theme() const;
  // Makes a registered id current without applying it; false otherwise.
  bool set_current_theme(const QString& theme_id);

  // Sets the theme's style sheet on the whole application, repolishes the
  // top-level windows, makes the theme current and emits theme_changed.
  // False, with a diagnostic line, when the theme or its sheet is unusable.
  bool apply_theme(const QString& theme_id);

  // Appends a theme; false when the id is taken. Applies nothing.
  bool register_theme(const QString& theme_id, const QString& name, const QString& path,
                      const QString& description = QString());
  // Removes a theme other than the default; when it was current the default
  // theme is applied. False when refused.
  bool unregister_theme(const QString& theme_id);

  // Where the style sheet `theme_path` is: the first existing candidate, or
  // the first candidate when none exists.
  QString _get_style_path(const QString& theme_path) const;
  // Unpolishes, polishes and repaints every top-level widget.
  void _refresh_all_widgets();

 signals:
  // Emitted by every successful apply_theme, after `theme_id` became current.
  void theme_changed(const QString& theme_id);

 private:
  void _init_builtin_themes();
  std::shared_ptr<ThemeInfo> find(const QString& theme_id) const;

  QApplication* _app;
  // Registration order. Entries are shared so that what get_theme_info hands
  // out stays valid while the table changes.
  std::vector<std::pair<QString, std::shared_ptr<ThemeInfo>>> _themes;
  QString _current_theme;
  const QString _default_theme;
};

}  // namespace quernly
