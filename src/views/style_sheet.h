#pragma once
// Setting a widget's own style sheet only when its text changes.

#include <QString>
#include <QWidget>

namespace quernly {

// Sets `sheet` as the widget's own style sheet unless it already has that
// very text: Qt restyles the widget and everything inside it on every
// setStyleSheet, even with the sheet it already has.
inline void set_style_sheet(QWidget* widget, const QString& sheet) {
  if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

}  // namespace quernly
