/*
 * Draws one template record as a card and lets the user rename it in place. The constructor checks
 * the record before any child widget exists, then builds the labels, the tooltip and the styles,
 * and the later methods rely on those labels being there. Selection and theme changes both end in
 * _update_styles, which derives the whole look from the selected flag and the current theme. A
 * rename writes the new name into the shared record first, then into the labels and tooltip, and
 * emits its signal last, so receivers find the record and the card in agreement.
 */
#include "views/template_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>

#include <optional>
#include <stdexcept>
#include <string>

#include "managers/theme_manager.h"
#include "utils/clock.h"
#include "utils/json_store.h"
#include "utils/text_utils.h"
#include "utils/theme_helpers.h"
#include "utils/time_text.h"
#include "views/card_list.h"
#include "views/dialogs.h"
#include "views/plain_tooltip.h"
#include "views/style_sheet.h"

namespace quernly {

namespace {

// Unwraps strings, because dump() would put JSON quotes around them: "out" is shown as out, while
// the number 5 goes through dump() and becomes 5.
QString json_as_text(const store::Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// Checks what the card needs of the record before anything is built.
void check_record(const TemplateInfo& record) {
  check_card_record(record, "template");
  // The type test is strict: 3 passes, but 3.0 and the text "3" both throw.
  const auto it = record->find("file_count");
  if (it == record->end()) throw std::invalid_argument("template record has no 'file_count'");
  if (!it->is_number_integer()) throw std::invalid_argument("template record's 'file_count' is not an integer");
}

// The #templateCard selector keeps the border and background on the card itself; without it the
// rule would also reach the labels inside. It must match the object name set in the constructor.
const QString kCardDarkSelected =
    QStringLiteral("#templateCard { border: 2px solid #4CAF50; background-color: #2D2D2D; border-radius: 6px; }");
const QString kCardDark =
    QStringLiteral("#templateCard { border: 1px solid #424242; background-color: #37373D; border-radius: 6px; }");
const QString kCardLightSelected = QStringLiteral(
    "#templateCard { border: 2px solid #4CAF50; background-color: rgba(76, 175, 80, 0.15); border-radius: 6px; }");
const QString kCardLight =
    QStringLiteral("#templateCard { border: 1px solid #ECEFF1; background-color: #FAFAFA; border-radius: 6px; }");
const QString kNameDarkSelected = QStringLiteral("font-size: 12px; font-weight: bold; color: #FFFFFF;");
const QString kNameDark = QStringLiteral("font-size: 12px; font-weight: bold; color: #ECEFF1;");
// Sets no colour, so the light look takes the text colour from the surrounding style, whether the
// card is selected or not.
const QString kNameLight = QStringLiteral("font-size: 12px; font-weight: bold;");
const QString kIconStyle = QStringLiteral("font-size: 18px; color: #4CAF50; font-weight: bold;");
const QString kTimeStyle = QStringLiteral("font-size: 10px; color: #90A4AE;");

}  // namespace

// `info` is moved from here, so the body must read template_info. When check_record throws, no
// child widget or connection has been made yet.
TemplateCard::TemplateCard(TemplateInfo info, QWidget* parent) : QFrame(parent), template_info(std::move(info)) {
  check_record(template_info);
  template_id = QString::fromStdString(template_info->at("id").get<std::string>());
  _is_selected = false;

  setObjectName(QStringLiteral("templateCard"));
  setMinimumHeight(45);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  // _update_styles dereferences the three labels, so it has to come after _init_ui.
  _init_ui();
  _set_tooltip();
  _update_styles();

  // Without a theme manager the card still works but never restyles itself for a theme. Naming
  // `this` as the receiver lets Qt drop the connection when the card is destroyed.
  if (ThemeManager* registry = get_theme_manager()) {
    connect(registry, &ThemeManager::theme_changed, this, &TemplateCard::_on_theme_changed);
  }
}

void TemplateCard::_init_ui() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 6, 8, 6);
  outer->setSpacing(4);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->setContentsMargins(0, 0, 0, 0);

  icon_label = new QLabel(QStringLiteral("✓"));
  icon_label->setObjectName(QStringLiteral("cardIcon"));
  icon_label->setFixedSize(24, 24);
  row->addWidget(icon_label);

  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  column->setContentsMargins(0, 0, 0, 0);

  const QString name = _current_name();
  name_label = new QLabel();
  // Names come from the record; with automatic detection a name such as <b>A</b> would be rendered
  // as markup.
  name_label->setTextFormat(Qt::PlainText);
  name_label->setText(name);
  name_label->setObjectName(QStringLiteral("cardTitle"));
  name_label->setToolTip(name);
  column->addWidget(name_label);

  time_label = new QLabel();
  time_label->setTextFormat(Qt::PlainText);
  time_label->setText(_get_time_text());
  time_label->setObjectName(QStringLiteral("cardTime"));
  column->addWidget(time_label);

  row->addLayout(column, 1);
  outer->addLayout(row);

  show_tooltips_plain(this, {this, name_label});
}

