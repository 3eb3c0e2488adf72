#pragma once
// A transient notification: a green box with an icon and a message at the
// bottom right of a window. It fades in, stays for its display time (longer
// while the pointer rests on it), fades out and deletes itself.

#include <QString>
#include <QWidget>

class QEnterEvent;
class QEvent;
class QLabel;
class QPropertyAnimation;
class QTimer;

namespace quernly {

class ToastNotification : public QWidget {
  Q_OBJECT

 public:
  // `message_type` is "success", "info", "warning" or "error"; any other text
  // is shown as "info". The toast is built hidden; show_toast shows it.
  explicit ToastNotification(const QString& message, const QString& message_type = QStringLiteral("info"),
                             QWidget* parent = nullptr);

  // Sizes the toast, places it 20 pixels in from the parent's bottom-right
  // corner, shows it with a fade-in and starts the display timer. A negative
  // `duration` counts as 0.
  void show_toast(int duration = 3000);

  QString message;
  QString message_type;
  QTimer* timer = nullptr;  // display timer, single-shot
  bool _is_hovered = false;
  int _hide_duration = 3000;  // milliseconds
  QWidget* container = nullptr;
  QLabel* icon_label = nullptr;
  QLabel* message_label = nullptr;
  QPropertyAnimation* show_animation = nullptr;
  QPropertyAnimation* hide_animation = nullptr;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private slots:
  void _on_timer_finished();
  void _start_hide_animation();

 private:
  void _init_ui();
  void _set_style();
  void _setup_animation();
};

// Shows a toast over `parent` and returns at once; the toast places, closes
// and frees itself.
void show_toast(QWidget* parent, const QString& message, const QString& message_type = QStringLiteral("info"),
                int duration = 3000);

}  // namespace quernly
