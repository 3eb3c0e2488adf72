/*
 * Implements the card widget through which one marker's record is shown, edited and dragged. What
 * the user does enters through the child widgets' slots and leaves as signals carrying the marker,
 * while the setters block the child's signals so that a change made by the program is not reported
 * back. The value lives only in the input widget; the function, its parameters and the mapping
 * live in `field_data`, and get_field_data() joins the two. Changing the field type destroys and
 * rebuilds all child widgets, so pointers to them do not outlive that call. While a drag runs, two
 * file-level pointers identify its card and payload, and deletion of the card waits until the drag
 * has returned.
 */
#include "views/field_card.h"

#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "managers/theme_manager.h"
#include "utils/auto_function.h"
#include "utils/json_store.h"
#include "utils/theme_helpers.h"
#include "views/dialogs.h"
#include "views/plain_tooltip.h"

namespace quernly {

// The function-local static makes the registration run on the first call only. The card's
// constructor calls this, so the type is registered before a card can emit anything.
void register_field_meta_types() {
  static const int id = qRegisterMetaType<quernly::FieldType>("quernly::FieldType");
  (void)id;
}

// Counts in UTF-32 because QString::size() counts UTF-16 units: "a" followed by one emoji beyond
// U+FFFF has size 3 but length 2 here.
int code_point_length(const QString& text) { return static_cast<int>(text.toUcs4().size()); }

namespace {

// The first `n` code points of `text`.
QString code_point_left(const QString& text, int n) {
  // Cutting the UTF-32 form keeps surrogate pairs whole, which QString::left() would not. An `n`
  // beyond the end returns the whole text, and zero or less returns an empty one.
  const QList<uint> ucs4 = text.toUcs4();
  std::u32string out;
  for (qsizetype i = 0; i < std::min<qsizetype>(n, ucs4.size()); ++i) out.push_back(static_cast<char32_t>(ucs4[i]));
  return QString::fromStdU32String(out);
}

// Decodes UTF-8, the reverse of the toStdString() calls that fill `field_data`, so text survives
// the round trip.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Holds the one runner shared by all cards. It starts empty, which _run_drag() takes as "use
// QDrag::exec"; the reference lets set_drag_runner() replace it.
DragRunner& drag_runner() {
  static DragRunner runner;
  return runner;
}

// The card whose drag is running, and that drag's payload.
FieldCard* g_drag_card = nullptr;
// Compared by address only and never dereferenced, since the QDrag owns the payload. It is set and
// cleared together with `g_drag_card`.
const QMimeData* g_drag_mime = nullptr;

// Whether a drag event comes from a field card of this program.
bool from_field_card(const QDropEvent* event) {
  // Either test is enough: the payload is the one recorded for the running drag, or Qt names a
  // card as the drag's source.
  return FieldCard::card_drag_of(event->mimeData()) != nullptr || qobject_cast<FieldCard*>(event->source()) != nullptr;
}

// The value input. A card dropped onto another card's input must not write
// its marker name into that field, so drags of field cards pass through to
// the zone underneath; text dragged in from elsewhere drops into the input as
// usual.
class FieldValueInput : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  // Ignoring the event, rather than accepting it and doing nothing, is what makes Qt offer the
  // drag to the parent widgets. QLineEdit's own handler would claim it, because the payload is
  // plain text.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (from_field_card(event)) {
      event->ignore();
      return;
    }
    QLineEdit::dragEnterEvent(event);
  }
  // Needs the same test as the enter event, as QLineEdit would otherwise accept the text while the
  // pointer moves over it.
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (from_field_card(event)) {
      event->ignore();
      return;
    }
    QLineEdit::dragMoveEvent(event);
  }
  // Without this test QLineEdit would insert the payload's text, which is the dragged card's
  // marker name.
  void dropEvent(QDropEvent* event) override {
    if (from_field_card(event)) {
      event->ignore();
      return;
    }
    QLineEdit::dropEvent(event);
  }
};

