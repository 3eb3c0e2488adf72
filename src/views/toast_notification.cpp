/*
 * Shows a short message in a small frameless window that fades in, waits and fades out. The
 * constructor builds the labels and both opacity animations; show_toast then places the window and
 * starts the fade-in and the display timer together. When the timer fires, the hide animation
 * runs, and its end closes and thereby deletes the toast. The pointer entering stops the timer and
 * its leaving starts it again, so the hover flag and the stored duration link these handlers.
 */
#include "views/toast_notification.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quernly {
namespace {

// Both pointers refer to string literals, so copies of the struct stay valid.
struct ToastKind {
  const char* bg;
  const char* icon;
};

// Every kind shares one green; the icon alone tells them apart.
ToastKind kind_for(const QString& message_type) {
  if (message_type == u"success") return {"#4CAF50", "✓"};
  if (message_type == u"warning") return {"#4CAF50", "⚠"};
  if (message_type == u"error") return {"#4CAF50", "✗"};
  // Catches "info" and every unknown type.
  return {"#4CAF50", "ℹ"};
}

constexpr int kFadeMs = 300;

}  // namespace

ToastNotification::ToastNotification(const QString& message_text, const QString& type, QWidget* parent)
    : QWidget(parent), message(message_text), message_type(type) {
  timer = new QTimer(this);
  timer->setSingleShot(true);
  _is_hovered = false;
  _hide_duration = 3000;
  // Qt::Tool makes the toast a window of its own even though it has a parent: it can fade by
  // windowOpacity and is placed in screen coordinates, while the parent still owns it.
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
  // Lets what lies behind show through at the container's rounded corners.
  setAttribute(Qt::WA_TranslucentBackground);
  // Closing deletes the object, so a toast must be created with new, and a pointer to it must not
  // be used once it has closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setMouseTracking(true);
  _init_ui();
  _setup_animation();
}

void ToastNotification::_init_ui() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  container = new QWidget(this);
  container->setObjectName(QStringLiteral("toastContainer"));
  auto* inner = new QHBoxLayout(container);
  inner->setContentsMargins(20, 16, 20, 16);
  inner->setSpacing(12);

  icon_label = new QLabel(container);
  icon_label->setObjectName(QStringLiteral("toastIcon"));
  icon_label->setTextFormat(Qt::PlainText);
  icon_label->setFont(QFont(QStringLiteral("Arial"), 20, QFont::Bold));

  // The message may carry file and marker names: always plain text, so line
  // breaks stay line breaks and nothing is read as markup.
  message_label = new QLabel(container);
  message_label->setTextFormat(Qt::PlainText);
  message_label->setText(message);
  message_label->setObjectName(QStringLiteral("toastMessage"));
  message_label->setFont(QFont(QStringLiteral("Microsoft YaHei UI"), 11, QFont::Normal));
  message_label->setWordWrap(true);

  inner->addWidget(icon_label);
  inner->addWidget(message_label, 1);
  outer->addWidget(container);
  // Needs the container and both labels, so it comes last.
  _set_style();
}

void ToastNotification::_set_style() {
  const ToastKind kind = kind_for(message_type);
  icon_label->setText(QString::fromUtf8(kind.icon));
  container->setStyleSheet(QStringLiteral("#toastContainer {"
                                          " background-color: %1;"
                                          " border-radius: 8px;"
                                          " color: white;"
                                          " }"
                                          " #toastIcon {"
                                          " color: white;"
                                          " font-weight: bold;"
                                          " background-color: transparent;"
                                          " }"
                                          " #toastMessage {"
                                          " color: white;"
                                          " background-color: transparent;"
                                          " }")
                               .arg(QLatin1String(kind.bg)));
  icon_label->setStyleSheet(QStringLiteral("background-color: transparent;"));
  message_label->setStyleSheet(QStringLiteral("background-color: transparent;"));
}

void ToastNotification::_setup_animation() {
  show_animation = new QPropertyAnimation(this, "windowOpacity", this);
  show_animation->setDuration(kFadeMs);
  show_animation->setStartValue(0.0);
  show_animation->setEndValue(1.0);
  show_animation->setEasingCurve(QEasingCurve::InOutQuad);

  hide_animation = new QPropertyAnimation(this, "windowOpacity", this);
  hide_animation->setDuration(kFadeMs);
  hide_animation->setStartValue(1.0);
  hide_animation->setEndValue(0.0);
  hide_animation->setEasingCurve(QEasingCurve::InOutQuad);
  // This link ends the toast's life: without it the window would stay open, fully transparent,
  // after fading out.
  connect(hide_animation, &QPropertyAnimation::finished, this, &QWidget::close);
}

void ToastNotification::show_toast(int duration) {
  // A duration of -5 becomes 0, and the timer then fires as soon as the event loop gets to it.
  duration = std::max(duration, 0);
  // Kept for leaveEvent, which starts the timer again with the same value.
  _hide_duration = duration;
  // The position below is computed from width() and height(), so the size must be settled first.
  adjustSize();
  if (QWidget* parent = parentWidget()) {
    // For a parent window at (100, 100) sized 800 by 600, right() is 899 and bottom() is 699, one
    // less than the sums. A toast of 300 by 60 then goes to (579, 619). Without a parent no
    // position is set.
    const QRect geo = parent->geometry();
    move(geo.right() - width() - 20, geo.bottom() - height() - 20);
  }
  show();
  show_animation->start();
  // Unique, so showing the same toast again does not double the handler.
  connect(timer, &QTimer::timeout, this, &ToastNotification::_on_timer_finished, Qt::UniqueConnection);
  // The time runs from the start of the fade-in: with 3000, about 300 ms go to fading in and 2700
  // ms to full opacity. Calling this on a running timer starts the count again.
  timer->start(duration);
}

void ToastNotification::_on_timer_finished() {
  // A timeout during a hover is dropped; leaveEvent starts the timer again, so the toast still
  // ends.
  if (!_is_hovered) _start_hide_animation();
}

void ToastNotification::_start_hide_animation() { hide_animation->start(); }

void ToastNotification::enterEvent(QEnterEvent* event) {
  _is_hovered = true;
  timer->stop();
  QWidget::enterEvent(event);
}

void ToastNotification::leaveEvent(QEvent* event) {
  _is_hovered = false;
  // Grants the full duration again, not the rest: with 3000, a pointer that arrives after 2
  // seconds and leaves later gives another 3 seconds.
  timer->start(_hide_duration);
  QWidget::leaveEvent(event);
}

void show_toast(QWidget* parent, const QString& message, const QString& message_type, int duration) {
  // No pointer is kept, since the toast deletes itself on closing, or goes with its parent if that
  // is destroyed first.
  auto* toast = new ToastNotification(message, message_type, parent);
  toast->show_toast(duration);
}

}  // namespace quernly
