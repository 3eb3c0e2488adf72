#pragma once
// The worker thread of a batch fill: it writes one filled copy of every
// template into a new sub-folder of the output folder, named after the moment
// the batch started, and reports each document written and the result.
//
// The worker holds its own copies of the template paths, the output folder,
// the field values and the field data, and touches nothing but files, so the
// GUI thread may change its own state freely while a batch runs. A stop is
// asked for with QThread::requestInterruption(): the worker looks at it before
// each template, so a document being written is always completed, and emits
// nothing more once it has seen it.

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

#include "utils/clock.h"
#include "utils/document_processor.h"
#include "views/field_records.h"

namespace quernly {

// A template that could not be filled: its file name and the reason.
using GenerationFailure = QPair<QString, QString>;
using GenerationFailures = QList<GenerationFailure>;

// The fill of one template: template path, values, output path. Returns the
// names of the markers it left because they cross the boundary of a
// hyperlink (replace_markers). Throws on failure; the exception's text is
// what the failure list shows.
using ReplaceMarkersFunction =
    std::function<std::vector<std::string>(const std::string& template_path, const FieldValues& marker_values,
                                           const std::string& output_path)>;

// Registers the failure list with Qt's meta-type system, so the worker's
// `finished` can be queued to another thread and spied. Safe to call
// repeatedly; the worker's constructor calls it.
void register_generator_meta_types();

// The batch sub-folder name for a moment: local time as
// "yyyyMMdd_HHmmss_zzz", the milliseconds being the microseconds with their
// last three digits dropped (no rounding).
std::string batch_folder_name(const LocalTime& t);

class DocumentGeneratorThread : public QThread {
  Q_OBJECT

 public:
  // How far the name counter goes when the output name is taken: report.docx,
  // then report_1.docx up to report_10000.docx. Past that the template joins
  // the failure list instead of searching on without end.
  static constexpr int kMaxNameCounter = 10000;

  // The most placeholder spaces one field may ask for. The field editing
  // gives 1 or 0; a larger number only comes from a damaged record.
  static constexpr long long kMaxPlaceholderSpaces = 1000;

  // `replace` fills one template; when empty, the document engine's
  // replace_markers does. The worker is created without a parent.
  DocumentGeneratorThread(std::vector<std::string> template_files, std::string output_dir, FieldValues marker_values,
                          FieldDataMap field_data, ReplaceMarkersFunction replace = {});

  const std::vector<std::string> template_files;  // full paths, in scan order
  const std::string output_dir;                   // the folder chosen by the user
  const FieldValues marker_values;                // field values at the request
  const FieldDataMap field_data;                  // field data at the request

  // The values handed to the engine for one template: every marker of
  // `marker_values` in its order, with its value unchanged, except that an
  // empty value whose field data asks for placeholder spaces (a
  // `placeholder_spaces` greater than 0) becomes that many ideographic spaces.
  // Throws std::runtime_error when a field asks for more than
  // kMaxPlaceholderSpaces.
  FieldValues _process_marker_values() const;

 signals:
  // After each template written: its 1-based position in `template_files`
  // and its file name.
  void progress_updated(int position, const QString& file_name);
  // Once at the end of a run that was not stopped: the number of documents
  // written, the templates that failed (file name, message) in the order they
  // were processed, and the batch sub-folder. This is the worker's own
  // notice; it hides QThread's argument-less finished() of the same name.
  void finished(int success_count, const QList<QPair<QString, QString>>& failed_files, const QString& output_subdir);
  // Declared for callers that listen for it; the worker never emits it.
  void error_occurred(const QString& message);
  // After progress_updated, for a template written with markers left as
  // they were because they cross the boundary of a hyperlink: its file name
  // and those markers' names.
  void markers_left(const QString& file_name, const QStringList& names);

 protected:
  void run() override;

 private:
  // The output path for `file_name` in `subdir`: the name itself when free,
  // else the first free name_1, name_2 ... up to kMaxNameCounter. Throws
  // std::runtime_error with the program's own message when all are taken.
  static std::string _free_output_path(const std::string& subdir, const std::string& file_name);

  const ReplaceMarkersFunction replace_;
};

}  // namespace quernly