// A one-line label that keeps its whole text but, when the text is wider
// than the label, draws it cut at a character boundary and followed by "…"
// instead of clipping a glyph at the edge. Its sizes are those of a QLabel.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // The cut is worked out at each paint from the current width and font, so a resize needs no
  // handling of its own and text() still returns the whole string. An unchanged result means that
  // the text fits, and QLabel paints it.
  void paintEvent(QPaintEvent* event) override {
    const QString whole = text();
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(whole, Qt::ElideRight, area.width());
    if (shown == whole) {
      QLabel::paintEvent(event);
      return;
    }
    // Drawn as QLabel draws plain text, with the shorter text.
    QPainter painter(this);
    // QLabel::paintEvent() is not called on this path, so the frame has to be drawn here.
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    // Direction is taken from the whole text, not from the widget or the shortened text. A
    // right-to-left name thus has its left and right alignment swapped and loses its logical end,
    // as it should read.
    const int align = QStyle::visualAlignment(whole.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment());
    const int direction = whole.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    style()->drawItemText(&painter, area, align | direction, option.palette, isEnabled(), shown, foregroundRole());
  }
};

// The card's look, the same under every theme: the mapping state and the two
// mapping buttons.
const char* const kCardStyle =
    "#fieldCard QLabel#mappingIndicator { color: #2196F3; font-size: 12px; }\n"
    "#fieldCard QPushButton#mapButton {"
    " background-color: transparent;"
    " border: none;"
    " color: #2196F3;"
    " font-size: 16px;"
    " padding: 2px;"
    " min-width: 0px;"
    " }\n"
    "#fieldCard QPushButton#mapButton:hover {"
    " background-color: rgba(33, 150, 243, 0.1);"
    " border-radius: 4px;"
    " }\n"
    "#fieldCard QPushButton#unmapButton {"
    " background-color: transparent;"
    " border: none;"
    " color: #CF6679;"
    " font-size: 14px;"
    " padding: 4px 8px;"
    " min-width: 0px;"
    " }\n"
    "#fieldCard QPushButton#unmapButton:hover {"
    " color: #B00020;"
    " }\n";

// The frame, the name and the source line, which follow the theme. Under the
// light theme the captions ("hint") take the theme style sheet's colour.
const char* const kCardDarkStyle =
    "#fieldCard { border: 1px solid #424242; background-color: #37373D; border-radius: 8px; }\n"
    "#fieldCard QLabel#cardTitle { font-weight: bold; font-size: 14px; color: #FFFFFF; }\n"
    "#fieldCard QLabel#templateSource { color: #78909C; font-size: 10px; }\n"
    "#fieldCard QLabel#hint { color: #90A4AE; }\n";

const char* const kCardLightStyle =
    "#fieldCard { border: 1px solid #ECEFF1; background-color: #FAFAFA; border-radius: 8px; }\n"
    "#fieldCard QLabel#cardTitle { font-weight: bold; font-size: 14px; }\n"
    "#fieldCard QLabel#templateSource { color: #B0BEC5; font-size: 10px; }\n";

// A string_view need not end in a null character, so the length is passed along.
QString utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Gives the same text form as the selector's item data and the stored "auto_function", so the
// three can be compared directly.
QString auto_value(AutoFunction f) { return utf8(auto_function_value(f)); }

}  // namespace

// The theme is read at the time of the call and the result is plain text. A sheet already set on a
// widget therefore does not follow a later theme change until it is set again.
QString field_card_style_sheet() {
  const ThemeManager* tm = get_theme_manager();
  const bool dark = tm == nullptr || tm->get_current_theme() == QLatin1String("dark");
  return QString::fromUtf8(dark ? kCardDarkStyle : kCardLightStyle) + QString::fromUtf8(kCardStyle);
}

void set_drag_runner(DragRunner runner) { drag_runner() = std::move(runner); }

// Matches the payload by identity, not content: another payload holding the same marker name is no
// match. With no drag running the recorded pointer is null, so no payload matches.
FieldCard* FieldCard::card_drag_of(const QMimeData* mime) {
  return (mime != nullptr && mime == g_drag_mime) ? g_drag_card : nullptr;
}

