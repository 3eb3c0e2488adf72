/*
 * Shows tooltip text that looks like markup literally, either by converting the text up front or
 * by an event filter that converts it at the moment of display.
 */
#include "views/plain_tooltip.h"

#include <QEvent>
#include <QHelpEvent>
#include <QObject>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace quernly {

namespace {

// Shows the tooltip of each widget it watches through plain_tooltip.
class PlainToolTipFilter : public QObject {
 public:
  explicit PlainToolTipFilter(QObject* parent) : QObject(parent) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && Qt::mightBeRichText(widget->toolTip())) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), plain_tooltip(widget->toolTip()), widget);
        // Returning true stops the event, or the widget would go on to show its own tooltip as
        // rich text.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

// Escaping must come before the line breaks are replaced, or the <br> tags would be escaped too:
// "<b>A</b>\nB" becomes "&lt;b&gt;A&lt;/b&gt;<br>B" inside the paragraph. The result is itself
// rich text, so converting it a second time would show the tags.
QString plain_tooltip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  // Escaped, with white space and every line break kept as written.
  return QStringLiteral("<p style=\"white-space:pre\">") +
         text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) + QStringLiteral("</p>");
}

void show_tooltips_plain(QObject* owner, std::initializer_list<QWidget*> widgets) {
  auto* filter = new PlainToolTipFilter(owner);
  for (QWidget* widget : widgets) widget->installEventFilter(filter);
}

}  // namespace quernly
