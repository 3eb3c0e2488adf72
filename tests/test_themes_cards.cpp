// How the shipped themes draw the cards: a value input locked by an
// automatic function stands apart from an editable one, and every hover rule
// the sheets give a card shows when the pointer is over that card.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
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
    const double frame =
        std::max(row_difference(open, shut, 0, 6, w - 6), row_difference(open, shut, h - 1, 6, w - 6));
    EXPECT_GE(filling, 5.0);
    EXPECT_GE(frame, 15.0);
  }
}

// A card whose own style sheet sets its border would hide the border colour
// of an application-wide hover rule; no such rule may stand in the sheets
// without showing.
TEST_F(ShippedTheme, EveryCardHoverRuleShows) {
  const auto template_info =
      std::make_shared<Json>(Json{{"id", "1"}, {"name", "合同"}, {"file_count", 1}, {"last_used", "2026-04-18T09:00:00"}});
  const auto preset_info = std::make_shared<Json>(Json{{"id", "1"}, {"name", "预设"}, {"is_template", false}});
  struct Case {
    const char* name;
    std::function<QWidget*()> make;
  };
  const Case cases[] = {
      {"fieldCard", [] { return new FieldCard(QStringLiteral("甲方"), 1, FieldType::REQUIRED); }},
      {"templateCard", [&] { return new TemplateCard(template_info); }},
      {"presetCard", [&] { return new PresetCard(preset_info); }},
  };
  for (const char* theme : {"dark", "light"}) {
    apply(theme);
    const QString sheet = sheet_of(theme);
    ASSERT_FALSE(sheet.isEmpty());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(theme) + " " + c.name);
      if (!sheet.contains(QStringLiteral("#%1:hover").arg(QLatin1String(c.name)))) continue;
      QWidget window;
      QWidget* card = c.make();
      show_in_window(window, card, QSize(300, card->sizeHint().height() + 40));
      const QImage away = card->grab().toImage();
      card->setAttribute(Qt::WA_UnderMouse, true);
      const QImage over = card->grab().toImage();
      card->setAttribute(Qt::WA_UnderMouse, false);
      const int w = away.width();
      EXPECT_GE(row_difference(away, over, 0, 10, w - 10), 2.0) << "the hover rule does not show";
    }
  }
}

}  // namespace
}  // namespace quernly
