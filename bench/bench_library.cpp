// Measures how long the library panels take to show a library of 200
// records, offscreen, with the program's dark theme applied:
//
//   bench_library [ITERATIONS [RECORDS]]
//
// For the template panel it times what the window does at start-up: the
// panel is loaded before it is placed in the window, the theme is applied
// once more, the window is shown, and the start-up restore loads the list
// once more into the shown panel.
// For the preset panel it times one load into a shown panel. Each figure
// includes the event processing that lays the cards out and paints them.
// Prints the median and the fastest run of each step in milliseconds, as
// wall time and as the processor time of the program's thread (which a busy
// machine disturbs less).

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QSplitter>
#include <QWidget>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "managers/theme_manager.h"
#include "utils/config_manager.h"
#include "utils/theme_helpers.h"
#include "views/preset_space.h"
#include "views/template_space.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Records as the store writes them, used at different times so that every
// kind of last-use text appears.
std::vector<quernly::TemplateInfo> template_records(int n) {
  std::vector<quernly::TemplateInfo> out;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(1700000000 + i);
    const std::string day = std::to_string(10 + i % 18);
    out.push_back(std::make_shared<Json>(Json{{"id", id},
                                              {"name", "记录" + std::to_string(i) + " 合同模板"},
                                              {"directory", "/docs/记录" + std::to_string(i)},
                                              {"output_directory", "/out"},
                                              {"marker_categories", Json::object()},
                                              {"field_data", Json::object()},
                                              {"file_count", 3},
                                              {"last_used", "2026-11-" + day + "T09:30:00.123456"},
                                              {"created_at", "2026-01-01T10:00:00"}}));
  }
  return out;
}

std::vector<quernly::PresetInfo> preset_records(int n) {
  std::vector<quernly::PresetInfo> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(std::make_shared<Json>(Json{{"id", std::to_string(1700000000 + i)},
                                              {"name", "预设" + std::to_string(i)},
                                              {"fields", Json::object()},
                                              {"is_template", i % 3 == 0},
                                              {"created_at", "2026-01-01T10:00:00"},
                                              {"modified_at", "2026-11-12T09:05:33.120000"}}));
  }
  return out;
}

// Runs every pending event, deferred deletions included.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
}

// Wall time and processor time of this thread, in milliseconds.
struct Stamp {
  Clock::time_point wall = Clock::now();
  double cpu = thread_cpu_ms();

  static double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  }
};

struct Span {
  double wall;
  double cpu;
};

Span since(const Stamp& start) {
  return {std::chrono::duration<double, std::milli>(Clock::now() - start.wall).count(),
          Stamp::thread_cpu_ms() - start.cpu};
}

struct Figures {
  const char* label;
  std::vector<double> wall;
  std::vector<double> cpu;
  void add(Span s) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
  }
  void print() {
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-50s wall %7.1f (fastest %7.1f) ms | cpu %7.1f (fastest %7.1f) ms", label, wall[wall.size() / 2],
                wall.front(), cpu[cpu.size() / 2], cpu.front());
    std::printf("\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

  QApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));
  // The style sheets are found from the source tree, as when the program
  // runs from there.
  QDir::setCurrent(QStringLiteral(QUERNLY_SOURCE_DIR));
  quernly::ThemeManager themes(&app);
  quernly::set_theme_manager(&themes);
  if (!themes.apply_theme(QStringLiteral("dark"))) {
    std::fprintf(stderr, "the dark theme could not be applied\n");
    return 1;
  }

  const auto templates = template_records(count);
  const auto presets = preset_records(count);
  const std::string n = std::to_string(count);
  const std::string first_label = "template panel: first load, placed, shown (" + n + ")";
  const std::string theme_label = "template panel: the theme applied once more (" + n + ")";
  const std::string reload_label = "template panel: reload into the shown panel (" + n + ")";
  const std::string total_label = "template panel: all three, as at start-up (" + n + ")";
  const std::string preset_label = "preset panel: load into the shown panel (" + n + ")";
  Figures first{first_label.c_str(), {}, {}};
  Figures theme{theme_label.c_str(), {}, {}};
  Figures reload{reload_label.c_str(), {}, {}};
  Figures total{total_label.c_str(), {}, {}};
  Figures preset{preset_label.c_str(), {}, {}};

  for (int i = 0; i < iterations; ++i) {
    {
      // The window's order: the panel is loaded, then placed in the
      // splitter of a window that is then shown.
      QWidget window;
      window.resize(1280, 720);
      auto* layout = new QHBoxLayout(&window);
      auto* splitter = new QSplitter(Qt::Horizontal);
      layout->addWidget(splitter);
      settle();

      Stamp start;
      auto* panel = new quernly::TemplateSpace();
      panel->load_templates(templates);
      splitter->addWidget(panel);
      splitter->addWidget(new QWidget());
      splitter->setStretchFactor(0, 3);
      splitter->setStretchFactor(1, 17);
      const Span placed = since(start);

      start = Stamp();
      themes.apply_theme(QStringLiteral("dark"));
      const Span t = since(start);

      start = Stamp();
      window.show();
      settle();
      const Span shown = since(start);
      const Span a{placed.wall + shown.wall, placed.cpu + shown.cpu};

      start = Stamp();
      panel->load_templates(templates);
      settle();
      const Span b = since(start);
      first.add(a);
      theme.add(t);
      reload.add(b);
      total.add({a.wall + t.wall + b.wall, a.cpu + t.cpu + b.cpu});
    }
    settle();
    {
      quernly::PresetSpace panel;
      panel.resize(260, 700);
      panel.show();
      settle();
      const Stamp start;
      panel.load_presets(presets);
      settle();
      preset.add(since(start));
    }
    settle();
  }

  first.print();
  theme.print();
  reload.print();
  total.print();
  preset.print();
  quernly::set_theme_manager(nullptr);
  return 0;
}
