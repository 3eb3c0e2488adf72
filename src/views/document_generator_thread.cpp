/*
 * Fills a batch of templates on a worker thread. run() creates a sub-folder named after the start
 * time, then for each template finds a free output name, prepares the values and calls replace_.
 * An exception becomes that template's entry in the failure list and the batch goes on. The inputs
 * are const members set by the constructor, and results leave through signals, each emitted only
 * after a check for an interruption request.
 */
#include "views/document_generator_thread.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "utils/clock.h"

namespace quernly {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The text of the exception being handled, for the failure list.
QString current_error_message() {
  try {
    // Rethrowing lets one helper serve the catch-all handlers. Call it only from inside a handler:
    // with no exception in flight, a bare throw ends the program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    return qs(e.what());
  } catch (...) {
    return QStringLiteral("未知错误");
  }
}

// True when anything stands at `path`, a link whose target is gone included:
// a name that is taken in the folder listing is never written over.
bool name_taken(const std::string& path) {
  if (platform::exists(path)) return true;
  std::error_code ec;
  // symlink_status looks at the link itself instead of following it. With the error-code form a
  // failed lookup does not throw; it counts as no link.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(std::filesystem::path(path), ec));
}

// The number of ideographic spaces the field data of `marker` asks for; 0
// when it has no entry, the entry has no `placeholder_spaces`, or that is not
// a whole number.
long long placeholder_spaces_of(const FieldDataMap& field_data, const std::string& marker) {
  if (!field_data.is_object()) return 0;
  const auto entry = field_data.find(marker);
  if (entry == field_data.end() || !entry->is_object()) return 0;
  const auto spaces = entry->find("placeholder_spaces");
  if (spaces == entry->end()) return 0;
  // Tested before the general integer case, which also accepts unsigned numbers. A value above
  // LLONG_MAX read as long long could turn negative and pass for no spaces; clamped, it stays over
  // the limit and is refused.
  if (spaces->is_number_unsigned()) {
    const auto n = spaces->get<unsigned long long>();
    return n > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(n);
  }
  // A negative number is passed on as it is; _process_marker_values treats it like 0.
  if (spaces->is_number_integer()) return spaces->get<long long>();
  return 0;
}

}  // namespace

void register_generator_meta_types() {
  // The static initialiser does the registration on the first call only, which makes repeated
  // calls cheap.
  static const int ids[] = {
      qRegisterMetaType<QList<QPair<QString, QString>>>(),
      qRegisterMetaType<GenerationFailures>("quernly::GenerationFailures"),
  };
  (void)ids;
}

std::string batch_folder_name(const LocalTime& t) {
  char buf[64];
  // Zero-padded fields of fixed width make the names sort by time. The integer division drops the
  // rest: 45999 microseconds give 45, written as "045".
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d_%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.microsecond / 1000);
  return buf;
}

// An empty `replace` is swapped for the default here, so run() can call replace_ without testing
// it.
DocumentGeneratorThread::DocumentGeneratorThread(std::vector<std::string> template_files_in, std::string output_dir_in,
                                                 FieldValues marker_values_in, FieldDataMap field_data_in,
                                                 ReplaceMarkersFunction replace)
    : QThread(nullptr),
      template_files(std::move(template_files_in)),
      output_dir(std::move(output_dir_in)),
      marker_values(std::move(marker_values_in)),
      field_data(std::move(field_data_in)),
      replace_(replace ? std::move(replace) : ReplaceMarkersFunction(&quernly::replace_markers)) {
  register_generator_meta_types();
}