// Fills `field_data` with defaults first, so later lookups find each key, and then builds the
// widgets. An absent file list and an empty one end up the same. The value has no entry here
// because the input holds it.
FieldCard::FieldCard(const QString& marker_, int count_, FieldType field_type_, const QString& template_name_,
                     std::optional<QStringList> marker_files_, QWidget* parent)
    : QFrame(parent),
      marker(marker_),
      count(count_),
      field_type(field_type_),
      template_name(template_name_),
      marker_files(marker_files_ ? std::move(*marker_files_) : QStringList()),
      drag_start_pos(0, 0) {
  register_field_meta_types();
  field_data = FieldDataEntry::object();
  field_data["template_name"] = template_name.toStdString();
  field_data["auto_function"] = auto_function_value(AutoFunction::NONE);
  field_data["auto_params"] = FieldDataEntry::object();
  // JSON null stands for "not mapped"; get_mapped_from() turns it into an empty optional.
  field_data["mapped_from"] = nullptr;
  field_data["mapping_rule"] = nullptr;

  // The style sheet's selectors all begin with "#fieldCard", so the card loses its look if this
  // name changes.
  setObjectName(QStringLiteral("fieldCard"));
  setFixedHeight(140);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _init_ui();
}

// A card destroyed while its drag is still recorded, for instance along with its parent, must not
// stay reachable through card_drag_of().
FieldCard::~FieldCard() {
  if (g_drag_card == this) {
    g_drag_card = nullptr;
    g_drag_mime = nullptr;
  }
}

