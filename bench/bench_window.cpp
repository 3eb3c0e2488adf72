// Measures how long the main window takes to build and rebuild many field
// cards: a scan of a folder with a few hundred markers, a rescan of it, the
// start-up restore of that folder from the saved workspace, and a mapping
// and an unmapping among those cards. Runs on Qt's offscreen platform with the real dark
// theme, the window shown.
//
//   bench_window [MARKERS [ROUNDS]]
//
// MARKERS (default 500) distinct markers spread over ten templates; ROUNDS
// (default 3) repeats of each step. Prints, for each step, the time of the
// call itself, the time of the event processing that follows it (layout,
// deferred deletions, painting) and how many times workspace.json was
// written.

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "docx_fixture.h"
#include "managers/theme_manager.h"
#include "scripted_dialogs.h"
#include "utils/diagnostics.h"
#include "utils/theme_helpers.h"
#include "views/field_area.h"
#include "views/field_card.h"
#include "views/main_window.h"
#include "views/mapping_dialog.h"

namespace fx = quernly::fixture;

namespace {

// The offscreen platform warns on every opacity step of a fading toast.
QtMessageHandler previous_handler = nullptr;
void filter_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  previous_handler(type, context, message);
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread: less disturbed than wall time on a busy machine.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Runs every pending event, deferred deletions included, until none is left.
double settle() {
  const auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return ms_since(start);
}

// `markers` distinct markers over ten templates; every tenth names a date,
// so the classification puts it in the mapped-fields zone. Each marker occurs
// in one template, every fifth in a second one too.
std::string make_folder(const std::string& root, int markers) {
  const std::string dir = root + "/模板";
  std::filesystem::create_directories(dir);
  constexpr int kFiles = 10;
  std::vector<std::string> bodies(kFiles);
  for (int i = 0; i < markers; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, i % 10 == 9 ? "签订日期%03d" : "字段%03d", i);
    const std::string paragraph = fx::p(fx::r(std::string("内容 {") + name + "} 结束"));
    bodies[static_cast<std::size_t>(i % kFiles)] += paragraph;
    if (i % 5 == 0) bodies[static_cast<std::size_t>((i + 1) % kFiles)] += paragraph;
  }
  for (int f = 0; f < kFiles; ++f) fx::write_docx(dir + "/合同" + std::to_string(f) + ".docx", bodies[f]);
  return dir;
}

std::string workspace_value(const std::string& base, const std::string& marker) {
  quernly::ConfigManager store(base);
  const auto state = store.get_workspace_state();
  if (!state) return "<none>";
  const auto values = state->find("field_values");
  if (values == state->end() || !values->contains(marker)) return "<missing>";
  return (*values)[marker].get<std::string>();
}

struct Row {
  const char* step;
  std::vector<double> call;
  std::vector<double> events;
  std::vector<int> writes;
  std::vector<double> cpu;  // call and events together
};

void print(const Row& row) {
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto max = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf(
      "%-10s call %7.1f ms (max %7.1f) | events %7.1f ms | total %7.1f ms | cpu %7.1f ms | workspace writes %d\n",
      row.step, median(row.call), max(row.call), median(row.events), median(row.call) + median(row.events),
      median(row.cpu), row.writes.empty() ? -1 : row.writes.back());
}

// Runs `step` on window `w` and records into `row` the time of the call, of
// the events that follow it, the CPU time of both and the workspace writes.
template <class F>
void measure(Row& row, quernly::MainWindow& w, F&& step) {
  const int writes = w.workspace_writes();
  const double cpu = cpu_ms();
  const auto start = Clock::now();
  step();
  row.call.push_back(ms_since(start));
  row.events.push_back(settle());
  row.cpu.push_back(cpu_ms() - cpu);
  row.writes.push_back(w.workspace_writes() - writes);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  previous_handler = qInstallMessageHandler(filter_messages);
  quernly::set_diagnostic_sink([](const std::string&) {});
  QApplication app(argc, argv);
  const int markers = argc > 1 ? std::max(2, std::atoi(argv[1])) : 500;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));

  // The theme style sheets are looked up under the working folder.
  QDir::setCurrent(QStringLiteral(QUERNLY_SOURCE_DIR));
  quernly::ThemeManager themes(&app);
  quernly::set_theme_manager(&themes);
  themes.apply_theme(QStringLiteral("dark"));

  const std::string root = fx::make_temp_dir();
  const std::string folder = make_folder(root, markers);
  const std::string base = root + "/store";
  fx::ScriptedDialogs dialogs;

  std::printf("%d markers in 10 templates, %d rounds, offscreen, dark theme\n", markers, rounds);

  Row scan{"scan", {}, {}, {}, {}};
  Row rescan{"rescan", {}, {}, {}, {}};
  Row restore{"restore", {}, {}, {}, {}};
  Row map{"mapping", {}, {}, {}, {}};
  Row unmap{"unmapping", {}, {}, {}, {}};
  bool values_kept = true;

  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove_all(base);
    {
      quernly::MainWindow w(base);
      w.show();
      w._restore_workspace_state();
      settle();

      // A scan of the folder into an empty window.
      w.template_dir = folder;
      measure(scan, w, [&] { w._scan_template_dir(); });

      // Every field gets a value, as the user would have typed.
      for (const auto& [marker, card] : w.field_area->field_cards) {
        const QString value = QStringLiteral("值") + QString::fromStdString(marker);
        w.current_values[marker] = value.toStdString();
        w.field_area->set_field_value(QString::fromStdString(marker), value);
      }

      // A rescan of the same folder: 500 cards out, 500 in, values kept.
      measure(rescan, w, [&] { w._scan_template_dir(); });

      // Mapping: the first basic field onto a basic field in the middle.
      const QStringList basic = w.field_area->required_zone->get_field_order();
      const QString source = basic.front();
      const QString target = basic.at(basic.size() / 2);
      dialogs.run_dialog = [&](QDialog& dialog) {
        auto* mapping = qobject_cast<quernly::MappingDialog*>(&dialog);
        mapping->target_combo->setCurrentText(target);
        mapping->save_btn->click();
        return dialog.result();
      };
      measure(map, w, [&] { w._open_mapping_dialog(source); });
      if (workspace_value(base, target.toStdString()).rfind("值", 0) != 0) values_kept = false;

      measure(unmap, w, [&] { w._on_unmap_clicked(target); });
      if (workspace_value(base, target.toStdString()).rfind("值", 0) != 0) values_kept = false;

      w.hide();
    }
    settle();

    // The start-up restore of the saved workspace in a new window.
    {
      // Called at once, before the window's own 200 ms timer can run it.
      quernly::MainWindow w(base);
      w.show();
      measure(restore, w, [&] { w._restore_workspace_state(); });
      if (static_cast<int>(w.field_area->field_cards.size()) != markers) {
        std::printf("restore made %zu cards, expected %d\n", w.field_area->field_cards.size(), markers);
      }
      w.hide();
    }
    settle();
  }

  print(scan);
  print(rescan);
  print(restore);
  print(map);
  print(unmap);
  std::printf("workspace.json kept the typed values after mapping and unmapping: %s\n", values_kept ? "yes" : "NO");

  quernly::set_theme_manager(nullptr);
  quernly::set_diagnostic_sink({});
  std::filesystem::remove_all(root);
  return 0;
}
