// The toast notification: its look per kind, its placement, and its life from
// fade-in to deletion, with the pointer resting on it or not.

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <memory>
#include <string>

#include "views/toast_notification.h"

namespace quernly {
namespace {

// Waits end as soon as their condition holds, so this large bound costs no time in a passing run;
// it only limits how long a failing one hangs.
constexpr int kGuardMs = 5000;  // upper bound of every wait; never reached when things work

std::string s(const QString& q) { return q.toStdString(); }

// The tolerance is absolute, which suits opacities between 0 and 1: 0.995 counts as 1.0, while
// 0.98 does not.
bool near(double a, double b) { return std::fabs(a - b) < 0.01; }

// The event is delivered synchronously, so the toast's handler has finished when this returns and
// the caller can check its effect on the next line. sendEvent does not take ownership, which is
// why the event may live on the stack.
void enter(QWidget* w) {
  QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(w, &e);
}

void leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

// A QPointer turns null when its object is destroyed, so this waits for the deletion itself, not
// just for the toast to be hidden. qWaitFor keeps processing events meanwhile, which timers,
// animations and deferred deletion need to make progress.
bool wait_gone(const QPointer<ToastNotification>& t) {
  return QTest::qWaitFor([&] { return t.isNull(); }, kGuardMs);
}

// Also returns true when the toast is already gone, so that a missed fade does not use up the
// whole guard time. Callers must therefore check the pointer for null before they use the toast
// again.
bool wait_fading_out(const QPointer<ToastNotification>& t) {
  return QTest::qWaitFor([&] { return t.isNull() || t->hide_animation->state() == QAbstractAnimation::Running; },
                         kGuardMs);
}

// --- Construction and look -------------------------------------------------

TEST(Toast, IconPerKindOnOneGreen) {
  struct Case {
    const char* kind;
    const char* icon;
  };
  // Kinds are matched exactly, case included: "Error" gets the info icon, not the error one. The
  // fallback concerns the icon alone, as message_type keeps the text it was given, even an empty
  // one.
  const Case cases[] = {
      {"success", "✓"}, {"info", "ℹ"},    {"warning", "⚠"}, {"error", "✗"},
      {"Error", "ℹ"},   {"SUCCESS", "ℹ"}, {"", "ℹ"},        {"notice", "ℹ"},
  };
  // Toasts on the stack in this file are never shown, because closing one deletes it, which must
  // not happen to a stack object. Those that live through a display are made with new.
  const ToastNotification reference("m", "info");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ToastNotification toast("消息", c.kind);
    EXPECT_EQ(s(toast.icon_label->text()), c.icon);
    EXPECT_EQ(s(toast.message_type), c.kind);
    // Same box for every kind: warnings and errors included.
    EXPECT_EQ(toast.container->styleSheet(), reference.container->styleSheet());
  }
  // Comparing the kinds with each other would still pass if they shared a wrong style, so the
  // reference itself is checked for the real values.
  EXPECT_TRUE(reference.container->styleSheet().contains("background-color: #4CAF50;"));
  EXPECT_TRUE(reference.container->styleSheet().contains("border-radius: 8px;"));
  EXPECT_EQ(s(reference.icon_label->styleSheet()), "background-color: transparent;");
  EXPECT_EQ(s(reference.message_label->styleSheet()), "background-color: transparent;");
}

TEST(Toast, BuiltHiddenWithItsWidgetsAndSettings) {
  ToastNotification toast("已扫描 3 个模板", "success");
  EXPECT_FALSE(toast.isVisible());
  EXPECT_EQ(s(toast.message), "已扫描 3 个模板");
  // Compared as a whole, so one extra flag fails the test. Qt::Tool makes the toast a window of
  // its own even when it has a parent, hence its position is in screen coordinates.
  EXPECT_EQ(toast.windowFlags(), Qt::FramelessWindowHint | Qt::Tool);
  EXPECT_TRUE(toast.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(toast.testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(toast.hasMouseTracking());

  EXPECT_TRUE(toast.timer->isSingleShot());
  EXPECT_FALSE(toast.timer->isActive());
  // Being a child of the toast, the timer is destroyed with it and cannot fire into a deleted
  // object.
  EXPECT_EQ(toast.timer->parent(), &toast);
  EXPECT_FALSE(toast._is_hovered);
  // This is the value before any show_toast call; the call replaces it with its own duration.
  EXPECT_EQ(toast._hide_duration, 3000);

  EXPECT_EQ(s(toast.container->objectName()), "toastContainer");
  EXPECT_EQ(s(toast.icon_label->objectName()), "toastIcon");
  EXPECT_EQ(s(toast.message_label->objectName()), "toastMessage");
  EXPECT_EQ(toast.icon_label->font().family(), "Arial");
  EXPECT_EQ(toast.icon_label->font().pointSize(), 20);
  EXPECT_EQ(toast.icon_label->font().weight(), QFont::Bold);
  EXPECT_EQ(toast.message_label->font().family(), "Microsoft YaHei UI");
  EXPECT_EQ(toast.message_label->font().pointSize(), 11);
  EXPECT_EQ(toast.message_label->font().weight(), QFont::Normal);
  EXPECT_TRUE(toast.message_label->wordWrap());

  auto* outer = qobject_cast<QVBoxLayout*>(toast.layout());
  ASSERT_NE(outer, nullptr);
  // Without margins the container fills the toast, so the toast's width and height are those of
  // the visible box and placement needs no correction.
  EXPECT_EQ(outer->contentsMargins(), QMargins(0, 0, 0, 0));
  ASSERT_EQ(outer->count(), 1);
  EXPECT_EQ(outer->itemAt(0)->widget(), toast.container);
  auto* inner = qobject_cast<QHBoxLayout*>(toast.container->layout());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->contentsMargins(), QMargins(20, 16, 20, 16));
  EXPECT_EQ(inner->spacing(), 12);
  ASSERT_EQ(inner->count(), 2);
  EXPECT_EQ(inner->itemAt(0)->widget(), toast.icon_label);
  EXPECT_EQ(inner->itemAt(1)->widget(), toast.message_label);
  // The icon keeps its own width and the message takes whatever is left over.
  EXPECT_EQ(inner->stretch(0), 0);
  EXPECT_EQ(inner->stretch(1), 1);
}

TEST(Toast, FadeAnimations) {
  ToastNotification toast("m");
  struct Expect {
    QPropertyAnimation* anim;
    double from;
    double to;
  };
  // The two fades mirror each other, so one loop checks both: same target, length and easing, with
  // start and end swapped.
  for (const Expect& e : {Expect{toast.show_animation, 0.0, 1.0}, Expect{toast.hide_animation, 1.0, 0.0}}) {
    EXPECT_EQ(e.anim->targetObject(), &toast);
    EXPECT_EQ(e.anim->parent(), &toast);
    EXPECT_EQ(e.anim->propertyName(), "windowOpacity");
    EXPECT_EQ(e.anim->duration(), 300);
    EXPECT_TRUE(near(e.anim->startValue().toDouble(), e.from));
    EXPECT_TRUE(near(e.anim->endValue().toDouble(), e.to));
    EXPECT_EQ(e.anim->easingCurve().type(), QEasingCurve::InOutQuad);
    // Construction starts neither fade; that is left to show_toast and the end of the display
    // time.
    EXPECT_EQ(e.anim->state(), QAbstractAnimation::Stopped);
  }
}

TEST(Toast, MessageIsPlainTextWithLineBreaks) {
  // The tags would be taken for markup by a label that detects rich text on its own. As text()
  // returns the source string in either case, it is the format check that proves the tags are
  // shown literally.
  const QString message = "<b>模板.docx</b>\n第二行 & {标记}";
  ToastNotification toast(message, "warning");
  EXPECT_EQ(toast.message_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(toast.message_label->text(), message);
  EXPECT_EQ(toast.icon_label->textFormat(), Qt::PlainText);

  // A line break in the message starts a second line.
  ToastNotification one_line("第一行", "info");
  ToastNotification two_lines("第一行\n第二行", "info");
  EXPECT_GE(two_lines.message_label->sizeHint().height(), one_line.message_label->sizeHint().height() * 2 - 2);
  // Each line has three characters of the same width and the widest line sets the width, so the
  // second line must not widen the label.
  EXPECT_EQ(two_lines.message_label->sizeHint().width(), one_line.message_label->sizeHint().width());
}

TEST(Toast, LongMessageWraps) {
  QWidget parent;
  parent.setGeometry(100, 50, 800, 600);
  // The text has no spaces, so it can wrap only between characters. The parent owns the toast and
  // deletes it at the end of the test if it is still there.
  auto* toast = new ToastNotification(QString(400, QChar(0x5B57)), "info", &parent);
  ToastNotification single("字", "info");
  // Gives the label its laid-out height without showing the toast, as a measure of one line.
  single.adjustSize();
  toast->show_toast(50);
  EXPECT_GT(toast->message_label->height(), single.message_label->height() * 2);
}

// --- Placement ---------------------------------------------------------------

TEST(Toast, PlacedTwentyPixelsInFromTheParentsLastPixel) {
  QWidget parent;
  parent.setGeometry(100, 50, 800, 600);
  // QRect::right() is the last pixel inside, not the edge after it: 100 + 800 - 1 = 899, and
  // likewise 50 + 600 - 1 = 649 for the bottom. Placement counts from these values.
  ASSERT_EQ(parent.geometry().right(), 899);
  ASSERT_EQ(parent.geometry().bottom(), 649);
  QPointer<ToastNotification> toast = new ToastNotification("已完成", "success", &parent);
  toast->show_toast();
  EXPECT_TRUE(toast->isVisible());
  // The toast's size depends on the font, so the expected corner is worked out from its actual
  // width and height.
  EXPECT_EQ(toast->pos(), QPoint(899 - toast->width() - 20, 649 - toast->height() - 20));

  // A toast of 320 x 76 lands at (559, 553).
  toast->resize(320, 76);
  const QRect g = parent.geometry();
  // In numbers: 899 - 320 - 20 = 559 and 649 - 76 - 20 = 553.
  EXPECT_EQ(QPoint(g.right() - toast->width() - 20, g.bottom() - toast->height() - 20), QPoint(559, 553));

  // The toast stays where it was placed when the parent moves later.
  const QPoint placed = toast->pos();
  parent.setGeometry(300, 200, 500, 400);
  // Gives any reaction to the parent's move a chance to run; without it an unchanged position
  // would prove little.
  QApplication::processEvents();
  EXPECT_EQ(toast->pos(), placed);
}

TEST(Toast, TwoToastsShareTheCornerAndCloseOnTheirOwn) {
  QWidget parent;
  parent.setGeometry(0, 0, 640, 480);
  // The messages are equal so that both toasts get the same size and, in the same corner, the same
  // geometry.
  QPointer<ToastNotification> a = new ToastNotification("同一条消息", "info", &parent);
  QPointer<ToastNotification> b = new ToastNotification("同一条消息", "info", &parent);
  // The times are far apart on purpose: the first toast is gone after about 30 + 300 ms, fade
  // included, while the second is still within its 1000 ms.
  a->show_toast(30);
  b->show_toast(1000);
  EXPECT_EQ(a->geometry(), b->geometry());
  EXPECT_TRUE(wait_gone(a));
  EXPECT_FALSE(b.isNull());  // closing one leaves the other alone
  EXPECT_TRUE(wait_gone(b));
}

// --- Life cycle ---------------------------------------------------------------

TEST(Toast, ShowStartsFadeInAndTimerTogether) {
  QWidget parent;
  parent.setGeometry(0, 0, 640, 480);
  QPointer<ToastNotification> toast = new ToastNotification("m", "info", &parent);
  toast->show_toast(3000);
  EXPECT_EQ(toast->_hide_duration, 3000);
  EXPECT_TRUE(toast->timer->isActive());
  EXPECT_EQ(toast->timer->interval(), 3000);
  EXPECT_EQ(toast->show_animation->state(), QAbstractAnimation::Running);
  EXPECT_EQ(toast->hide_animation->state(), QAbstractAnimation::Stopped);
  EXPECT_TRUE(QTest::qWaitFor([&] { return toast->show_animation->state() == QAbstractAnimation::Stopped; }, kGuardMs));
  EXPECT_TRUE(near(toast->windowOpacity(), 1.0));
  // The timer starts with the fade-in, not after it, so of 3000 ms about 2700 are left once the
  // 300 ms fade has ended.
  EXPECT_TRUE(toast->timer->isActive());  // still showing: the display time runs on
}

TEST(Toast, FadesOutAfterItsTimeAndIsDeleted) {
  QWidget parent;
  parent.setGeometry(0, 0, 640, 480);
  QPointer<ToastNotification> toast = new ToastNotification("m", "success", &parent);
  // 120 ms is less than the 300 ms fade-in, so the display time runs out while that fade is still
  // under way.
  toast->show_toast(120);
  ASSERT_TRUE(wait_fading_out(toast));
  // Rules out the other way the wait can succeed, a toast already deleted, before the next line
  // uses it.
  ASSERT_FALSE(toast.isNull());
  EXPECT_FALSE(toast->timer->isActive());
  EXPECT_TRUE(wait_gone(toast));
}

TEST(Toast, ShortAndNegativeDisplayTimesStillClose) {
  // Zero and negative times must not leave a toast open for good; it still has to reach its
  // fade-out and its deletion.
  for (int duration : {0, 100, -5}) {
    SCOPED_TRACE(duration);
    QWidget parent;
    QPointer<ToastNotification> toast = new ToastNotification("m", "info", &parent);
    toast->show_toast(duration);
    EXPECT_TRUE(wait_gone(toast));
  }
}

TEST(Toast, WithoutParentItIsNotMovedAndClosesLikeAnyOther) {
  // Nothing owns this toast, so its deletion on closing is what frees it.
  QPointer<ToastNotification> toast = new ToastNotification("无父窗口", "info");
  // Away from the offscreen pointer, which rests at (0, 0) and would hover it.
  toast->move(300, 200);
  toast->show_toast(20);
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->pos(), QPoint(300, 200));
  EXPECT_TRUE(wait_gone(toast));
}

TEST(Toast, HoverKeepsItOpenAndLeavingRestartsTheWholeTime) {
  QWidget parent;
  parent.setGeometry(0, 0, 640, 480);
  QPointer<ToastNotification> toast = new ToastNotification("m", "info", &parent);
  toast->show_toast(40);
  // Sent before the event loop runs again, so the 40 ms cannot expire first.
  enter(toast);
  EXPECT_TRUE(toast->_is_hovered);
  EXPECT_FALSE(toast->timer->isActive());

  // Well past the display time the toast is still there and not fading.
  QTest::qWait(200);
  ASSERT_FALSE(toast.isNull());
  EXPECT_EQ(toast->hide_animation->state(), QAbstractAnimation::Stopped);

  // A timer expiry while hovered does nothing.
  QMetaObject::invokeMethod(toast, "_on_timer_finished");
  // The slot was called by name through the meta-object system, so it has to remain invokable as
  // _on_timer_finished.
  EXPECT_EQ(toast->hide_animation->state(), QAbstractAnimation::Stopped);

  leave(toast);
  EXPECT_FALSE(toast->_is_hovered);
  EXPECT_TRUE(toast->timer->isActive());
  // The interval is the full 40 ms again, not what was left when the pointer entered.
  EXPECT_EQ(toast->timer->interval(), 40);
  EXPECT_TRUE(wait_gone(toast));
}

TEST(Toast, EnteringDuringTheFadeOutDoesNotStopIt) {
  QWidget parent;
  QPointer<ToastNotification> toast = new ToastNotification("m", "info", &parent);
  toast->show_toast(10);
  ASSERT_TRUE(wait_fading_out(toast));
  ASSERT_FALSE(toast.isNull());
  // The hover flag is still recorded, but once the fade-out runs it leads to closing whatever the
  // pointer does.
  enter(toast);
  EXPECT_TRUE(toast->_is_hovered);
  EXPECT_TRUE(wait_gone(toast));
}

TEST(Toast, GoesWithItsParent) {
  auto parent = std::make_unique<QWidget>();
  QPointer<ToastNotification> toast = new ToastNotification("m", "info", parent.get());
  // The default display time of 3000 ms is far from over when the parent goes, so only the
  // parent's destruction can have deleted the toast.
  toast->show_toast();
  parent.reset();
  EXPECT_TRUE(toast.isNull());
}

// --- show_toast -------------------------------------------------------------

TEST(Toast, ShowToastFunctionShowsAChildToastAndReturns) {
  QWidget parent;
  parent.setGeometry(100, 50, 800, 600);
  show_toast(&parent, "扫描完成\n共 2 个字段", "success");
  // The function hands back no toast, so it is looked up among the parent's children. Finding it
  // right away also shows that the call did not wait for the toast to close.
  const auto toasts = parent.findChildren<ToastNotification*>();
  ASSERT_EQ(toasts.size(), 1);
  QPointer<ToastNotification> toast = toasts.first();
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(s(toast->icon_label->text()), "✓");
  EXPECT_EQ(s(toast->message_label->text()), "扫描完成\n共 2 个字段");
  EXPECT_EQ(toast->timer->interval(), 3000);
  EXPECT_EQ(toast->pos(), QPoint(899 - toast->width() - 20, 649 - toast->height() - 20));

  show_toast(&parent, "默认类型");
  const auto all = parent.findChildren<ToastNotification*>();
  ASSERT_EQ(all.size(), 2);
  // Children are listed in the order they were added, so the last one is the toast of the second
  // call, made without a kind.
  EXPECT_EQ(s(all.last()->icon_label->text()), "ℹ");
}

}  // namespace
}  // namespace quernly