// Builds all child widgets for the current `field_type`. The card must have no layout at this
// point, since Qt does not replace an existing one. Each widget gets the card itself as parent,
// which is what lets set_field_type() find them all as direct children.
void FieldCard::_init_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(6);

  // Name, mapping state and the two mapping buttons.
  auto* top_layout = new QHBoxLayout();
  auto* name_label = new ElidedLabel(marker, this);
  // Plain text keeps Qt from guessing the format, so a marker that contains markup is shown
  // literally.
  name_label->setTextFormat(Qt::PlainText);
  name_label->setObjectName(QStringLiteral("cardTitle"));
  name_label->setToolTip(plain_tooltip(marker));
  name_label->setMaximumWidth(150);
  top_layout->addWidget(name_label);
  top_layout->addStretch();

  mapping_indicator = new ElidedLabel(QString(), this);
  mapping_indicator->setTextFormat(Qt::PlainText);
  mapping_indicator->setObjectName(QStringLiteral("mappingIndicator"));
  // Longer mapping texts are cut to this width when painted; update_mapping_indicator() puts the
  // full text into the tooltip.
  mapping_indicator->setMaximumWidth(100);
  top_layout->addWidget(mapping_indicator);

  // For SYSTEM_AUTO the pointer stays null, which is why other methods test `map_button` before
  // using it.
  if (field_type == FieldType::REQUIRED || field_type == FieldType::OPTIONAL) {
    map_button = new QPushButton(QStringLiteral("\u2194\uFE0F"), this);
    map_button->setObjectName(QStringLiteral("mapButton"));
    map_button->setToolTip(QStringLiteral("🔗 点击配置与其他字段的映射关系"));
    connect(map_button, &QPushButton::clicked, this, [this](bool) { emit mapping_clicked(marker); });
    // Keeps mouse events on the button from reaching the card, where a press and a move would
    // start a drag. The other interactive children are set the same way.
    map_button->setAttribute(Qt::WA_NoMousePropagation, true);
    top_layout->addWidget(map_button);
  }

  unmap_button = new QPushButton(QStringLiteral("🔗"), this);
  unmap_button->setObjectName(QStringLiteral("unmapButton"));
  unmap_button->setToolTip(QStringLiteral("🔗 点击解除与其他字段的映射关系"));
  connect(unmap_button, &QPushButton::clicked, this, &FieldCard::_on_unmap_clicked);
  unmap_button->hide();
  unmap_button->setAttribute(Qt::WA_NoMousePropagation, true);
  top_layout->addWidget(unmap_button);
  layout->addLayout(top_layout);

  // Value.
  auto* value_layout = new QHBoxLayout();
  auto* value_label = new QLabel(QStringLiteral("值:"), this);
  value_label->setObjectName(QStringLiteral("hint"));
  value_layout->addWidget(value_label);
  value_input = new FieldValueInput(this);
  value_input->setPlaceholderText(QStringLiteral("请输入值"));
  value_input->setToolTip(QStringLiteral("📝 输入该字段的值"));
  // textChanged also fires for setText() called by the program, so the methods that write the
  // input block its signals first.
  connect(value_input, &QLineEdit::textChanged, this, &FieldCard::_on_value_changed);
  connect(value_input, &QLineEdit::editingFinished, this, &FieldCard::_on_value_editing_finished);
  value_input->setAttribute(Qt::WA_NoMousePropagation, true);
  value_layout->addWidget(value_input, 1);
  layout->addLayout(value_layout);

  // Where the marker comes from.
  auto* source_layout = new QHBoxLayout();
  auto* source_label = new QLabel(QStringLiteral("出自:"), this);
  source_label->setObjectName(QStringLiteral("hint"));
  source_layout->addWidget(source_label);
  template_source_label = new QLabel(QString(), this);
  template_source_label->setTextFormat(Qt::PlainText);
  template_source_label->setObjectName(QStringLiteral("templateSource"));
  template_source_label->setWordWrap(true);
  template_source_label->setMaximumWidth(250);
  source_layout->addWidget(template_source_label, 1);
  source_layout->addStretch();
  layout->addLayout(source_layout);

  // The automatic function of a mapped field.
  auto* extra_layout = new QHBoxLayout();
  if (field_type == FieldType::SYSTEM_AUTO) {
    auto* auto_label = new QLabel(QStringLiteral("自动化:"), this);
    auto_label->setObjectName(QStringLiteral("hint"));
    extra_layout->addWidget(auto_label);
    auto_combo = new QComboBox(this);
    // One item per function, in the table's order: its label, and its value
    // text as the item's data.
    for (const AutoFunctionInfo& row : kAutoFunctions) auto_combo->addItem(utf8(row.label), utf8(row.value));
    auto_combo->setToolTip(QStringLiteral("⚡ 选择自动填充的函数"));
    auto_combo->setAttribute(Qt::WA_NoMousePropagation, true);
    extra_layout->addWidget(auto_combo);
    // Connected only now, so that filling the selector reports nothing.
    connect(auto_combo, &QComboBox::currentTextChanged, this, &FieldCard::_on_auto_function_changed);
  }
  extra_layout->addStretch();
  layout->addLayout(extra_layout);

  // These helpers write into the widgets made above, and the source line is used without a null
  // test, so they have to come last.
  _update_ui_by_type();
  _update_template_source_display();
  _update_tooltip();
}

void FieldCard::_update_ui_by_type() {
  if (field_type == FieldType::SYSTEM_AUTO) {
    if (value_input && auto_combo) {
      // An automatic field can be typed into only while no function is chosen; otherwise the
      // function supplies the value.
      value_input->setReadOnly(auto_combo->currentData().toString() != auto_value(AutoFunction::NONE));
    } else if (value_input) {
      value_input->setReadOnly(false);
    }
    if (map_button) map_button->hide();
  } else {
    if (value_input) value_input->setReadOnly(false);
    if (map_button) map_button->show();
  }
}

// ---- Values --------------------------------------------------------------

void FieldCard::_on_value_changed(const QString& text) { emit value_changed(marker, text); }

// editingFinished carries no text, so the final text is read from the input.
void FieldCard::_on_value_editing_finished() { emit value_editing_finished(marker, value_input->text()); }

// Emits no value_changed, so a caller that needs others to know must tell them itself. A read-only
// input is still written, because read-only restricts the user, not setText().
void FieldCard::set_value(const QString& value) {
  value_input->blockSignals(true);
  value_input->setText(value);
  value_input->blockSignals(false);
}

QString FieldCard::get_value() const { return value_input->text(); }

// ---- Source line and tooltip ---------------------------------------------

