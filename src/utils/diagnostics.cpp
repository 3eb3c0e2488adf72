/*
 * Passes each line to the installed sink, or to standard output when there is none; one mutex
 * guards the shared sink.
 */
#include "utils/diagnostics.h"

#include <QString>

#include <cstdio>
#include <mutex>
#include <utility>

namespace quernly {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

DiagnosticSink& current_sink() {
  static DiagnosticSink sink;
  return sink;
}

}  // namespace

void diag_line(std::string_view line) {
  // Copied under the lock but called after its release, so a sink may itself call diag_line
  // without deadlock.
  DiagnosticSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(std::string(line));
    return;
  }
  std::string text(line);
  text.push_back('\n');
  // One write per line, so lines from different places never interleave.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void diag_line(const char* line) { diag_line(std::string_view(line)); }

// The temporary string lives until the call returns, keeping the view valid.
void diag_line(const QString& line) { diag_line(std::string_view(line.toStdString())); }

// A diag_line already running may still call the previous sink after this returns.
void set_diagnostic_sink(DiagnosticSink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(sink);
}

}  // namespace quernly
