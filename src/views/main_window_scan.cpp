// Template folder scanning: choosing the two folders, the scans that build the
// field cards, and the values and defaults put on the new cards.

#include <QLineEdit>

#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "views/dialogs.h"
#include "views/field_area.h"
#include "views/main_window.h"
#include "views/main_window_support.h"
#include "views/toast_notification.h"

namespace quernly {

using main_window_support::Json;
using main_window_support::qs;
using main_window_support::ss;

namespace {

// How a failure of a folder scan is shown.
enum class ScanFailure { NotFound, Permission, Other };

// Comparing with std::errc uses the portable error conditions, so the platform's own codes for a
// missing file or refused access match without being listed here.
ScanFailure classify_scan_failure(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return ScanFailure::NotFound;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return ScanFailure::Permission;
  return ScanFailure::Other;
}

// Engine kinds other than these two fall to Other, which shows the engine's message in a toast.
ScanFailure classify_scan_failure(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound:
      return ScanFailure::NotFound;
    case ErrorKind::Permission:
      return ScanFailure::Permission;
    default:
      return ScanFailure::Other;
  }
}

}  // namespace

// ---- Template folder scanning -------------------------------------------------------

void MainWindow::_set_template_dir(const std::string& dir) {
  // The member and its input box are set together so they cannot show different folders. No scan
  // starts here; the caller runs it when the cards should follow.
  template_dir = dir;
  template_dir_input->setText(qs(dir));
}

void MainWindow::_set_output_dir(const std::string& dir) {
  output_dir = dir;
  output_dir_input->setText(qs(dir));
}