// run() calls this inside the try block of each template, so a refused count shows up as a failure
// of every template that gets this far, not as an exception leaving the thread.
FieldValues DocumentGeneratorThread::_process_marker_values() const {
  static const std::string kIdeographicSpace = "\u3000";
  FieldValues processed;
  for (const auto& [marker, value] : marker_values) {
    // Field data is consulted for empty values only; a filled field passes unchanged whatever
    // count its record holds.
    const long long spaces = value.empty() ? placeholder_spaces_of(field_data, marker) : 0;
    if (spaces > kMaxPlaceholderSpaces) {
      // Only a damaged record asks for this many; refusing it keeps the
      // worker from building a text of unbounded size.
      throw std::runtime_error("占位空格数过大: " + marker);
    }
    if (spaces > 0) {
      std::string run;
      // size() counts bytes, not characters: the space takes three in UTF-8, so two of them
      // reserve 6.
      run.reserve(static_cast<std::size_t>(spaces) * kIdeographicSpace.size());
      for (long long i = 0; i < spaces; ++i) run += kIdeographicSpace;
      processed.insert_or_assign(marker, std::move(run));
    } else {
      processed.insert_or_assign(marker, value);
    }
  }
  return processed;
}

std::string DocumentGeneratorThread::_free_output_path(const std::string& subdir, const std::string& file_name) {
  const std::string path = platform::join_path(subdir, file_name);
  // Templates from different folders can share a file name: once the first report.docx is written,
  // the second finds the name taken and becomes report_1.docx.
  if (!name_taken(path)) return path;
  const std::string ext = platform::extension(file_name);
  const std::string stem = file_name.substr(0, file_name.size() - ext.size());
  for (int counter = 1; counter <= kMaxNameCounter; ++counter) {
    const std::string candidate = platform::join_path(subdir, stem + "_" + std::to_string(counter) + ext);
    if (!name_taken(candidate)) return candidate;
  }
  throw std::runtime_error("输出目录中同名文件过多，找不到可用的文件名: " + file_name + "（已试到 " + stem + "_" +
                           std::to_string(kMaxNameCounter) + ext + "）");
}

void DocumentGeneratorThread::run() {
  // The moment the batch starts names its sub-folder.
  const std::string subdir = platform::join_path(output_dir, batch_folder_name(to_local(now())));
  const QString subdir_text = qs(subdir);

  int success_count = 0;
  GenerationFailures failed_files;

  try {
    platform::create_directories(subdir);
  } catch (...) {
    // Nothing can be written: every template fails with the same reason.
    const QString message = current_error_message();
    for (const auto& template_path : template_files) {
      failed_files.append({qs(platform::file_name(template_path)), message});
    }
    // The run ends here with a count of 0, so the loop below never starts without its folder.
    if (!isInterruptionRequested()) emit finished(0, failed_files, subdir_text);
    return;
  }

  for (std::size_t i = 0; i < template_files.size(); ++i) {
    // Leaves without `finished`; documents already written stay in the sub-folder.
    if (isInterruptionRequested()) return;
    const std::string& template_path = template_files[i];
    const std::string file_name = platform::file_name(template_path);
    try {
      const std::string output_path = _free_output_path(subdir, file_name);
      QStringList left;
      // The fill happens once, in the range expression; the loop body only converts the returned
      // names.
      for (const std::string& name : replace_(template_path, _process_marker_values(), output_path)) left << qs(name);
      // Reached only when the fill did not throw, so a template counts either here or in the
      // failure list.
      ++success_count;
      // Failed templates send no progress, so positions can skip: if the second of three fails,
      // receivers see 1, then 3.
      if (!isInterruptionRequested()) emit progress_updated(static_cast<int>(i) + 1, qs(file_name));
      if (!left.isEmpty() && !isInterruptionRequested()) emit markers_left(qs(file_name), left);
    } catch (...) {
      // Catching everything matters here, since an exception that left run() would end the whole
      // program.
      failed_files.append({qs(file_name), current_error_message()});
    }
  }

  // A stop requested during the last template is not seen by the loop, so it is checked once more.
  if (!isInterruptionRequested()) emit finished(success_count, failed_files, subdir_text);
}

}  // namespace quernly

#include "moc_document_generator_thread.cpp"