QString TemplateCard::_current_name() const {
  return QString::fromStdString(record_text(template_info, "name").value_or(""));
}

QString TemplateCard::_get_time_text() const {
  const auto stamp = record_text(template_info, "last_used");
  if (!stamp) return QStringLiteral("-");
  const auto last = store::parse_iso_date_time(*stamp);
  if (!last) return QStringLiteral("-");

  const long long days = days_between(*last, to_local(now()));
  if (days == 0) return format_local_time(*last, "%H:%M");
  if (days == 1) return QStringLiteral("昨天 ") + format_local_time(*last, "%H:%M");
  // With 6 days this gives "6天前"; 7 days and negative counts fall through to the date below.
  if (days >= 2 && days <= 6) return QString::number(days) + QStringLiteral("天前");
  // A week or more ago, and a time stamp later than now (a clock set back):
  // the date and time themselves.
  return format_local_time(*last, "%m-%d %H:%M");
}

// Builds the whole text anew from the record, so it must run again after each change to a value it
// shows, as _rename_template does.
void TemplateCard::_set_tooltip() {
  QStringList lines;
  lines << QStringLiteral("📋 模板名称: ") + _current_name();

  const store::Json& record = *template_info;
  // The constructor required this key, but the record is shared and may have changed by the time a
  // rename rebuilds the tooltip; a missing key then shows "-".
  const auto count = record.find("file_count");
  lines << QStringLiteral("📁 模板文件: ") + (count == record.end() ? QStringLiteral("-") : json_as_text(*count)) +
               QStringLiteral("个");

  const auto output = record.find("output_directory");
  if (output != record.end() && store::is_truthy(*output)) {
    lines << QStringLiteral("📂 输出目录: ") + json_as_text(*output);
  }

  // Stays "-" unless the time stamp is both present and readable.
  QString last_text = QStringLiteral("-");
  if (const auto stamp = record_text(template_info, "last_used")) {
    if (const auto last = store::parse_iso_date_time(*stamp)) last_text = format_local_time(*last, "%Y-%m-%d %H:%M");
  }
  lines << QStringLiteral("⏰ 最后使用: ") + last_text;
  lines << QString();
  lines << QStringLiteral("---");
  lines << QStringLiteral("🖱️ 左键：选择/切换模板");
  lines << QStringLiteral("🖱️ 右键：重命名/删除模板");
  setToolTip(lines.join(QLatin1Char('\n')));
}

// Falls back to dark when there is no theme manager; with one, every theme id other than "dark"
// gets the light look.
bool TemplateCard::_is_dark_theme() const {
  const ThemeManager* registry = get_theme_manager();
  if (registry == nullptr) return true;
  return registry->get_current_theme() == QLatin1String("dark");
}

// Can be called freely: set_style_sheet skips a widget whose text is unchanged, so after the first
// call the icon and time labels cost one comparison each.
void TemplateCard::_update_styles() {
  const bool dark = _is_dark_theme();
  if (dark) {
    set_style_sheet(this, _is_selected ? kCardDarkSelected : kCardDark);
    set_style_sheet(name_label, _is_selected ? kNameDarkSelected : kNameDark);
  } else {
    set_style_sheet(this, _is_selected ? kCardLightSelected : kCardLight);
    set_style_sheet(name_label, kNameLight);
  }
  set_style_sheet(icon_label, kIconStyle);
  set_style_sheet(time_label, kTimeStyle);
}

void TemplateCard::set_selected(bool selected) {
  _is_selected = selected;
  _update_styles();
}

void TemplateCard::_on_theme_changed(const QString& /*theme_id*/) { _update_styles(); }

void TemplateCard::mousePressEvent(QMouseEvent* event) {
  // A receiver may reload the panel, which releases this card; deferred
  // deletion keeps it alive here unless a nested event loop ran meanwhile.
  if (press_card(this, event, template_id, {QStringLiteral("删除模板"), false}, &TemplateCard::_rename_template)) {
    QFrame::mousePressEvent(event);
  }
}

void TemplateCard::_rename_template() {
  // The dialog runs its own event loop, in which the card may be destroyed. The guard is tested
  // before any member is used.
  const QPointer<TemplateCard> self(this);
  const std::optional<QString> answer =
      dialogs().get_text(this, QStringLiteral("重命名模板"), QStringLiteral("请输入新的模板名称:"), _current_name());
  if (!self || !answer) return;

  const std::string typed = answer->toStdString();
  const std::string new_name(trim_unicode_space(typed));
  if (new_name.empty()) return;
  // A record without a text name compares unequal here, so the rename goes on.
  if (record_text(template_info, "name") == new_name) return;
  // Indexing by key throws on a JSON value such as a number or an array, and the shared record may
  // have been changed while the dialog was open.
  if (!template_info->is_object()) return;

  (*template_info)["name"] = new_name;
  const QString shown = QString::fromStdString(new_name);
  name_label->setText(shown);
  name_label->setToolTip(shown);
  _set_tooltip();
  // Receivers get a local copy, which stays valid even if one of them releases this card.
  const QString id = template_id;
  emit renamed(id, shown);
}

}  // namespace quernly