void FieldCard::_update_template_source_display() {
  // `display` is the one-line text of the label and `full` the tooltip with one file per line. The
  // file list takes precedence over the template name.
  QString display;
  QString full;
  if (!marker_files.isEmpty()) {
    display = marker_files.join(QStringLiteral(", "));
    full = marker_files.join(QLatin1Char('\n'));
  } else if (!template_name.isEmpty()) {
    display = template_name;
    full = template_name;
  } else {
    template_source_label->setText(QString());
    template_source_label->setToolTip(QString());
    return;
  }
  // The limit counts code points. A single name of 30 is cut to 22 plus three dots, 25 again. Two
  // files whose joined names exceed the limit become the first name followed by a count of 2, with
  // that first name left uncut.
  if (code_point_length(display) > 25) {
    if (marker_files.size() > 1) {
      display = marker_files.first() + QStringLiteral(" 等") + QString::number(marker_files.size()) +
                QStringLiteral("个文件");
    } else {
      display = code_point_left(display, 22) + QStringLiteral("...");
    }
  }
  template_source_label->setText(display);
  template_source_label->setToolTip(plain_tooltip(full));
}

// Built from `marker`, `count` and `field_type` as they are now. Writing one of those public
// members directly shows in the tooltip only after the next rebuild or set_template_name().
void FieldCard::_update_tooltip() {
  QString type_text;
  QString last_line;
  switch (field_type) {
    case FieldType::REQUIRED:
      type_text = QStringLiteral("必填字段");
      last_line = QStringLiteral("🔗 可配置字段映射关系");
      break;
    case FieldType::OPTIONAL:
      type_text = QStringLiteral("可选字段");
      last_line = QStringLiteral("🔗 可配置字段映射关系");
      break;
    case FieldType::SYSTEM_AUTO:
      type_text = QStringLiteral("自动填充字段");
      last_line = QStringLiteral("⚡ 可选择自动填充函数");
      break;
  }
  const QStringList lines{
      QStringLiteral("📋 字段名称: ") + marker,
      QStringLiteral("🎯 字段类型: ") + type_text,
      QStringLiteral("📊 出现次数: ") + QString::number(count) + QStringLiteral("次"),
      QString(),
      QStringLiteral("---"),
      QStringLiteral("✋ 左键按住可拖动卡片"),
      last_line,
  };
  setToolTip(plain_tooltip(lines.join(QLatin1Char('\n'))));
}

// The name is kept both as a member and in `field_data`, and both are written here. Without
// `files` the old list stays and still wins in the source line; passing an empty list clears it.
void FieldCard::set_template_name(const QString& name, std::optional<QStringList> files) {
  template_name = name;
  field_data["template_name"] = name.toStdString();
  if (files) marker_files = std::move(*files);
  _update_template_source_display();
  _update_tooltip();
}

QString FieldCard::get_template_name() const { return template_name; }

// ---- Unmapping -----------------------------------------------------------

