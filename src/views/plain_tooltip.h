#pragma once
// Tooltips that carry outside text (marker, template, preset and file names)
// show it as plain text: Qt would take a tooltip that looks like markup (a
// name such as "<b>合同</b>") for rich text. Both ways below show the same
// thing: the characters as written, every line break and blank line kept.

#include <QString>

#include <initializer_list>

class QObject;
class QWidget;

namespace quernly {

// Text for a tooltip that Qt always shows as plain text: `text` itself, or,
// when Qt would take it for rich text, an escaped form that shows the same
// characters and line breaks.
QString plain_tooltip(const QString& text);

// For widgets whose tooltip text must stay as written (it is read back): each
// of `widgets` keeps its tooltip text unchanged, and when that text would be
// taken for rich text, what is shown is plain_tooltip of it. The watcher
// belongs to `owner`.
void show_tooltips_plain(QObject* owner, std::initializer_list<QWidget*> widgets);

}  // namespace quernly
