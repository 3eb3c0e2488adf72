#include "views/template_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>

#include <stdexcept>

#include "managers/theme_manager.h"
#include "utils/text_utils.h"
#include "utils/theme_helpers.h"
#include "views/card_list.h"
#include "views/dialogs.h"
#include "views/plain_tooltip.h"
#include "views/style_sheet.h"

namespace quernly {

namespace {

// ---- ISO 8601 reading ------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool peek_digit() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Exactly `count` ASCII digits as a number.
  bool digits(int count, int& out) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (!peek_digit()) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    out = value;
    return true;
  }

  // One or more digits: the first six as microseconds, the rest dropped.
  bool fraction(int& micros) {
    if (!peek_digit()) return false;
    int value = 0;
    int n = 0;
    while (peek_digit()) {
      if (n < 6) {
        value = value * 10 + (text_[pos_] - '0');
        ++n;
      }
      ++pos_;
    }
    for (; n < 6; ++n) value *= 10;
    micros = value;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

bool read_zone(Reader& r) {
  if (r.take('Z')) return true;
  if (!r.take('+') && !r.take('-')) return false;
  int hours = 0;
  int minutes = 0;
  if (!r.digits(2, hours) || hours > 23) return false;
  if (r.at_end()) return true;
  r.take(':');
  return r.digits(2, minutes) && minutes <= 59;
}

bool read_time(Reader& r, LocalTime& t) {
  if (!r.digits(2, t.hour)) return false;
  // "HH:MM:SS" or "HHMMSS": the first separator decides the form.
  const bool extended = r.peek() == ':';
  const auto more = [&] { return extended ? r.peek() == ':' : r.peek_digit(); };
  const auto part = [&](int& field) {
    if (extended) r.take(':');
    return r.digits(2, field);
  };
  if (more()) {
    if (!part(t.minute)) return false;
    if (more()) {
      if (!part(t.second)) return false;
      if ((r.take('.') || r.take(',')) && !r.fraction(t.microsecond)) return false;
    }
  }
  if (!r.at_end() && !read_zone(r)) return false;
  return r.at_end() && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long days_from_civil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The wall-clock fields as microseconds on one line; the difference of two
// such values is the difference of the clock readings, whatever the zone.
long long wall_clock_micros(const LocalTime& t) {
  const long long days = days_from_civil(t.year, t.month, t.day);
  const long long seconds = ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
  return seconds * 1000000 + t.microsecond;
}

long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

QString json_as_text(const store::Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// Checks what the card needs of the record before anything is built.
void check_record(const TemplateInfo& record) {
  check_card_record(record, "template");
  const auto it = record->find("file_count");
  if (it == record->end()) throw std::invalid_argument("template record has no 'file_count'");
  if (!it->is_number_integer()) throw std::invalid_argument("template record's 'file_count' is not an integer");
}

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
const QString kNameLight = QStringLiteral("font-size: 12px; font-weight: bold;");
const QString kIconStyle = QStringLiteral("font-size: 18px; color: #4CAF50; font-weight: bold;");
const QString kTimeStyle = QStringLiteral("font-size: 10px; color: #90A4AE;");

}  // namespace

std::optional<LocalTime> parse_iso_date_time(std::string_view text) {
  Reader r(text);
  LocalTime t;
  if (!r.digits(4, t.year)) return std::nullopt;
  if (r.take('-')) {
    if (!r.digits(2, t.month) || !r.take('-') || !r.digits(2, t.day)) return std::nullopt;
  } else if (!r.digits(2, t.month) || !r.digits(2, t.day)) {
    return std::nullopt;
  }
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    return std::nullopt;
  }
  if (r.at_end()) return t;
  if (!r.take('T') && !r.take(' ')) return std::nullopt;
  if (!read_time(r, t)) return std::nullopt;
  return t;
}

QString format_local_time(const LocalTime& t, std::string_view pattern) {
  QString out;
  const auto two = [&](int v) { out += QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += QLatin1Char(pattern[i]);
      continue;
    }
    switch (pattern[++i]) {
      case 'Y':
        out += QStringLiteral("%1").arg(t.year, 4, 10, QLatin1Char('0'));
        break;
      case 'm':
        two(t.month);
        break;
      case 'd':
        two(t.day);
        break;
      case 'H':
        two(t.hour);
        break;
      case 'M':
        two(t.minute);
        break;
      case '%':
        out += QLatin1Char('%');
        break;
      default:
        out += QLatin1Char('%');
        out += QLatin1Char(pattern[i]);
    }
  }
  return out;
}

std::optional<std::string> record_text(const TemplateInfo& record, const char* key) {
  if (!record || !record->is_object()) return std::nullopt;
  const auto it = record->find(key);
  if (it == record->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ---- TemplateCard -----------------------------------------------------------

TemplateCard::TemplateCard(TemplateInfo info, QWidget* parent) : QFrame(parent), template_info(std::move(info)) {
  check_record(template_info);
  template_id = QString::fromStdString(template_info->at("id").get<std::string>());
  _is_selected = false;

  setObjectName(QStringLiteral("templateCard"));
  setMinimumHeight(45);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  _init_ui();
  _set_tooltip();
  _update_styles();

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
  const auto last = parse_iso_date_time(*stamp);
  if (!last) return QStringLiteral("-");

  const LocalTime present = to_local(now());
  constexpr long long kDay = 24LL * 60 * 60 * 1000000;
  const long long days = floor_div(wall_clock_micros(present) - wall_clock_micros(*last), kDay);
  if (days == 0) return format_local_time(*last, "%H:%M");
  if (days == 1) return QStringLiteral("昨天 ") + format_local_time(*last, "%H:%M");
  if (days >= 2 && days <= 6) return QString::number(days) + QStringLiteral("天前");
  // A week or more ago, and a time stamp later than now (a clock set back):
  // the date and time themselves.
  return format_local_time(*last, "%m-%d %H:%M");
}

void TemplateCard::_set_tooltip() {
  QStringList lines;
  lines << QStringLiteral("📋 模板名称: ") + _current_name();

  const store::Json& record = *template_info;
  const auto count = record.find("file_count");
  lines << QStringLiteral("📁 模板文件: ") + (count == record.end() ? QStringLiteral("-") : json_as_text(*count)) +
               QStringLiteral("个");

  const auto output = record.find("output_directory");
  if (output != record.end() && store::is_truthy(*output)) {
    lines << QStringLiteral("📂 输出目录: ") + json_as_text(*output);
  }

  QString last_text = QStringLiteral("-");
  if (const auto stamp = record_text(template_info, "last_used")) {
    if (const auto last = parse_iso_date_time(*stamp)) last_text = format_local_time(*last, "%Y-%m-%d %H:%M");
  }
  lines << QStringLiteral("⏰ 最后使用: ") + last_text;
  lines << QString();
  lines << QStringLiteral("---");
  lines << QStringLiteral("🖱️ 左键：选择/切换模板");
  lines << QStringLiteral("🖱️ 右键：重命名/删除模板");
  setToolTip(lines.join(QLatin1Char('\n')));
}

bool TemplateCard::_is_dark_theme() const {
  const ThemeManager* registry = get_theme_manager();
  if (registry == nullptr) return true;
  return registry->get_current_theme() == QLatin1String("dark");
}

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
  const QPointer<TemplateCard> self(this);
  const std::optional<QString> answer =
      dialogs().get_text(this, QStringLiteral("重命名模板"), QStringLiteral("请输入新的模板名称:"), _current_name());
  if (!self || !answer) return;

  const std::string typed = answer->toStdString();
  const std::string new_name(trim_unicode_space(typed));
  if (new_name.empty()) return;
  if (record_text(template_info, "name") == new_name) return;
  if (!template_info->is_object()) return;

  (*template_info)["name"] = new_name;
  const QString shown = QString::fromStdString(new_name);
  name_label->setText(shown);
  name_label->setToolTip(shown);
  _set_tooltip();
  const QString id = template_id;
  emit renamed(id, shown);
}

}  // namespace quernly