void MainWindow::_select_template_dir() {
  const Json last = config_manager->get_preference("last_template_dir", "");
  // A stored preference that is no string is ignored, and the dialog then gets an empty start
  // folder.
  const QString start = last.is_string() ? qs(last.get<std::string>()) : QString();
  const QString chosen =
      dialogs().get_existing_directory(this, QStringLiteral("选择模板目录"), start, QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return;
  _set_template_dir(ss(chosen));
  // Remembered before the scan, so the next dialog starts here even if the scan fails.
  _store_write([&] { config_manager->set_preference("last_template_dir", template_dir); });
  _scan_template_dir();
}

// No scan follows, because the cards depend on the template folder alone.
void MainWindow::_select_output_dir() {
  const Json last = config_manager->get_preference("last_output_dir", "");
  const QString start = last.is_string() ? qs(last.get<std::string>()) : QString();
  const QString chosen =
      dialogs().get_existing_directory(this, QStringLiteral("选择输出目录"), start, QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return;
  _set_output_dir(ss(chosen));
  _store_write([&] { config_manager->set_preference("last_output_dir", output_dir); });
}

std::vector<std::string> MainWindow::_check_doc_files_in_dir(const std::string& dir_path) {
  std::vector<std::string> legacy;
  for (auto& name : platform::list_directory(dir_path)) {
    // ".docx" does not end in ".doc", so only the old format is collected: "a.DOC" is listed,
    // "a.docx" is not.
    if (platform::ends_with_ignore_case(name, ".doc")) legacy.push_back(std::move(name));
  }
  return legacy;
}

bool MainWindow::_scan_template_dir() { return _scan(nullptr, nullptr); }

// The scan borrows both arguments by pointer for the length of the call; a null pointer, as in the
// plain scan, asks it to classify the markers itself and use no given order.
bool MainWindow::_scan_template_dir_with_categories(const MarkerCategories& marker_categories,
                                                    const FieldOrders& field_orders) {
  return _scan(&marker_categories, &field_orders);
}

// Returns true only when the cards have been rebuilt from template_dir. Callers rely on that
// before putting a record's categories and data on them.
bool MainWindow::_scan(const MarkerCategories* given_categories, const FieldOrders* field_orders) {
  if (template_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择模板目录"));
    return false;
  }
  // A plain scan names the template after its folder; a scan with given categories keeps the name
  // already set.
  if (given_categories == nullptr) current_template_name = platform::file_name(template_dir);

  // The cards are rebuilt one by one; the workspace is saved once, after.
  WorkspaceSaveHold hold(*this);
  // Returns false in every case, so each handler below can report and leave in one statement.
  const auto fail = [this](ScanFailure kind, const QString& message) {
    switch (kind) {
      case ScanFailure::NotFound:
        show_toast(this, QStringLiteral("找不到指定的目录，请检查路径是否正确。"), QStringLiteral("error"));
        break;
      case ScanFailure::Permission:
        // Refused for want of permission: no other program holds a folder
        // that way, so the title says what the message says.
        dialogs().warning(this, QStringLiteral("权限不足"), message);
        break;
      case ScanFailure::Other:
        show_toast(this, QStringLiteral("无法读取模板目录：") + message, QStringLiteral("error"));
        break;
    }
    return false;
  };

  try {
    // The engine's checks of the folder run first, so a missing folder or a
    // path that is no folder gets the engine's own message.
    std::vector<std::string> found = scan_template_dir(template_dir);
    const std::vector<std::string> legacy = _check_doc_files_in_dir(template_dir);
    template_files = std::move(found);
    if (template_files.empty()) {
      dialogs().warning(this, QStringLiteral("提示"),
                        legacy.empty() ? QStringLiteral("该目录下没有找到支持的文件（.docx）")
                                       : QStringLiteral("该目录下只找到 .doc 格式文件，请先将它们转换为 .docx "
                                                        "格式后再使用。"));
      // Leaves before the cards, the marker counts and scanned_template_dir change, so these three
      // still agree with each other and describe the folder scanned earlier.
      return false;
    }

    // Mappings and card data are copied while the old cards still exist; load_fields below
    // replaces them.
    const FieldMappings old_mappings = *field_mappings;
    const FieldDataMap old_data = field_area->get_all_field_data();

    // Built in locals first. Reading the documents can throw, and the members must then keep
    // matching the cards still on screen.
    MarkerInfo info = get_markers_info_from_dir(template_dir);
    MarkerCounts counts;
    for (const auto& [marker, entry] : info) counts[marker] = entry.count;
    marker_info = std::move(info);
    marker_counts = std::move(counts);

    const MarkerCategories categories = given_categories ? *given_categories : classify_markers(marker_counts);

    FieldMappingsHandle kept = make_field_mappings();
    if (old_mappings.is_object()) {
      for (const auto& [source, mapping] : old_mappings.items()) {
        const auto target = mapping_target(mapping);
        // A mapping survives only if both ends are markers of the new folder. With A to B and A to
        // C stored in turn, and only A and B found, the first is kept and the second dropped.
        if (marker_counts.contains(source) && target && marker_counts.contains(*target)) (*kept)[source] = mapping;
      }
    }
    field_mappings = kept;

    // Taken from the old cards just before they go; _restore_values puts these texts back on the
    // new ones.
    current_values = field_area->get_all_field_values();

    field_area->load_fields(marker_info, categories, qs(current_template_name),
                            field_orders ? *field_orders : FieldOrders(nullptr));
    // Set only once the cards are built, since _cards_scanned_from uses it to decide which record
    // may receive them. An exception before this point leaves the earlier folder recorded.
    scanned_template_dir = template_dir;
    field_area->set_field_mappings(field_mappings);
    // The order matters: old card data first, then the saved values over it, and system defaults
    // last, only for markers that still have no entry.
    field_area->set_all_field_data(old_data);
    _restore_values();
    _set_system_default_values();

    QString report =
        QStringLiteral("找到 %1 个模板文件，共 %2 个标记").arg(template_files.size()).arg(marker_counts.size());
    // Old-format files beside usable ones do not fail the scan; they turn the success toast into a
    // warning that names them.
    if (legacy.empty()) {
      show_toast(this, report, QStringLiteral("success"));
    } else {
      report += QStringLiteral("\n\n注意：该目录下还有 %1 个 .doc 格式文件未被处理：").arg(legacy.size());
      for (const auto& name : legacy) report += QStringLiteral("\n") + qs(name);
      report += QStringLiteral("\n请将它们转换为 .docx 格式后再使用。");
      show_toast(this, report, QStringLiteral("warning"));
    }
    return true;
  } catch (const EngineError& e) {
    // The engine reports a path that is no folder with the not-found kind;
    // that one is shown with the engine's message ("不是目录: ...") rather
    // than as a missing folder.
    const bool not_a_folder =
        e.kind() == ErrorKind::NotFound && platform::exists(template_dir) && !platform::is_directory(template_dir);
    return fail(not_a_folder ? ScanFailure::Other : classify_scan_failure(e.kind()), qs(e.what()));
  } catch (const std::system_error& e) {
    // std::system_error is itself a std::exception, so it is caught ahead of the general handler
    // to keep its error code for the classification.
    return fail(classify_scan_failure(e.code()), qs(e.what()));
  } catch (const std::exception& e) {
    return fail(ScanFailure::Other, qs(e.what()));
  }
}

void MainWindow::_restore_values() {
  for (const auto& [marker, value] : current_values) {
    // Values whose marker is not in the new folder are skipped here but stay in current_values.
    if (marker_counts.contains(marker)) field_area->set_field_value(qs(marker), qs(value));
  }
}

void MainWindow::_set_system_default_values() {
  const MarkerCategories categories = field_area->get_marker_categories();
  for (const auto& [marker, category] : categories) {
    if (category != FieldType::SYSTEM_AUTO) continue;
    const std::string value = get_system_default_value(marker);
    // An existing entry blocks the default even when its text is empty, so a default never
    // replaces something recorded. Markers without a system default are left alone.
    if (value.empty() || current_values.contains(marker)) continue;
    current_values[marker] = value;
    field_area->set_field_value(qs(marker), qs(value));
  }
}

}  // namespace quernly
