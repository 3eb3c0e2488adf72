// The batch fill: the checks before it, the worker thread that fills every
// template of the scanned folder, its progress dialog and its result.

#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <memory>
#include <utility>

#include "platform/paths.h"
#include "views/dialogs.h"
#include "views/field_area.h"
#include "views/main_window.h"
#include "views/main_window_support.h"

namespace quernly {

using main_window_support::qs;

// ---- Generation pipeline ------------------------------------------------------------------

void MainWindow::_batch_generate_documents() {
  if (generator_thread && generator_thread->isRunning()) return;
  if (template_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择模板目录"));
    return;
  }
  // The templates of the last scan belong to the folder shown only when that
  // scan was of this folder; after a failed scan of another one they do not.
  if (template_files.empty() || !_cards_scanned_from(template_dir)) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先扫描模板目录"));
    return;
  }
  if (output_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择文档的输出目录。"));
    return;
  }

  try {
    // The worker gets its own copies: nothing changed here later reaches it.
    FieldValues values = field_area->get_all_field_values();
    FieldDataMap data = field_area->get_all_field_data();

    QStringList in_use;
    for (const std::string& path : template_files) {
      if (is_file_locked(path)) in_use << qs(platform::file_name(path));
    }
    if (!in_use.isEmpty()) {
      dialogs().warning(this, QStringLiteral("文件被占用"),
                        QStringLiteral("以下模板文件正在被使用，请关闭后再继续：\n") +
                            in_use.join(QStringLiteral("\n")) + QStringLiteral("\n\n本软件不会强制处理被占用的文件。"));
      return;
    }

    const int total = static_cast<int>(template_files.size());
    // Held by QPointer: setValue on a window-modal dialog processes events,
    // and the dialog may be gone (cancelled and deleted) by the time a queued
    // notice of the worker arrives.
    QPointer<QProgressDialog> progress =
        new QProgressDialog(QStringLiteral("正在生成文档..."), QStringLiteral("取消"), 0, total, this);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setWindowModality(Qt::WindowModal);
    progress->show();

    auto worker = std::make_unique<DocumentGeneratorThread>(template_files, output_dir, std::move(values),
                                                            std::move(data), replace_markers_function);
    QPointer<DocumentGeneratorThread> batch = worker.get();

    const auto on_progress = [progress](int i, const QString& filename) {
      if (!progress || progress->wasCanceled()) return;
      progress->setLabelText(QStringLiteral("正在处理: ") + filename);
      progress->setValue(i);
    };
    // The templates written with markers left because they cross the
    // boundary of a hyperlink, and those markers, as the worker reports them
    // (before its result).
    auto markers_left = std::make_shared<QList<QPair<QString, QStringList>>>();
    const auto on_markers_left = [markers_left](const QString& filename, const QStringList& names) {
      markers_left->append({filename, names});
    };
    const auto on_finished = [this, progress, markers_left](int success_count, const GenerationFailures& failed_files,
                                                            const QString& output_subdir) {
      if (!progress || progress->wasCanceled()) return;
      // Closing a progress dialog raises its canceled notice: cut it off
      // first, so that it cannot reach the batch that has just ended.
      QObject::disconnect(progress, &QProgressDialog::canceled, nullptr, nullptr);
      progress->close();
      if (success_count > 0) {
        QString message = QStringLiteral("成功生成 ") + QString::number(success_count) +
                          QStringLiteral(" 个文档！\n保存路径：\n") + output_subdir;
        if (!failed_files.isEmpty()) {
          message +=
              QStringLiteral("\n\n有 ") + QString::number(failed_files.size()) + QStringLiteral(" 个文件生成失败：\n");
          for (const GenerationFailure& failure : failed_files) {
            message +=
                QStringLiteral("  - ") + failure.first + QStringLiteral(": ") + failure.second + QStringLiteral("\n");
          }
        }
        if (!markers_left->isEmpty()) {
          // One blank line before it, as before the failures (whose lines end
          // with a line break).
          message += failed_files.isEmpty() ? QStringLiteral("\n\n") : QStringLiteral("\n");
          message += QStringLiteral("以下模板中有字段跨越超链接的边界，未能替换：\n");
          for (const auto& [filename, names] : *markers_left) {
            message += QStringLiteral("  - ") + filename + QStringLiteral(": ") + names.join(QStringLiteral(", ")) +
                       QStringLiteral("\n");
          }
        }
        dialogs().information(this, QStringLiteral("成功"), message);
        // Read now, not at the request: the user may have changed it meanwhile.
        if (_preference_switch("output_auto_open", true)) dialogs().open_url(QUrl::fromLocalFile(output_subdir));
      } else {
        dialogs().critical(this, QStringLiteral("失败"), QStringLiteral("所有文档生成失败！"));
      }
    };

    connect(worker.get(), &DocumentGeneratorThread::progress_updated, this, on_progress);
    connect(worker.get(), &DocumentGeneratorThread::markers_left, this, on_markers_left);
    connect(worker.get(), &DocumentGeneratorThread::finished, this, on_finished);
    connect(progress, &QProgressDialog::canceled, this, [batch, progress] {
      if (batch) batch->requestInterruption();
      // A cancelled dialog only hides itself; it is not needed any more.
      if (progress) progress->deleteLater();
    });
    generator_thread = std::move(worker);
    generator_thread->start();
  } catch (const EngineError& e) {
    if (e.kind() == ErrorKind::Permission) {
      dialogs().warning(this, QStringLiteral("文件被占用"), qs(e.what()));
    } else {
      dialogs().critical(this, QStringLiteral("生成失败"),
                         QStringLiteral("生成文档时发生意外错误：\n") + qs(e.what()) +
                             QStringLiteral("\n请尝试重新操作或检查文件格式。"));
    }
  } catch (const std::exception& e) {
    dialogs().critical(this, QStringLiteral("生成失败"),
                       QStringLiteral("生成文档时发生意外错误：\n") + qs(e.what()) +
                           QStringLiteral("\n请尝试重新操作或检查文件格式。"));
  }
}

}  // namespace quernly
