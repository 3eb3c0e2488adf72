/*
 * Runs the program's modal dialogs through one replaceable object. dialogs() hands out the object
 * given to set_dialogs, or the built-in g_real when there is none, and callers use its virtual
 * methods. The message-box methods share show_box, while the others go straight to Qt, with text
 * and item input turning a cancel into an empty optional.
 */
#include "views/dialogs.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QInputDialog>
#include <QMenu>
#include <QPoint>

namespace quernly {

namespace {

QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, title, text, buttons, parent);
  // Left at its default, QMessageBox guesses from the content whether the text is rich text.
  box.setTextFormat(Qt::PlainText);
  // NoButton leaves the choice of default to QMessageBox; the three notice methods rely on this.
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
  const int result = box.exec();
  // The cast holds because only standard buttons are ever added to the box; a custom button would
  // make exec() return some other value.
  return static_cast<QMessageBox::StandardButton>(result);
}

Dialogs g_real;
Dialogs* g_current = nullptr;

}  // namespace

QMessageBox::StandardButton Dialogs::question(QWidget* parent, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button) {
  return show_box(parent, QMessageBox::Question, title, text, buttons, default_button);
}

void Dialogs::information(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void Dialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void Dialogs::critical(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

std::optional<QString> Dialogs::get_text(QWidget* parent, const QString& title, const QString& label,
                                         const QString& text) {
  bool ok = false;
  const QString result = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
  // A cancel and an accepted blank field both give an empty string; only `ok` tells them apart.
  if (!ok) return std::nullopt;
  return result;
}

std::optional<QString> Dialogs::get_item(QWidget* parent, const QString& title, const QString& label,
                                         const QStringList& items, int current, bool editable) {
  bool ok = false;
  // With `editable` set, the result may be a text that is not in `items`.
  const QString result = QInputDialog::getItem(parent, title, label, items, current, editable, &ok);
  if (!ok) return std::nullopt;
  return result;
}

QString Dialogs::get_existing_directory(QWidget* parent, const QString& caption, const QString& dir,
                                        QFileDialog::Options options) {
  return QFileDialog::getExistingDirectory(parent, caption, dir, options);
}

// Blocks in a nested event loop, so widgets of the caller may be gone when it returns;
// choose_from_menu checks for that.
QAction* Dialogs::exec_menu(QMenu& menu, const QPoint& global_pos) { return menu.exec(global_pos); }

int Dialogs::exec_dialog(QDialog& dialog) { return dialog.exec(); }

bool Dialogs::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

// Looked up anew at each call, so a replacement takes effect from the next call on, but not for a
// reference obtained earlier.
Dialogs& dialogs() { return g_current ? *g_current : g_real; }

// Only the pointer is stored: the replacement must stay alive until another one, or nullptr, is
// set.
void set_dialogs(Dialogs* replacement) { g_current = replacement; }

}  // namespace quernly
