#pragma once
// Every modal dialog of the program goes through this seam: message boxes,
// text and item input, the folder chooser, context menus, the program's own
// dialogs and opening a folder in the file manager. The program uses the
// real implementation; tests install a scripted one so that no dialog ever
// blocks them and every question asked can be checked.

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QWidget;

namespace quernly {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Message boxes. Their text is always shown as plain text, so a file or
  // marker name can never be taken for markup.
  virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton default_button);
  virtual void information(QWidget* parent, const QString& title, const QString& text);
  virtual void warning(QWidget* parent, const QString& title, const QString& text);
  virtual void critical(QWidget* parent, const QString& title, const QString& text);

  // The text entered, or nothing when the dialog was cancelled.
  virtual std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                          const QString& text);
  // The item chosen, or nothing when the dialog was cancelled.
  virtual std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                          const QStringList& items, int current, bool editable);
  // The folder chosen; empty when the chooser was cancelled.
  virtual QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir,
                                         QFileDialog::Options options);

  // Runs `menu` at `global_pos`; the action chosen, or nullptr.
  virtual QAction* exec_menu(QMenu& menu, const QPoint& global_pos);
  // Runs one of the program's own dialogs modally; its result code.
  virtual int exec_dialog(QDialog& dialog);

  // Opens a URL (a local folder) with the desktop's handler.
  virtual bool open_url(const QUrl& url);
};

// The dialogs in use: the real ones unless a test installed others.
Dialogs& dialogs();

// Installs `replacement` (not owned); nullptr restores the real dialogs.
void set_dialogs(Dialogs* replacement);

}  // namespace quernly
