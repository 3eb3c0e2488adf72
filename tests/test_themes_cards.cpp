// How the shipped themes draw the cards: a value input locked by an
// automatic function stands apart from an editable one, every hover rule the
// sheets give a card shows when the pointer is over that card, and the one
// sheet of a field zone draws each part of its cards exactly as that part's
// own declarations would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "managers/theme_manager.h"
#include "test_themes_support.h"
#include "utils/theme_helpers.h"
#include "views/field_area.h"
#include "views/field_card.h"
#include "views/preset_card.h"
#include "views/template_card.h"

namespace quernly {
namespace {

using Json = nlohmann::ordered_json;

// CIE L*a*b* of an sRGB colour (D65 white).
struct Lab {
  double l, a, b;
};

Lab lab_of(QColor c) {
  const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const double r = lin(c.redF());
  const double g = lin(c.greenF());
  const double b = lin(c.blueF());
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// The colour difference ΔE*ab; about 2 is just noticeable, 10 plain.
double delta_e(QColor c1, QColor c2) {
  const Lab p = lab_of(c1);
  const Lab q = lab_of(c2);
  return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

// The largest difference between two images of one size along row `y`,
// between columns `from` and `to`.
double row_difference(const QImage& one, const QImage& two, int y, int from, int to) {
  double most = 0;
  for (int x = from; x < to; ++x) most = std::max(most, delta_e(one.pixelColor(x, y), two.pixelColor(x, y)));
  return most;
}

// Applies a shipped theme from the source tree, with the registry set for
// the cards, and takes both away again.
class ShippedTheme : public testing_support::ThemeFixture {
 protected:
  void SetUp() override {
    ThemeFixture::SetUp();
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral(QUERNLY_SOURCE_DIR)));
    registry_ = std::make_unique<ThemeManager>(qApp);
    set_theme_manager(registry_.get());
  }
  void TearDown() override {
    set_theme_manager(nullptr);
    registry_.reset();
    ThemeFixture::TearDown();
  }
  void apply(const char* theme) { ASSERT_TRUE(registry_->apply_theme(QString::fromUtf8(theme))); }

  static QString sheet_of(const char* theme) {
    QFile file(QStringLiteral(QUERNLY_SOURCE_DIR "/styles/themes/%1/theme.qss").arg(QString::fromUtf8(theme)));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

 private:
  std::unique_ptr<ThemeManager> registry_;
};

// Shows `widget` alone in a window of the given size and lets it settle.
void show_in_window(QWidget& window, QWidget* widget, QSize size) {
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(widget);
  window.resize(size);
  window.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST_F(ShippedTheme, ALockedValueInputStandsApartFromAnEditableOne) {
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    apply(theme);
    QWidget window;
    auto* editable = new FieldCard(QStringLiteral("日期"), 1, FieldType::SYSTEM_AUTO);
    auto* locked = new FieldCard(QStringLiteral("时间"), 1, FieldType::SYSTEM_AUTO);
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(editable);
    layout->addWidget(locked);
    locked->set_auto_function(QStringLiteral("time"));
    editable->set_value(QStringLiteral("1"));
    locked->set_value(QStringLiteral("1"));
    show_in_window(window, column, QSize(360, 340));
    // The focused input would show the focus frame instead.
    window.setFocusPolicy(Qt::StrongFocus);
    window.setFocus();
    QApplication::processEvents();
    ASSERT_FALSE(editable->value_input->hasFocus());
    ASSERT_FALSE(locked->value_input->hasFocus());
    ASSERT_FALSE(editable->value_input->isReadOnly());
    ASSERT_TRUE(locked->value_input->isReadOnly());
    ASSERT_EQ(editable->value_input->size(), locked->value_input->size());

    const QImage open = editable->value_input->grab().toImage();
    const QImage shut = locked->value_input->grab().toImage();
    const int w = open.width();
    const int h = open.height();
    // The filling, right of the short value.
    const double filling = delta_e(open.pixelColor(w - 8, h / 2), shut.pixelColor(w - 8, h / 2));
    // The frame: its top and bottom edges, clear of the rounded corners.
    const double frame = std::max(row_difference(open, shut, 0, 6, w - 6), row_difference(open, shut, h - 1, 6, w - 6));
    EXPECT_GE(filling, 5.0);
    EXPECT_GE(frame, 15.0);
  }
}

// A card whose own style sheet, or its zone's, sets its border would hide the
// border colour of an application-wide hover rule; no such rule may stand in
// the sheets without showing. Each card is shown where the program shows it.
TEST_F(ShippedTheme, EveryCardHoverRuleShows) {
  const auto template_info = std::make_shared<Json>(
      Json{{"id", "1"}, {"name", "合同"}, {"file_count", 1}, {"last_used", "2026-04-18T09:00:00"}});
  const auto preset_info = std::make_shared<Json>(Json{{"id", "1"}, {"name", "预设"}, {"is_template", false}});
  struct Case {
    const char* name;
    // The widget to show and the card within it.
    std::function<std::pair<QWidget*, QWidget*>()> make;
  };
  const auto alone = [](QWidget* card) { return std::make_pair(card, card); };
  const Case cases[] = {
      {"fieldCard",
       [] {
         auto* zone = new FieldZone(FieldType::REQUIRED, QStringLiteral("基础字段"), QStringLiteral("requiredGroup"));
         auto* card = new FieldCard(QStringLiteral("甲方"), 1, FieldType::REQUIRED, QString(), std::nullopt,
                                    zone->content_widget);
         zone->add_field_card(card);
         return std::make_pair(static_cast<QWidget*>(zone), static_cast<QWidget*>(card));
       }},
      {"templateCard", [&] { return alone(new TemplateCard(template_info)); }},
      {"presetCard", [&] { return alone(new PresetCard(preset_info)); }},
  };
  for (const char* theme : {"dark", "light"}) {
    apply(theme);
    const QString sheet = sheet_of(theme);
    ASSERT_FALSE(sheet.isEmpty());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(theme) + " " + c.name);
      if (!sheet.contains(QStringLiteral("#%1:hover").arg(QLatin1String(c.name)))) continue;
      QWidget window;
      const auto [shown, card] = c.make();
      show_in_window(window, shown, QSize(300, card->sizeHint().height() + (shown == card ? 40 : 120)));
      const QImage away = card->grab().toImage();
      card->setAttribute(Qt::WA_UnderMouse, true);
      const QImage over = card->grab().toImage();
      card->setAttribute(Qt::WA_UnderMouse, false);
      const int w = away.width();
      EXPECT_GE(row_difference(away, over, 0, 10, w - 10), 2.0) << "the hover rule does not show";
    }
  }
}

// Declarations of each part of a field card, set below as that part's own
// style sheet on a twin card.
struct PartSheets {
  const char* card;
  const char* title;
  const char* source;
  const char* hint;
};
const PartSheets kDarkParts{"#fieldCard { border: 1px solid #424242; background-color: #37373D; border-radius: 8px; }",
                            "font-weight: bold; font-size: 14px; color: #FFFFFF;", "color: #78909C; font-size: 10px;",
                            "color: #90A4AE;"};
const PartSheets kLightParts{"#fieldCard { border: 1px solid #ECEFF1; background-color: #FAFAFA; border-radius: 8px; }",
                             "font-weight: bold; font-size: 14px;", "color: #B0BEC5; font-size: 10px;", ""};
const char* const kIndicatorSheet = "color: #2196F3; font-size: 12px;";
const char* const kMapButtonSheet =
    "QPushButton { background-color: transparent; border: none; color: #2196F3; font-size: 16px; padding: 2px;"
    " min-width: 0px; } QPushButton:hover { background-color: rgba(33, 150, 243, 0.1); border-radius: 4px; }";
const char* const kUnmapButtonSheet =
    "QPushButton { background-color: transparent; border: none; color: #CF6679; font-size: 14px;"
    " padding: 4px 8px; min-width: 0px; } QPushButton:hover { color: #B00020; }";

void set_part_sheets(FieldCard& card, const PartSheets& parts) {
  card.setStyleSheet(QString::fromUtf8(parts.card));
  for (QLabel* label : card.findChildren<QLabel*>()) {
    const QString name = label->objectName();
    if (name == QLatin1String("cardTitle")) label->setStyleSheet(QString::fromUtf8(parts.title));
    if (name == QLatin1String("templateSource")) label->setStyleSheet(QString::fromUtf8(parts.source));
    if (name == QLatin1String("hint")) label->setStyleSheet(QString::fromUtf8(parts.hint));
  }
  card.mapping_indicator->setStyleSheet(QString::fromUtf8(kIndicatorSheet));
  if (card.map_button) card.map_button->setStyleSheet(QString::fromUtf8(kMapButtonSheet));
  card.unmap_button->setStyleSheet(QString::fromUtf8(kUnmapButtonSheet));
}

// The zone's one sheet addresses every part of a card by object name. Each
// card is drawn beside a twin in a zone without that sheet whose parts carry
// the same declarations as sheets of their own: in every state, under both
// shipped themes and after a switch between them, every pixel agrees.
TEST_F(ShippedTheme, AZoneSheetDrawsEachPartAsItsOwnSheetWould) {
  apply("dark");
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  FieldZone* zones[2];
  for (FieldZone*& zone : zones) {
    zone = new FieldZone(FieldType::REQUIRED, QStringLiteral("基础字段"), QStringLiteral("requiredGroup"));
    zone->setFixedWidth(380);
    row->addWidget(zone);
  }
  FieldZone* const twins = zones[1];
  twins->setStyleSheet(QString());

  // Cards in each state: mapped from and onto, without a source line, and
  // with an automatic function that locks the value or leaves it open.
  struct Card {
    const char* marker;
    FieldType type;
    const char* source;
    const char* function;
  };
  const Card cards[] = {
      {"甲方", FieldType::REQUIRED, "合同.docx", nullptr},
      {"乙方", FieldType::REQUIRED, "合同.docx", nullptr},
      {"备注", FieldType::OPTIONAL, "", nullptr},
      {"签订日期", FieldType::SYSTEM_AUTO, "合同.docx", "date_lower"},
      {"地址", FieldType::SYSTEM_AUTO, "合同.docx", "none"},
  };
  const Json mappings = {{"甲方", {{"target", "乙方"}}}};
  std::vector<std::pair<FieldCard*, FieldCard*>> pairs;
  for (const Card& c : cards) {
    FieldCard* pair[2];
    for (int i = 0; i < 2; ++i) {
      pair[i] = new FieldCard(QString::fromUtf8(c.marker), 1, c.type, QString::fromUtf8(c.source), std::nullopt,
                              zones[i]->content_widget);
      zones[i]->add_field_card(pair[i]);
      pair[i]->set_value(QStringLiteral("值"));
      if (c.function) pair[i]->set_auto_function(QString::fromUtf8(c.function));
      pair[i]->update_mapping_indicator(mappings);
    }
    set_part_sheets(*pair[1], kDarkParts);
    pairs.emplace_back(pair[0], pair[1]);
  }
  window.resize(800, 900);
  window.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  ASSERT_FALSE(pairs[1].first->unmap_button->isHidden());

  const auto compare = [&](const char* theme) {
    for (const auto& [card, twin] : pairs) {
      SCOPED_TRACE(std::string(theme) + " " + card->marker.toStdString());
      ASSERT_EQ(card->size(), twin->size());
      EXPECT_TRUE(card->grab().toImage() == twin->grab().toImage());
      // The pointer over each button.
      for (auto button : {&FieldCard::map_button, &FieldCard::unmap_button}) {
        QPushButton* own = card->*button;
        if (own == nullptr || own->isHidden()) continue;
        QTest::mouseMove(own, own->rect().center());
        const QImage pointed = card->grab().toImage();
        QTest::mouseMove(twin->*button, (twin->*button)->rect().center());
        EXPECT_TRUE(pointed == twin->grab().toImage()) << "pointer over " << own->objectName().toStdString();
        QTest::mouseMove(&window, QPoint(1, 1));
      }
    }
  };
  compare("dark");
  apply("light");
  twins->setStyleSheet(QString());
  for (const auto& pair : pairs) set_part_sheets(*pair.second, kLightParts);
  QApplication::processEvents();
  compare("light");
}

}  // namespace
}  // namespace quernly
