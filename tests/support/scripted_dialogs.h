#pragma once
// A stand-in for the program's dialogs in widget tests: every dialog the code
// opens is recorded and answered from a script at once, so no test blocks.
// Constructing one installs it; destroying it restores the real dialogs.

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QPoint>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "views/dialogs.h"

namespace quernly::fixture {

class ScriptedDialogs : public Dialogs {
 public:
  struct Call {
    QString kind;   // "question", "information", "warning", "critical", "get_text", "get_item",
                    // "directory", "menu", "dialog", "open_url"
    QString title;  // title, caption or menu/dialog object name
    QString text;   // text, label, start folder or URL
  };

  ScriptedDialogs() { set_dialogs(this); }
  ~ScriptedDialogs() override { set_dialogs(nullptr); }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  // Answers, taken in order; when a queue is empty the dialog is cancelled
  // (No, nothing entered, no folder, no action, rejected).
  std::deque<QMessageBox::StandardButton> answers;
  std::deque<std::optional<QString>> texts;
  std::deque<QString> directories;
  std::function<QAction*(QMenu&)> choose_action;
  std::function<int(QDialog&)> run_dialog;

  std::vector<Call> calls;
  std::vector<QUrl> opened_urls;

  // The calls of one kind.
  std::vector<Call> of_kind(const QString& kind) const {
    std::vector<Call> out;
    for (const auto& c : calls) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }

  QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
    calls.push_back({"question", title, text});
    return take(answers, QMessageBox::No);
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    calls.push_back({"information", title, text});
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    calls.push_back({"warning", title, text});
  }
  void critical(QWidget*, const QString& title, const QString& text) override {
    calls.push_back({"critical", title, text});
  }
  std::optional<QString> get_text(QWidget*, const QString& title, const QString& label, const QString&) override {
    calls.push_back({"get_text", title, label});
    return next_text();
  }
  std::optional<QString> get_item(QWidget*, const QString& title, const QString& label, const QStringList&, int,
                                  bool) override {
    calls.push_back({"get_item", title, label});
    return next_text();
  }
  QString get_existing_directory(QWidget*, const QString& caption, const QString& dir, QFileDialog::Options) override {
    calls.push_back({"directory", caption, dir});
    return take(directories, QString());
  }
  QAction* exec_menu(QMenu& menu, const QPoint&) override {
    calls.push_back({"menu", menu.objectName(), menu.title()});
    return choose_action ? choose_action(menu) : nullptr;
  }
  int exec_dialog(QDialog& dialog) override {
    calls.push_back({"dialog", dialog.objectName(), dialog.windowTitle()});
    return run_dialog ? run_dialog(dialog) : QDialog::Rejected;
  }
  bool open_url(const QUrl& url) override {
    calls.push_back({"open_url", QString(), url.toString()});
    opened_urls.push_back(url);
    return true;
  }

 private:
  // The next answer of `queue`, or `fallback` when none is left.
  template <class T>
  static T take(std::deque<T>& queue, T fallback) {
    if (!queue.empty()) {
      fallback = std::move(queue.front());
      queue.pop_front();
    }
    return fallback;
  }

  // The next answer of `texts`; none when none is left. The text is taken out
  // as a QString and the answer made from it: GCC 12 warns (wrongly,
  // -Wmaybe-uninitialized) wherever a std::optional<QString> is moved or
  // copied, at -O2 and with the sanitizers.
  std::optional<QString> next_text() {
    if (texts.empty()) return std::nullopt;
    const bool answered = texts.front().has_value();
    QString text = answered ? *texts.front() : QString();
    texts.pop_front();
    if (!answered) return std::nullopt;
    return std::optional<QString>(std::in_place, std::move(text));
  }
};

}  // namespace quernly::fixture
