#pragma once
// Diagnostic lines of the windowed program. Each message is one line on
// standard output; nothing is shown to the user and nothing is logged to a
// file. Tests install a sink to read the lines instead.

#include <functional>
#include <string>
#include <string_view>

class QString;

namespace quernly {

// Writes `line` followed by a line feed to standard output and flushes it.
// A closed or missing standard output is ignored.
void diag_line(std::string_view line);
void diag_line(const char* line);
void diag_line(const QString& line);

// Receives every line instead of standard output while installed. An empty
// function restores standard output.
using DiagnosticSink = std::function<void(const std::string& line)>;
void set_diagnostic_sink(DiagnosticSink sink);

}  // namespace quernly