void FieldCard::_on_unmap_clicked() {
  // An empty source counts as no mapping, just as it does for the button's visibility.
  const auto source = get_mapped_from();
  if (!source || source->isEmpty()) return;
  // The card can be deleted while the question is open. The guard then turns null, and neither
  // `marker` nor the signal may be touched.
  QPointer<FieldCard> self(this);
  const auto answer =
      dialogs().question(this, QStringLiteral("确认解除映射"),
                         QStringLiteral("确定要解除与「") + *source + QStringLiteral("」字段的映射关系吗？"),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (!self) return;
  // Only reports the wish: the card leaves its own mapping state as it is and relies on later
  // calls to change it.
  if (answer == QMessageBox::Yes) emit unmap_clicked(marker);
}

// ---- Automatic function --------------------------------------------------

void FieldCard::_set_placeholder_value() {
  // One U+3000 for each code point of the marker, so a marker of four characters gets four. This
  // replaces whatever the input held, without emitting value_changed.
  const QString text(code_point_length(marker), QChar(0x3000));
  value_input->blockSignals(true);
  value_input->setText(text);
  value_input->blockSignals(false);
}

// The label passed in is ignored; the stored value is the item's data. State, input text and
// read-only flag are all updated before the signal goes out, so a slot that calls get_field_data()
// sees the new choice.
void FieldCard::_on_auto_function_changed(const QString&) {
  if (!auto_combo) return;
  const QString value = auto_combo->currentData().toString();
  field_data["auto_function"] = value.toStdString();
  if (value == auto_value(AutoFunction::PLACEHOLDER)) _set_placeholder_value();
  value_input->setReadOnly(value != auto_value(AutoFunction::NONE));
  emit auto_function_changed(marker, value);
}

// The value is recorded even on a card without a selector, where the input is neither filled nor
// locked. A `func` that matches no item leaves the selection alone.
void FieldCard::set_auto_function(const QString& func) {
  field_data["auto_function"] = func.toStdString();
  if (!auto_combo) return;
  const int index = auto_combo->findData(func);
  if (index >= 0) {
    // Unblocked, the change would run _on_auto_function_changed() and be reported as if the user
    // had made it.
    auto_combo->blockSignals(true);
    auto_combo->setCurrentIndex(index);
    auto_combo->blockSignals(false);
  }
  if (func == auto_value(AutoFunction::PLACEHOLDER)) _set_placeholder_value();
  value_input->setReadOnly(func != auto_value(AutoFunction::NONE));
}

// Reads `field_data` rather than the selector, so it works for every field type. A missing or
// non-text entry counts as NONE.
QString FieldCard::get_auto_function() const {
  const auto it = field_data.find("auto_function");
  if (it == field_data.end() || !it->is_string()) return auto_value(AutoFunction::NONE);
  return q(it->get<std::string>());
}

// Only the sign of `spaces` matters: 1 and 5 give the same result, because the number of spaces
// comes from the marker's length. Zero or less changes nothing and does not switch a placeholder
// off.
void FieldCard::set_placeholder_spaces(int spaces) {
  if (spaces <= 0) return;
  field_data["auto_function"] = auto_function_value(AutoFunction::PLACEHOLDER);
  if (!auto_combo) return;
  const int index = auto_combo->findData(auto_value(AutoFunction::PLACEHOLDER));
  auto_combo->blockSignals(true);
  if (index >= 0) auto_combo->setCurrentIndex(index);
  auto_combo->blockSignals(false);
  _set_placeholder_value();
}

// A flag rather than a width: a four-character marker with a placeholder still gives 1.
int FieldCard::get_placeholder_spaces() const {
  return get_auto_function() == auto_value(AutoFunction::PLACEHOLDER) ? 1 : 0;
}

// ---- Mapping -------------------------------------------------------------

void FieldCard::set_mapped_from(const std::optional<QString>& source) {
  // A default-constructed JSON value is null. An empty source is stored as empty text, which
  // differs from null, yet hides the button all the same.
  field_data["mapped_from"] = source ? nlohmann::ordered_json(source->toStdString()) : nlohmann::ordered_json();
  unmap_button->setVisible(source && !source->isEmpty());
}

std::optional<QString> FieldCard::get_mapped_from() const {
  const auto it = field_data.find("mapped_from");
  if (it == field_data.end() || !it->is_string()) return std::nullopt;
  return q(it->get<std::string>());
}

// Being a source takes precedence over being a target. With A mapped to B, card A shows "→ B" and
// keeps its map button, while card B shows "← A", records A as its source and offers unmapping
// instead.
void FieldCard::update_mapping_indicator(const FieldMappings& mappings) {
  const std::string key = marker.toStdString();
  if (mappings.is_object()) {
    // A source shows its target.
    const auto own = mappings.find(key);
    if (own != mappings.end()) {
      // An entry without a usable target does not end the search; the card may still be the target
      // of another marker.
      if (const auto target = mapping_target(*own)) {
        const QString text = QStringLiteral("→ ") + q(*target);
        mapping_indicator->setText(text);
        mapping_indicator->setToolTip(plain_tooltip(text));
        unmap_button->hide();
        if (map_button) map_button->show();
        return;
      }
    }
    // The first mapping that targets this marker names its source.
    for (const auto& item : mappings.items()) {
      // mapping_target() returns an optional, and an empty one never equals `key`, so malformed
      // entries are skipped. If several sources target this marker, the first inserted is shown.
      if (mapping_target(item.value()) == key) {
        const QString source = q(item.key());
        const QString text = QStringLiteral("← ") + source;
        mapping_indicator->setText(text);
        mapping_indicator->setToolTip(plain_tooltip(text));
        set_mapped_from(source);
        if (map_button) map_button->hide();
        return;
      }
    }
  }
  // Reached when the marker takes part in no mapping or `mappings` is not an object. It also
  // erases a source that set_field_data() recorded earlier.
  mapping_indicator->setText(QString());
  mapping_indicator->setToolTip(QString());
  field_data["mapped_from"] = nullptr;
  unmap_button->hide();
  if (map_button) map_button->show();
}

// ---- Field type ----------------------------------------------------------

void FieldCard::set_field_type(FieldType new_type) {
  field_type = new_type;
  const auto widgets = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // Takes the nested layouts with it but not the widgets, which belong to the card. While it
  // existed, _init_ui() could not install a new one.
  delete layout();
  qDeleteAll(widgets);
  // _init_ui() assigns `map_button` and `auto_combo` only for some types, so without this reset
  // they could point at deleted widgets.
  mapping_indicator = nullptr;
  map_button = nullptr;
  unmap_button = nullptr;
  value_input = nullptr;
  template_source_label = nullptr;
  auto_combo = nullptr;
  _init_ui();
}

// ---- Field data ----------------------------------------------------------

FieldDataEntry FieldCard::get_field_data() const {
  // Returns a fresh record independent of the card. The value is read from the input and
  // "placeholder_spaces" is derived from the function, as neither is kept in `field_data`.
  FieldDataEntry entry = FieldDataEntry::object();
  entry["value"] = get_value().toStdString();
  entry["template_name"] = get_template_name().toStdString();
  entry["auto_function"] = get_auto_function().toStdString();
  const auto params = field_data.find("auto_params");
  entry["auto_params"] = params != field_data.end() ? *params : FieldDataEntry::object();
  entry["placeholder_spaces"] = get_placeholder_spaces();
  const auto mapped = get_mapped_from();
  entry["mapped_from"] = mapped ? nlohmann::ordered_json(mapped->toStdString()) : nlohmann::ordered_json();
  const auto rule = field_data.find("mapping_rule");
  entry["mapping_rule"] = rule != field_data.end() ? *rule : nlohmann::ordered_json();
  return entry;
}

// Absent keys leave the card's state alone. The value goes in before the function on purpose: on a
// SYSTEM_AUTO card the placeholder function then overwrites it with spaces.
void FieldCard::set_field_data(const FieldDataEntry& data) {
  if (!data.is_object()) return;
  // A key whose value has the wrong form counts as absent.
  const auto text_of = [&](const char* key) -> std::optional<QString> {
    const std::string* text = store::text_member(data, key);
    return text ? std::optional<QString>(q(*text)) : std::nullopt;
  };

  if (const auto value = text_of("value")) set_value(*value);

  if (const auto name = text_of("template_name")) {
    set_template_name(*name);
  } else if (data.contains("note")) {
    // A record with a "note" but no text name clears the name; the file list is not touched.
    set_template_name(QString());
  }

  if (const auto func = text_of("auto_function")) {
    set_auto_function(*func);
  } else if (data.contains("use_placeholder") || data.contains("placeholder_spaces")) {
    // The placeholder keys count only when "auto_function" is not text. They can switch the
    // placeholder on but never off: with both unset or zero the current function stays.
    bool placeholder = false;
    // `use_placeholder` asks for one when it is true by the store's rule of
    // truth (a long integer read from a file, never zero, counts as set).
    const auto use = data.find("use_placeholder");
    if (use != data.end() && store::is_truthy(*use)) {
      placeholder = true;
    } else {
      const auto spaces = data.find("placeholder_spaces");
      // The type test has to come first, since get<double>() throws on a text or an object.
      placeholder = spaces != data.end() && spaces->is_number() && spaces->get<double>() > 0;
    }
    if (placeholder) set_auto_function(auto_value(AutoFunction::PLACEHOLDER));
  }

  if (const auto params = data.find("auto_params"); params != data.end() && params->is_object()) {
    field_data["auto_params"] = *params;
  }

  if (const auto mapped = data.find("mapped_from"); mapped != data.end()) {
    // Null clears the source and text sets it; a value of another type is ignored.
    if (mapped->is_null()) {
      set_mapped_from(std::nullopt);
    } else if (mapped->is_string()) {
      set_mapped_from(q(mapped->get<std::string>()));
    }
  }

  // Stored as it comes, whatever its JSON type, null included.
  if (const auto rule = data.find("mapping_rule"); rule != data.end()) field_data["mapping_rule"] = *rule;
}

// ---- Keyboard ------------------------------------------------------------

QList<QWidget*> FieldCard::tab_widgets() const {
  QList<QWidget*> out;
  // Which pointers are null depends on the field type: a REQUIRED card yields input, map and unmap
  // buttons, a SYSTEM_AUTO card input, unmap button and selector.
  for (QWidget* w : {static_cast<QWidget*>(value_input), static_cast<QWidget*>(map_button),
                     static_cast<QWidget*>(unmap_button), static_cast<QWidget*>(auto_combo)}) {
    if (w != nullptr) out << w;
  }
  return out;
}

// ---- Drag ----------------------------------------------------------------

void FieldCard::discard() {
  _discarded = true;
  hide();
  // A deleteLater() made inside the drag's nested event loop could be carried out by that loop,
  // destroying the card and its child QDrag while _run_drag() is still executing. The flag leaves
  // the deletion to _run_drag().
  if (_drag_running) {
    _delete_after_drag = true;
  } else {
    deleteLater();
  }
}

void FieldCard::discard_now() {
  if (_drag_running) {
    discard();
    return;
  }
  // The card must have been created with new, and nothing may touch it after this line.
  delete this;
}

void FieldCard::mousePressEvent(QMouseEvent* event) {
  // In the card's own coordinates, the same as those of the move events it is compared with.
  if (event->button() == Qt::LeftButton) drag_start_pos = event->position().toPoint();
  QFrame::mousePressEvent(event);
}

void FieldCard::mouseMoveEvent(QMouseEvent* event) {
  // Small movements during a click must not start a drag. From (10, 10), a move to (16, 13)
  // measures 6 + 3 = 9 and is ignored, while (16, 14) measures 10 and starts one.
  if (!_drag_running && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - drag_start_pos).manhattanLength() >= 10) {
    _run_drag(event);
  }
  // The card still exists here even if it was discarded during the drag, because that deletion is
  // only posted, not carried out at once.
  QFrame::mouseMoveEvent(event);
}

