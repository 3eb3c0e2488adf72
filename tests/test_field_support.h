#pragma once
// Helpers of the field editing tests: text conversion, a scripted dialog seam
// that also records the buttons of each question, mouse presses and moves on
// a card, drag-enter + drop pairs, a drag runner that drops a card's own
// drag onto a zone, and a walk round a window's focus chain with Tab.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scripted_dialogs.h"
#include "views/field_area.h"
#include "views/field_card.h"

namespace quernly::field_test {

inline std::string s(const QString& q) { return q.toStdString(); }

inline std::vector<std::string> list(const QStringList& l) {
  std::vector<std::string> out;
  for (const auto& item : l) out.push_back(item.toStdString());
  return out;
}

// The short names the field tests share: `using namespace field_test::names;`.
namespace names {
using field_test::list;
using field_test::s;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
}  // namespace names

// Deletes what deleteLater scheduled, as a return to the event loop would.
inline void flush_deletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Scripted dialogs that also keep the buttons and default button of every
// question.
class RecordingDialogs : public fixture::ScriptedDialogs {
 public:
  struct Question {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button;
  };
  std::vector<Question> questions;

  QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton default_button) override {
    questions.push_back({buttons, default_button});
    return ScriptedDialogs::question(parent, title, text, buttons, default_button);
  }
};

inline void send_mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// A left press at `from`, then one move to `to` with `held` buttons.
inline void press_and_move(QWidget* w, QPoint from, QPoint to, Qt::MouseButtons held = Qt::LeftButton,
                           Qt::MouseButton pressed = Qt::LeftButton) {
  send_mouse(w, QEvent::MouseButtonPress, from, pressed, pressed);
  send_mouse(w, QEvent::MouseMove, to, Qt::NoButton, held);
}

struct DropResult {
  bool entered = false;  // the drag-enter was accepted
  bool dropped = false;  // the drop was accepted
  Qt::DropAction action = Qt::IgnoreAction;
};

// Sends a drag-enter and, when it is accepted, a drop at `pos` (in `target`'s
// coordinates).
inline DropResult enter_and_drop(QWidget* target, QPoint pos, const QMimeData* mime,
                                 Qt::DropActions possible = Qt::MoveAction,
                                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  DropResult r;
  QDragEnterEvent enter(pos, possible, mime, Qt::LeftButton, modifiers);
  QApplication::sendEvent(target, &enter);
  r.entered = enter.isAccepted();
  if (!r.entered) return r;
  QDropEvent drop(QPointF(pos), possible, mime, Qt::LeftButton, modifiers);
  QApplication::sendEvent(target, &drop);
  r.dropped = drop.isAccepted();
  r.action = drop.dropAction();
  return r;
}

// A point in `zone` coordinates for a point of its card column.
inline QPoint zone_point(FieldZone* zone, QPoint content_pos) { return zone->content_widget->mapTo(zone, content_pos); }

// The vertical centre of `card` in its column.
inline int centre_y(FieldCard* card) { return card->geometry().center().y(); }

// Installs a drag runner for the lifetime of the object. By default each
// drag is recorded and dropped nowhere.
class DragScript {
 public:
  struct Seen {
    QString text;
    QStringList formats;
    Qt::DropActions supported;
  };
  std::vector<Seen> seen;
  std::function<void(QDrag&)> on_drag;

  DragScript() {
    set_drag_runner([this](QDrag& drag, Qt::DropActions supported) {
      seen.push_back({drag.mimeData()->text(), drag.mimeData()->formats(), supported});
      if (on_drag) on_drag(drag);
      return Qt::IgnoreAction;
    });
  }
  ~DragScript() { set_drag_runner({}); }
  DragScript(const DragScript&) = delete;
  DragScript& operator=(const DragScript&) = delete;
};

// Lays a widget out at `size` on the offscreen screen.
inline void show_at(QWidget& w, QSize size) {
  w.resize(size);
  w.show();
  QApplication::processEvents();
}

// What a focus stop is: "marker:input", "marker:map", "marker:unmap" or
// "marker:function" for a field card's own widgets, "other" for anything else.
inline std::string focus_stop_name(QWidget* w) {
  if (w == nullptr) return "none";
  for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    auto* card = qobject_cast<FieldCard*>(p);
    if (card == nullptr) continue;
    const std::string marker = s(card->marker);
    if (w == card->value_input) return marker + ":input";
    if (w == card->map_button) return marker + ":map";
    if (w == card->unmap_button) return marker + ":unmap";
    if (w == card->auto_combo) return marker + ":function";
    return marker + ":?";
  }
  return "other";
}

// Gives `start` the focus in its active window and presses Tab, as a user
// does, once round the focus chain: the names of every stop, `start` first.
inline std::vector<std::string> tab_walk(QWidget* start) {
  // Cards just put into a column are shown once the event loop runs.
  QApplication::processEvents();
  // The window itself must be the active one: a toast over it, shown last,
  // may hold the activation while the window still counts as active.
  QWidget* window = start->window();
  window->activateWindow();
  EXPECT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
  start->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(QApplication::focusWidget(), start);
  std::vector<std::string> stops;
  QWidget* at = start;
  for (int i = 0; i < 500 && at != nullptr; ++i) {
    stops.push_back(focus_stop_name(at));
    QTest::keyClick(at, Qt::Key_Tab);
    at = QApplication::focusWidget();
    if (at == start) return stops;
  }
  ADD_FAILURE() << "Tab never came back to where it started";
  return stops;
}

// The markers of the card inputs among `stops`, in walk order.
inline std::vector<std::string> inputs_of(const std::vector<std::string>& stops) {
  std::vector<std::string> out;
  const std::string suffix = ":input";
  for (const auto& stop : stops) {
    if (stop.size() > suffix.size() && stop.compare(stop.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(stop.substr(0, stop.size() - suffix.size()));
    }
  }
  return out;
}

}  // namespace quernly::field_test