void FieldCard::_run_drag(QMouseEvent* event) {
  // The drag is a child of the card and owns the payload, so deleting the card would take both
  // away.
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData();
  mime->setText(marker);
  drag->setMimeData(mime);
  drag->setPixmap(grab());
  // The picture is held at the point where the card was grabbed, so it does not jump under the
  // pointer.
  drag->setHotSpot(event->position().toPoint());
  // Goes out before the drag is recorded, so card_drag_of() does not yet find this card from a
  // slot of this signal.
  emit drag_started(this);

  // While the drag runs, a drop may take this card out of its zone; the card
  // is then only hidden and is deleted once the drag has returned.
  QPointer<QDrag> guard(drag);
  _drag_running = true;
  g_drag_card = this;
  g_drag_mime = mime;
  // Both calls return only when the drag is over. The resulting action is not used; moving the
  // card is up to whoever handles the drop.
  if (drag_runner()) {
    drag_runner()(*drag, Qt::MoveAction);
  } else {
    drag->exec(Qt::MoveAction);
  }
  // Cleared as soon as the drag returns, because the payload is about to go and a later one could
  // be allocated at the same address.
  g_drag_card = nullptr;
  g_drag_mime = nullptr;
  _drag_running = false;
  // The drag may already have been deleted by the time it returns, in which case the guard is
  // null.
  if (guard) guard->deleteLater();
  if (_delete_after_drag) deleteLater();
}

}  // namespace quernly
