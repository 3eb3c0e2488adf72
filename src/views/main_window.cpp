#include "views/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSizePolicy>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include "managers/theme_manager.h"
#include "platform/paths.h"
#include "utils/auto_function.h"
#include "utils/chinese_conversions.h"
#include "utils/diagnostics.h"
#include "utils/theme_helpers.h"
#include "views/dialogs.h"
#include "views/field_area.h"
#include "views/mapping_dialog.h"
#include "views/template_space.h"
#include "views/toast_notification.h"
#include "views/tutorial_dialog.h"

namespace quernly {

namespace {

using Json = store::Json;

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string ss(const QString& text) { return text.toStdString(); }

// Floor division by two: toward negative infinity, as the window position
// rule wants (-281 gives -141, where C++ division would give -140).
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// The text under `key` of a record, or nothing.
std::optional<std::string> text_of(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A stored number as a whole number of pixels; nothing when the value is
// absent or no number.
std::optional<int> pixels_of(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value) || std::fabs(value) > 1e6) return std::nullopt;
  return static_cast<int>(std::lround(value));
}

// A stored value read as a switch: a boolean as it is, anything else by its
// truth (null, 0, "" and empty containers are false).
bool truth_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

// Stored categories (value strings) as field types: a value that names no
// field type, or is no text, becomes REQUIRED.
MarkerCategories categories_from_json(const Json& stored) {
  MarkerCategories out;
  if (!stored.is_object()) return out;
  for (const auto& [marker, value] : stored.items()) {
    FieldType type = FieldType::REQUIRED;
    if (!value.is_string() || !field_type_from_value(value.get_ref<const std::string&>(), type)) {
      type = FieldType::REQUIRED;
    }
    out[marker] = type;
  }
  return out;
}

// What the workspace keeps of each card's field data: the members that
// decide how the card behaves, its automatic function and that function's
// parameters. The card's value is kept with the field values, its mapping
// source with the mappings.
constexpr const char* kWorkspaceFieldDataMembers[] = {"auto_function", "auto_params", "placeholder_spaces"};

Json workspace_field_data(const FieldDataMap& data) {
  Json out = Json::object();
  if (!data.is_object()) return out;
  for (const auto& [marker, entry] : data.items()) {
    Json kept = Json::object();
    for (const char* key : kWorkspaceFieldDataMembers) {
      if (entry.is_object() && entry.contains(key)) kept[key] = entry.at(key);
    }
    out[marker] = std::move(kept);
  }
  return out;
}

// Stored workspace field data as entries for the cards, member by member: an
// entry that is no map is passed over, and so is a member of the wrong kind
// (a function that is none of the automatic functions' value texts,
// parameters that are no map, spaces that are no number) and any other
// member, so that nothing but the function and its parameters is put back.
FieldDataMap field_data_from_workspace(const Json& stored) {
  FieldDataMap out = FieldDataMap::object();
  if (!stored.is_object()) return out;
  for (const auto& [marker, entry] : stored.items()) {
    if (!entry.is_object()) continue;
    FieldDataEntry kept = FieldDataEntry::object();
    if (const auto f = entry.find("auto_function");
        f != entry.end() && f->is_string() && auto_function_from_value(f->get_ref<const std::string&>())) {
      kept["auto_function"] = *f;
    }
    if (const auto params = entry.find("auto_params"); params != entry.end() && params->is_object()) {
      kept["auto_params"] = *params;
    }
    if (const auto spaces = entry.find("placeholder_spaces"); spaces != entry.end() && spaces->is_number()) {
      kept["placeholder_spaces"] = *spaces;
    }
    if (!kept.empty()) out[marker] = std::move(kept);
  }
  return out;
}

Json values_as_json(const FieldValues& values) {
  Json out = Json::object();
  for (const auto& [marker, value] : values) out[marker] = value;
  return out;
}

// How a failure of a folder scan is shown.
enum class ScanFailure { NotFound, Permission, Other };

ScanFailure classify_scan_failure(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return ScanFailure::NotFound;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return ScanFailure::Permission;
  return ScanFailure::Other;
}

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

const QString kAboutText = QStringLiteral(
    "Quernly\n\n高效的 Word 文档批量生成工具\n\n让繁琐的文档工作变得轻松简单\n"
    "特别适合律师、文案、行政人员等文字工作者使用\n\n版本 4.0");

}  // namespace

QPoint centered_position(const QSize& available, const QSize& window) {
  return QPoint(floor_half(available.width() - window.width()), floor_half(available.height() - window.height()));
}

bool same_folder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return QDir::cleanPath(qs(a)) == QDir::cleanPath(qs(b));
}

// ---- Store writes ---------------------------------------------------------------------

template <class F>
bool MainWindow::_store_write(F&& write) {
  try {
    write();
    return true;
  } catch (const std::system_error& e) {
    _report_store_failure(qs(e.what()));
  }
  return false;
}

void MainWindow::_report_store_failure(const QString& message) {
  const QString text = QStringLiteral("保存失败：") + message;
  if (report_failures_in_box_) {
    dialogs().warning(this, QStringLiteral("保存失败"), text);
  } else {
    show_toast(this, text, QStringLiteral("error"));
  }
}

// ---- Workspace save holds --------------------------------------------------------

MainWindow::WorkspaceSaveHold::WorkspaceSaveHold(MainWindow& window, bool adopt) : window_(window) {
  if (!adopt) ++window_.workspace_save_holds_;
}

MainWindow::WorkspaceSaveHold::~WorkspaceSaveHold() {
  if (--window_.workspace_save_holds_ > 0 || !window_.workspace_save_pending_) return;
  window_.workspace_save_pending_ = false;
  // A store failure is reported by the write itself; nothing else may leave
  // a destructor.
  try {
    window_._write_workspace_state();
  } catch (const std::exception& e) {
    diag_line(std::string("Workspace state not saved: ") + e.what());
  }
}

// ---- Construction ------------------------------------------------------------------

MainWindow::MainWindow(std::optional<std::string> store_base_dir) : QMainWindow(nullptr) {
  setWindowTitle(QStringLiteral("Quernly"));
  drag_start_position.reset();
  is_dragging = false;

  config_manager = std::make_unique<ConfigManager>(std::move(store_base_dir));
  config_manager->enable_auto_save(true);

  // No workspace save may reach the file before the start-up restore has
  // read it: this hold is released by the restore.
  ++workspace_save_holds_;

  template_dir.clear();
  output_dir.clear();
  template_files.clear();
  marker_counts.clear();
  field_mappings = make_field_mappings();
  current_values.clear();
  current_preset_id.reset();
  current_template_id.reset();
  current_template_name.clear();

  theme_manager = get_theme_manager();
  if (theme_manager) connect(theme_manager, &ThemeManager::theme_changed, this, &MainWindow::_on_theme_changed);

  _init_ui();

  if (theme_manager) {
    const Json stored = config_manager->get_preference("theme", "dark");
    QString theme_id = stored.is_string() ? qs(stored.get<std::string>()) : QString();
    // A theme that is not registered would leave the window unstyled.
    if (!theme_manager->get_available_themes().contains(theme_id)) theme_id = QStringLiteral("dark");
    theme_manager->apply_theme(theme_id);
  }

  _update_theme_background();
  _set_initial_window_size();
  _restore_window_state();
  _load_last_config();
}

MainWindow::~MainWindow() {
  // A worker must never outlive the window that holds it.
  if (generator_thread && generator_thread->isRunning()) {
    generator_thread->requestInterruption();
    generator_thread->wait();
  }
}

void MainWindow::_init_ui() {
  _create_menu_bar();

  auto* central_widget = new QWidget(this);
  setCentralWidget(central_widget);
  auto* main_layout = new QVBoxLayout(central_widget);
  main_layout->setSpacing(8);
  main_layout->setContentsMargins(8, 8, 8, 8);

  auto* top_layout = new QHBoxLayout();

  // A folder group: its label, the read-only path and the button that
  // chooses the folder.
  auto folder_group = [this](const QString& label, QLineEdit*& input, QPushButton*& button, const QString& text,
                             const QString& tooltip, void (MainWindow::*choose)()) {
    auto* layout = new QHBoxLayout();
    layout->addWidget(new QLabel(label));
    input = new QLineEdit();
    input->setReadOnly(true);
    layout->addWidget(input, 1);
    button = new QPushButton(text);
    button->setObjectName(QStringLiteral("btnSecondary"));
    button->setToolTip(tooltip);
    connect(button, &QPushButton::clicked, this, [this, choose] { (this->*choose)(); });
    layout->addWidget(button);
    return layout;
  };

  auto* template_dir_layout =
      folder_group(QStringLiteral("模板目录:"), template_dir_input, select_template_btn, QStringLiteral("选择模板目录"),
                   QStringLiteral("📁 选择包含 Word 模板的文件夹，将扫描文件夹中所有 .docx 文件"),
                   &MainWindow::_select_template_dir);
  scan_btn = new QPushButton(QStringLiteral("扫描字段"));
  scan_btn->setToolTip(QStringLiteral("🔍 扫描模板目录中的 Word 文件，提取所有可替换标记字段"));
  connect(scan_btn, &QPushButton::clicked, this, [this] { _scan_template_dir(); });
  template_dir_layout->addWidget(scan_btn);
  top_layout->addLayout(template_dir_layout, 2);

  auto* output_dir_layout =
      folder_group(QStringLiteral("输出目录:"), output_dir_input, select_output_btn, QStringLiteral("选择输出目录"),
                   QStringLiteral("📂 选择生成文档的保存位置"), &MainWindow::_select_output_dir);
  top_layout->addLayout(output_dir_layout, 2);

  generate_btn = new QPushButton(QStringLiteral("批量生成"));
  generate_btn->setObjectName(QStringLiteral("btnSuccess"));
  generate_btn->setToolTip(QStringLiteral("🚀 根据填写的字段值，批量生成并保存所有文档"));
  generate_btn->setMinimumWidth(120);
  connect(generate_btn, &QPushButton::clicked, this, [this] { _batch_generate_documents(); });
  top_layout->addWidget(generate_btn);

  main_layout->addLayout(top_layout);

  auto* separator = new QFrame();
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  main_layout->addWidget(separator);

  auto* splitter = new QSplitter(Qt::Horizontal);
  main_layout->addWidget(splitter, 1);

  template_space = new TemplateSpace();
  connect(template_space, &TemplateSpace::template_selected, this, &MainWindow::_on_template_selected);
  connect(template_space, &TemplateSpace::template_added, this, &MainWindow::_on_template_added);
  connect(template_space, &TemplateSpace::template_deleted, this, &MainWindow::_on_template_deleted);
  connect(template_space, &TemplateSpace::template_renamed, this, &MainWindow::_on_template_renamed);
  connect(template_space, &TemplateSpace::save_as_template, this, &MainWindow::_save_current_as_template);
  template_space->load_templates(config_manager->get_templates());
  splitter->addWidget(template_space);

  field_area = new FieldArea();
  connect(field_area, &FieldArea::field_value_changed, this, &MainWindow::_on_field_value_changed);
  connect(field_area, &FieldArea::field_value_editing_finished, this, &MainWindow::_on_field_value_editing_finished);
  connect(field_area, &FieldArea::mapping_clicked, this, &MainWindow::_open_mapping_dialog);
  connect(field_area, &FieldArea::unmap_clicked, this, &MainWindow::_on_unmap_clicked);
  connect(field_area, &FieldArea::auto_function_changed, this, &MainWindow::_on_auto_function_changed);
  connect(field_area, &FieldArea::placeholder_changed, this, &MainWindow::_on_placeholder_changed);
  connect(field_area, &FieldArea::field_order_changed, this, &MainWindow::_save_workspace_state);
  splitter->addWidget(field_area);

  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 17);
}

void MainWindow::_set_initial_window_size() {
  resize(1280, 720);
  setMinimumSize(800, 600);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(centered_position(screen->availableGeometry().size(), QSize(1280, 720)));
  }
}

void MainWindow::_center_window() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(centered_position(screen->availableGeometry().size(), size()));
  }
}

void MainWindow::_load_last_config() {
  const ConfigScheme config = config_manager->get_current_config();
  if (config && config->is_object() && !config->empty()) _load_config(config);
  QTimer::singleShot(200, this, [this] { _restore_workspace_state(); });
}

void MainWindow::_on_theme_changed(const QString& theme_id) {
  (void)theme_id;
  _update_theme_background();
}

void MainWindow::_update_theme_background() {
  // The window and its plain widgets take their look from the application's
  // style sheet, and the cards restyle themselves; nothing to do here.
}

void MainWindow::_switch_theme(const QString& theme_id) {
  ThemeManager* registry = get_theme_manager();
  if (registry && registry->apply_theme(theme_id)) {
    _store_write([&] { config_manager->set_preference("theme", ss(theme_id)); });
  }
}

// ---- Menus and window buttons -----------------------------------------------------

void MainWindow::_create_menu_bar() {
  menu_bar_ = menuBar();
  // The menu bar stays inside the window on every desktop, so its corner
  // buttons and the drag by it work everywhere.
  menu_bar_->setNativeMenuBar(false);

  QMenu* file_menu = menu_bar_->addMenu(QStringLiteral("文件"));
  auto* new_action = new QAction(QStringLiteral("新建模板"), this);
  connect(new_action, &QAction::triggered, this, [this] { _new_template(); });
  file_menu->addAction(new_action);
  file_menu->addSeparator();
  auto* exit_action = new QAction(QStringLiteral("退出"), this);
  connect(exit_action, &QAction::triggered, this, [this] { close(); });
  file_menu->addAction(exit_action);

  QMenu* edit_menu = menu_bar_->addMenu(QStringLiteral("编辑"));
  auto* clear_action = new QAction(QStringLiteral("清空所有字段"), this);
  connect(clear_action, &QAction::triggered, this, [this] { _clear_all_fields(); });
  edit_menu->addAction(clear_action);

  QMenu* settings_menu = menu_bar_->addMenu(QStringLiteral("设置"));
  auto* preferences_action = new QAction(QStringLiteral("偏好"), this);
  connect(preferences_action, &QAction::triggered, this, [this] { _open_preferences(); });
  settings_menu->addAction(preferences_action);

  QMenu* help_menu = menu_bar_->addMenu(QStringLiteral("帮助"));
  auto* tutorial_action = new QAction(QStringLiteral("使用教程"), this);
  connect(tutorial_action, &QAction::triggered, this, [this] { _open_tutorial(); });
  help_menu->addAction(tutorial_action);
  help_menu->addSeparator();
  auto* about_action = new QAction(QStringLiteral("关于"), this);
  connect(about_action, &QAction::triggered, this, [this] { _show_about(); });
  help_menu->addAction(about_action);

  _add_window_controls_to_menubar(menu_bar_);
  menu_bar_->installEventFilter(this);
}

void MainWindow::_add_window_controls_to_menubar(QMenuBar* menubar) {
  auto* spacer = new QWidget();
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  menubar->setCornerWidget(spacer, Qt::TopLeftCorner);

  auto* controls_widget = new QWidget();
  auto* controls_layout = new QHBoxLayout(controls_widget);
  controls_layout->setContentsMargins(0, 0, 0, 0);
  controls_layout->setSpacing(0);

  const auto make_button = [controls_layout](const QString& text, const char* object_name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setFixedSize(40, 30);
    button->setFocusPolicy(Qt::NoFocus);
    controls_layout->addWidget(button);
    return button;
  };
  QPushButton* minimize_btn = make_button(QStringLiteral("─"), "menuControlBtn");
  connect(minimize_btn, &QPushButton::clicked, this, [this] { showMinimized(); });
  maximize_btn = make_button(QStringLiteral("□"), "menuControlBtn");
  connect(maximize_btn, &QPushButton::clicked, this, [this] { _toggle_maximize(); });
  QPushButton* close_btn = make_button(QStringLiteral("✕"), "menuCloseBtn");
  connect(close_btn, &QPushButton::clicked, this, [this] { close(); });

  menubar->setCornerWidget(controls_widget, Qt::TopRightCorner);
}

void MainWindow::_toggle_maximize() {
  if (isMaximized()) {
    showNormal();
    maximize_btn->setText(QStringLiteral("□"));
  } else {
    showMaximized();
    maximize_btn->setText(QStringLiteral("▢"));
  }
}

void MainWindow::_clear_all_fields() {
  for (const auto& [marker, count] : marker_counts) field_area->set_field_value(qs(marker), QString());
  current_values.clear();
}

void MainWindow::_show_about() {
  // What QMessageBox::about shows, run through the dialog seam.
  QMessageBox box(this);
  box.setWindowTitle(QStringLiteral("关于"));
  box.setTextFormat(Qt::PlainText);
  box.setText(kAboutText);
  box.setStandardButtons(QMessageBox::Ok);
  const QIcon icon = box.windowIcon();
  if (!icon.isNull()) {
    box.setIconPixmap(icon.pixmap(icon.actualSize(QSize(64, 64))));
  } else {
    box.setIcon(QMessageBox::Information);
  }
  dialogs().exec_dialog(box);
}

void MainWindow::_open_tutorial() {
  TutorialDialog dialog(this);
  dialogs().exec_dialog(dialog);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && menu_bar_ &&
      menu_bar_->geometry().contains(event->position().toPoint())) {
    drag_start_position = event->globalPosition().toPoint();
    is_dragging = true;
  }
  QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (is_dragging && drag_start_position) {
    if (isMaximized()) return;
    const QPoint global = event->globalPosition().toPoint();
    const QPoint delta = global - *drag_start_position;
    move(x() + delta.x(), y() + delta.y());
    drag_start_position = global;
  }
  QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  is_dragging = false;
  drag_start_position.reset();
  QMainWindow::mouseReleaseEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == menu_bar_) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint local = mouse->position().toPoint();
      // A press on a menu title opens the menu; only the empty part of the
      // bar (and its spacer) starts a drag.
      const bool on_menu = menu_bar_->actionAt(local) != nullptr;
      QMouseEvent mapped(type, QPointF(menu_bar_->mapTo(this, local)), mouse->globalPosition(), mouse->button(),
                         mouse->buttons(), mouse->modifiers());
      if (type == QEvent::MouseButtonPress && !on_menu) {
        mousePressEvent(&mapped);
      } else if (type == QEvent::MouseMove && is_dragging) {
        mouseMoveEvent(&mapped);
        return true;
      } else if (type == QEvent::MouseButtonRelease && is_dragging) {
        mouseReleaseEvent(&mapped);
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- Template folder scanning -------------------------------------------------------

void MainWindow::_set_template_dir(const std::string& dir) {
  template_dir = dir;
  template_dir_input->setText(qs(dir));
}

void MainWindow::_set_output_dir(const std::string& dir) {
  output_dir = dir;
  output_dir_input->setText(qs(dir));
}

void MainWindow::_select_template_dir() {
  const Json last = config_manager->get_preference("last_template_dir", "");
  const QString start = last.is_string() ? qs(last.get<std::string>()) : QString();
  const QString chosen = dialogs().get_existing_directory(this, QStringLiteral("选择模板目录"), start,
                                                          QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return;
  _set_template_dir(ss(chosen));
  _store_write([&] { config_manager->set_preference("last_template_dir", template_dir); });
  _scan_template_dir();
}

void MainWindow::_select_output_dir() {
  const Json last = config_manager->get_preference("last_output_dir", "");
  const QString start = last.is_string() ? qs(last.get<std::string>()) : QString();
  const QString chosen = dialogs().get_existing_directory(this, QStringLiteral("选择输出目录"), start,
                                                          QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return;
  _set_output_dir(ss(chosen));
  _store_write([&] { config_manager->set_preference("last_output_dir", output_dir); });
}

std::vector<std::string> MainWindow::_check_doc_files_in_dir(const std::string& dir_path) {
  std::vector<std::string> legacy;
  for (auto& name : platform::list_directory(dir_path)) {
    if (platform::ends_with_ignore_case(name, ".doc")) legacy.push_back(std::move(name));
  }
  return legacy;
}

bool MainWindow::_scan_template_dir() { return _scan(nullptr, nullptr); }

bool MainWindow::_scan_template_dir_with_categories(const MarkerCategories& marker_categories,
                                                    const FieldOrders& field_orders) {
  return _scan(&marker_categories, &field_orders);
}

bool MainWindow::_scan(const MarkerCategories* given_categories, const FieldOrders* field_orders) {
  if (template_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择模板目录"));
    return false;
  }
  if (given_categories == nullptr) current_template_name = platform::file_name(template_dir);

  // The cards are rebuilt one by one; the workspace is saved once, after.
  WorkspaceSaveHold hold(*this);
  const auto fail = [this](ScanFailure kind, const QString& message) {
    switch (kind) {
      case ScanFailure::NotFound:
        show_toast(this, QStringLiteral("找不到指定的目录，请检查路径是否正确。"), QStringLiteral("error"));
        break;
      case ScanFailure::Permission:
        dialogs().warning(this, QStringLiteral("文件被占用"), message);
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
      return false;
    }

    const FieldMappings old_mappings = *field_mappings;
    const FieldDataMap old_data = field_area->get_all_field_data();

    MarkerInfo info = get_markers_info_from_dir(template_dir);
    MarkerCounts counts;
    for (const auto& [marker, entry] : info) counts[marker] = entry.count;
    marker_info = std::move(info);
    marker_counts = std::move(counts);

    const MarkerCategories categories =
        given_categories ? *given_categories : classify_markers(marker_counts);

    FieldMappingsHandle kept = make_field_mappings();
    if (old_mappings.is_object()) {
      for (const auto& [source, mapping] : old_mappings.items()) {
        const auto target = mapping_target(mapping);
        if (marker_counts.contains(source) && target && marker_counts.contains(*target)) (*kept)[source] = mapping;
      }
    }
    field_mappings = kept;

    current_values = field_area->get_all_field_values();

    field_area->load_fields(marker_info, categories, qs(current_template_name),
                            field_orders ? *field_orders : FieldOrders(nullptr));
    scanned_template_dir = template_dir;
    field_area->set_field_mappings(field_mappings);
    field_area->set_all_field_data(old_data);
    _restore_values();
    _set_system_default_values();

    QString report = QStringLiteral("找到 %1 个模板文件，共 %2 个标记")
                         .arg(template_files.size())
                         .arg(marker_counts.size());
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
    const bool not_a_folder = e.kind() == ErrorKind::NotFound && platform::exists(template_dir) &&
                              !platform::is_directory(template_dir);
    return fail(not_a_folder ? ScanFailure::Other : classify_scan_failure(e.kind()), qs(e.what()));
  } catch (const std::system_error& e) {
    return fail(classify_scan_failure(e.code()), qs(e.what()));
  } catch (const std::exception& e) {
    return fail(ScanFailure::Other, qs(e.what()));
  }
}

void MainWindow::_restore_values() {
  for (const auto& [marker, value] : current_values) {
    if (marker_counts.contains(marker)) field_area->set_field_value(qs(marker), qs(value));
  }
}

void MainWindow::_set_system_default_values() {
  const MarkerCategories categories = field_area->get_marker_categories();
  for (const auto& [marker, category] : categories) {
    if (category != FieldType::SYSTEM_AUTO) continue;
    const std::string value = get_system_default_value(marker);
    if (value.empty() || current_values.contains(marker)) continue;
    current_values[marker] = value;
    field_area->set_field_value(qs(marker), qs(value));
  }
}

// ---- Template library ---------------------------------------------------------------

store::Json MainWindow::_categories_as_json() const {
  Json out = Json::object();
  for (const auto& [marker, category] : field_area->get_marker_categories()) {
    out[marker] = std::string(field_type_value(category));
  }
  return out;
}

bool MainWindow::_cards_scanned_from(const std::string& folder) const {
  return !scanned_template_dir.empty() && same_folder(scanned_template_dir, folder);
}

TemplateInfo MainWindow::_find_template(const std::string& template_id) const {
  for (const TemplateInfo& record : config_manager->get_templates()) {
    if (text_of(*record, "id") == template_id) return record;
  }
  return nullptr;
}

void MainWindow::_reload_template_space() { template_space->load_templates(config_manager->get_templates()); }

void MainWindow::_on_template_selected(const TemplateInfo& template_info) {
  // The panel's list may be rebuilt while this runs; keep the record itself.
  const TemplateInfo record = template_info;
  if (!record || !record->is_object()) return;
  const std::optional<std::string> id = text_of(*record, "id");
  if (!id) return;  // a record without an id cannot be opened or remembered

  WorkspaceSaveHold hold(*this);

  // Keep the template being left, but only with the cards of its own folder.
  if (current_template_id && !current_template_id->empty() && !template_dir.empty()) {
    const TemplateInfo left = _find_template(*current_template_id);
    if (left && _cards_scanned_from(text_of(*left, "directory").value_or(""))) {
      Json updates = Json::object();
      updates["output_directory"] = output_dir;
      updates["marker_categories"] = _categories_as_json();
      updates["field_data"] = field_area->get_all_field_data();
      const std::string left_id = *current_template_id;
      _store_write([&] { config_manager->update_template(left_id, updates); });
    }
  }

  current_template_id = *id;
  current_template_name = text_of(*record, "name").value_or("");
  _set_template_dir(text_of(*record, "directory").value_or(""));
  const std::string stored_output = text_of(*record, "output_directory").value_or("");
  if (!stored_output.empty()) _set_output_dir(stored_output);

  // When the scan fails the cards still show another folder's markers: the
  // record's categories and data are not put on them.
  if (_scan_template_dir()) {
    const auto categories_it = record->find("marker_categories");
    const MarkerCategories stored_categories =
        categories_it != record->end() ? categories_from_json(*categories_it) : MarkerCategories();
    if (!stored_categories.empty()) {
      field_area->load_fields(marker_counts, stored_categories, qs(current_template_name));
    }
    const auto data_it = record->find("field_data");
    const FieldDataMap stored_data =
        data_it != record->end() && data_it->is_object() ? *data_it : FieldDataMap(FieldDataMap::object());
    if (!stored_data.empty()) field_area->set_all_field_data(stored_data);
    if (_preference_switch("auto_run_on_template_open", true)) _auto_execute_fields(stored_data);
  }

  _store_write([&] {
    config_manager->update_template(*id);
    config_manager->set_last_template_id(*id);
    config_manager->set_selected_template_id(*id);
  });
  template_space->selected_template_id = qs(*id);
}

void MainWindow::_on_template_deleted(const QString& template_id) {
  const QString id = template_id;
  const auto answer = dialogs().question(this, QStringLiteral("确认删除"), QStringLiteral("确定要删除这个模板吗？"),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;

  bool deleted = false;
  const bool written = _store_write([&] { deleted = config_manager->delete_template(ss(id)); });

  if (current_template_id && *current_template_id == ss(id)) current_template_id.reset();
  if (config_manager->get_selected_template_id() == ss(id)) {
    _store_write([&] { config_manager->set_selected_template_id(std::nullopt); });
    template_space->selected_template_id.reset();
  }
  _reload_template_space();
  if (deleted && written) {
    dialogs().information(this, QStringLiteral("成功"), QStringLiteral("模板已删除"));
  }
}

void MainWindow::_on_template_renamed(const QString& template_id, const QString& new_name) {
  const QString id = template_id;
  const QString name = new_name;
  _store_write([&] { config_manager->rename_template(ss(id), ss(name)); });
  _reload_template_space();
}

void MainWindow::_save_current_as_template() {
  if (template_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择模板目录！"));
    return;
  }
  if (output_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择输出目录！"));
    return;
  }
  const auto name = dialogs().get_text(this, QStringLiteral("保存为模板"), QStringLiteral("请输入模板名称:"),
                                       QString());
  if (!name || name->isEmpty()) return;
  TemplateInfo created;
  const bool written =
      _store_write([&] { created = config_manager->add_template(template_dir, output_dir, ss(*name)); });
  _reload_template_space();
  if (written && created) dialogs().information(this, QStringLiteral("成功"), QStringLiteral("模板已保存"));
}

void MainWindow::_new_template() {
  if (template_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择模板目录！"));
    return;
  }
  if (output_dir.empty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择输出目录！"));
    return;
  }
  _create_template_record(QStringLiteral("新建模板"), QStringLiteral("模板已创建"));
}

void MainWindow::_on_template_added(const QString& folder) {
  const std::string dir = ss(folder);
  _store_write([&] { config_manager->add_template(dir, output_dir); });
  _reload_template_space();
}

void MainWindow::_save_current_template() {
  if (!current_template_id) {
    _save_template_as();
    return;
  }
  const TemplateInfo record = _find_template(*current_template_id);
  bool written = true;
  if (record && _cards_scanned_from(text_of(*record, "directory").value_or(""))) {
    Json updates = Json::object();
    updates["output_directory"] = output_dir;
    updates["marker_categories"] = _categories_as_json();
    updates["field_data"] = field_area->get_all_field_data();
    const std::string id = *current_template_id;
    written = _store_write([&] { config_manager->update_template(id, updates); });
  }
  _reload_template_space();
  if (written && record) dialogs().information(this, QStringLiteral("成功"), QStringLiteral("模板已保存"));
}

void MainWindow::_save_template_as() {
  _create_template_record(QStringLiteral("另存为模板"), QStringLiteral("模板已保存"));
}

void MainWindow::_create_template_record(const QString& title, const QString& success_text) {
  const auto name = dialogs().get_text(this, title, QStringLiteral("请输入模板名称:"), QString());
  if (!name || name->isEmpty()) return;
  // The cards' categories and data go into the record only when they were
  // scanned from its folder.
  const bool own_cards = _cards_scanned_from(template_dir);
  const Json categories = own_cards ? _categories_as_json() : Json::object();
  const Json data = own_cards ? field_area->get_all_field_data() : Json::object();
  TemplateInfo created;
  const bool written = _store_write(
      [&] { created = config_manager->add_template(template_dir, output_dir, ss(*name), categories, data); });
  if (created) {
    if (auto id = text_of(*created, "id")) current_template_id = *id;
  }
  _reload_template_space();
  if (written && created) dialogs().information(this, QStringLiteral("成功"), success_text);
}

void MainWindow::_open_template() {
  const std::vector<TemplateInfo> templates = config_manager->get_templates();
  if (templates.empty()) {
    dialogs().information(this, QStringLiteral("提示"), QStringLiteral("没有可用的模板"));
    return;
  }
  QStringList names;
  for (const TemplateInfo& record : templates) names.append(qs(text_of(*record, "name").value_or("")));
  const auto chosen =
      dialogs().get_item(this, QStringLiteral("打开模板"), QStringLiteral("请选择模板:"), names, 0, false);
  if (!chosen || chosen->isEmpty()) return;
  for (const TemplateInfo& record : templates) {
    if (text_of(*record, "name") == ss(*chosen)) {
      _on_template_selected(record);
      return;
    }
  }
}

// ---- Preferences, exit and window state ------------------------------------------------

bool MainWindow::_preference_switch(const std::string& key, bool fallback) const {
  return truth_of(config_manager->get_preference(key, fallback));
}

void MainWindow::_open_preferences() {
  const GlobalPreferences preferences = config_manager->get_all_preferences();
  ThemeManager* registry = get_theme_manager();
  const QStringList themes = registry ? registry->get_available_themes() : QStringList();
  PreferencesDialog dialog(preferences, themes, registry, this);
  if (dialogs().exec_dialog(dialog) != QDialog::Accepted) return;
  const Json chosen = dialog.get_preferences();
  _store_write([&] { config_manager->update_preferences(chosen); });
  const std::string theme_id = chosen.value("theme", std::string());
  if (!theme_id.empty() && registry) registry->apply_theme(qs(theme_id));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (_preference_switch("exit_auto_save", true) && !template_dir.empty()) {
    const Json categories = _categories_as_json();
    const Json data = field_area->get_all_field_data();
    const std::optional<std::string> selected = config_manager->get_selected_template_id();
    const TemplateInfo open_record =
        selected && current_template_id ? _find_template(*current_template_id) : TemplateInfo();
    if (open_record && _cards_scanned_from(text_of(*open_record, "directory").value_or(""))) {
      Json updates = Json::object();
      updates["output_directory"] = output_dir;
      updates["marker_categories"] = categories;
      updates["field_data"] = data;
      const std::string id = *current_template_id;
      _store_write([&] { config_manager->update_template(id, updates); });
    } else if (scanned_template_dir.empty() || _cards_scanned_from(template_dir)) {
      _store_write(
          [&] { config_manager->get_or_create_last_used_template(template_dir, output_dir, categories, data); });
    } else {
      // The cards come from another folder than the one shown (its scan
      // failed): they are kept with the folder they were scanned from.
      _store_write([&] {
        config_manager->get_or_create_last_used_template(scanned_template_dir, output_dir, categories, data);
      });
    }
  }

  ExitConfirmDialog dialog(this);
  if (dialogs().exec_dialog(dialog) != QDialog::Accepted) {
    event->ignore();
    return;
  }

  if (generator_thread && generator_thread->isRunning()) {
    generator_thread->requestInterruption();
    generator_thread->wait();
  }
  report_failures_in_box_ = true;
  _save_window_state();
  _save_workspace_state();
  report_failures_in_box_ = false;
  event->accept();
}

void MainWindow::_restore_window_state() {
  const WindowState state = config_manager->get_window_state();
  if (state.is_object() && state.contains("window_maximized") && truth_of(state.at("window_maximized"))) {
    // Maximised through the window state: the start-up's show() then shows
    // it maximised, and nothing is shown early.
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  const auto width = pixels_of(state, "window_width");
  const auto height = pixels_of(state, "window_height");
  if (width && height && *width != 0 && *height != 0) resize(*width, *height);
  const auto x_pos = pixels_of(state, "window_x");
  const auto y_pos = pixels_of(state, "window_y");
  if (x_pos && y_pos) {
    move(*x_pos, *y_pos);
  } else {
    _center_window();
  }
}

void MainWindow::_save_window_state() {
  const bool maximized = isMaximized();
  _store_write([&] { config_manager->save_window_state(x(), y(), width(), height(), maximized); });
}

// ---- Workspace state and start-up restore ------------------------------------------------

void MainWindow::_save_workspace_state() {
  if (workspace_save_holds_ > 0) {
    workspace_save_pending_ = true;
    return;
  }
  _write_workspace_state();
}

void MainWindow::_write_workspace_state() {
  const Json categories = _categories_as_json();
  const Json values = values_as_json(field_area->get_all_field_values());
  const FieldOrders orders = field_area->get_field_orders();
  const Json mappings = field_mappings ? *field_mappings : Json::object();
  const Json data = workspace_field_data(field_area->get_all_field_data());
  _store_write([&] {
    config_manager->save_workspace_state(template_dir, output_dir, values, mappings, categories, orders,
                                         current_template_id, current_preset_id, data);
    ++workspace_writes_;
  });
}

void MainWindow::_restore_workspace_state() {
  if (startup_restore_done_) return;
  startup_restore_done_ = true;
  // Takes over the hold made at construction: the saved workspace has been
  // read once this ends, and a save asked for meanwhile is made then.
  WorkspaceSaveHold hold(*this, /*adopt=*/true);

  const std::optional<std::string> selected = config_manager->get_selected_template_id();
  if (selected && !selected->empty()) {
    const std::vector<TemplateInfo> templates = config_manager->get_templates();
    for (const TemplateInfo& record : templates) {
      if (text_of(*record, "id") == *selected) {
        template_space->selected_template_id = qs(*selected);
        template_space->load_templates(templates);
        _on_template_selected(record);
        return;
      }
    }
  }

  const std::optional<WorkspaceState> state = config_manager->get_workspace_state();
  if (!state || !state->is_object() || state->empty()) {
    _restore_last_template_and_preset();
    return;
  }

  const std::string stored_template_dir = text_of(*state, "template_dir").value_or("");
  const std::string stored_output_dir = text_of(*state, "output_dir").value_or("");
  const std::string stored_template_id = text_of(*state, "current_template_id").value_or("");
  const auto member = [&](const char* key) {
    const auto it = state->find(key);
    return it != state->end() && it->is_object() ? *it : Json::object();
  };
  const Json stored_values = member("field_values");
  const Json stored_mappings = member("field_mappings");
  const Json stored_categories = member("marker_categories");
  const Json stored_orders = member("field_orders");
  // Absent from workspaces written before the cards' functions were kept.
  const FieldDataMap stored_field_data = field_data_from_workspace(member("field_data"));

  MarkerCategories categories = categories_from_json(stored_categories);
  for (const auto& [source, mapping] : stored_mappings.items()) {
    const auto target = mapping_target(mapping);
    if (target && !target->empty()) categories[*target] = FieldType::SYSTEM_AUTO;
  }

  if (!stored_template_dir.empty()) {
    _set_template_dir(stored_template_dir);
    _scan_template_dir_with_categories(categories, stored_orders);
  } else if (!stored_template_id.empty()) {
    if (const TemplateInfo record = _find_template(stored_template_id)) {
      _on_template_selected_with_categories(record, categories, stored_orders);
    }
  }

  // Each card takes back its automatic function and parameters before the
  // mappings and values come back; the cards report nothing of it, so no
  // function change runs.
  field_area->set_all_field_data(stored_field_data);

  if (!stored_output_dir.empty()) _set_output_dir(stored_output_dir);

  if (!stored_mappings.empty()) {
    field_mappings = std::make_shared<FieldMappings>(stored_mappings);
    field_area->set_field_mappings(field_mappings);
  }

  if (!stored_values.empty() && !marker_counts.empty()) {
    // Merged into the values the scan recorded, not put in their place: the
    // defaults the scan gave new automatic markers keep their entries.
    for (const auto& [marker, value] : stored_values.items()) {
      if (!value.is_string()) continue;
      current_values[marker] = value.get<std::string>();
      if (marker_counts.contains(marker)) field_area->set_field_value(qs(marker), qs(value.get<std::string>()));
    }
  }
  // Stored preset ids are not applied: the window has no preset to open.
}

void MainWindow::_restore_last_template_and_preset() {
  const std::optional<std::string> last = config_manager->get_last_template_id();
  if (!last || last->empty()) return;
  if (const TemplateInfo record = _find_template(*last)) _on_template_selected(record);
}

void MainWindow::_on_template_selected_with_categories(const TemplateInfo& template_info,
                                                       const MarkerCategories& marker_categories,
                                                       const FieldOrders& field_orders) {
  const TemplateInfo record = template_info;
  if (!record || !record->is_object()) return;
  const std::optional<std::string> id = text_of(*record, "id");
  if (!id) return;
  WorkspaceSaveHold hold(*this);

  current_template_id = *id;
  current_template_name = text_of(*record, "name").value_or("");
  if (const TemplateInfo stored = _find_template(*id)) {
    _set_template_dir(text_of(*stored, "directory").value_or(""));
    _scan_template_dir_with_categories(marker_categories, field_orders);
    _store_write([&] { config_manager->update_template(*id); });
  }
}

void MainWindow::_load_config(const ConfigScheme& config) {
  if (!config || !config->is_object()) return;
  WorkspaceSaveHold hold(*this);
  const Json& scheme = *config;

  _set_output_dir(text_of(scheme, "output_dir").value_or(""));
  _set_template_dir(text_of(scheme, "template_dir").value_or(""));
  if (!template_dir.empty()) current_template_name = platform::file_name(template_dir);

  // A copy: mapping edits in the window must not change the stored scheme.
  const auto mappings_it = scheme.find("field_mappings");
  field_mappings = std::make_shared<FieldMappings>(
      mappings_it != scheme.end() && mappings_it->is_object() ? *mappings_it : Json::object());
  field_area->set_field_mappings(field_mappings);

  if (template_dir.empty()) return;
  try {
    MarkerInfo info = get_markers_info_from_dir(template_dir);
    MarkerCounts counts;
    for (const auto& [marker, entry] : info) counts[marker] = entry.count;
    marker_info = std::move(info);
    marker_counts = std::move(counts);
    template_files = scan_template_dir(template_dir);
    const auto categories_it = scheme.find("marker_categories");
    const MarkerCategories categories =
        categories_it != scheme.end() ? categories_from_json(*categories_it) : MarkerCategories();
    field_area->load_fields(marker_info, categories, qs(current_template_name));
    scanned_template_dir = template_dir;
    _set_system_default_values();
  } catch (const std::exception& e) {
    dialogs().warning(this, QStringLiteral("警告"), QStringLiteral("加载配置时扫描模板目录失败: ") + qs(e.what()));
  }
}

void MainWindow::_save_config() {
  const Json categories = _categories_as_json();
  const Json mappings = field_mappings ? *field_mappings : Json::object();
  const std::string name(ConfigManager::kDefaultConfigName);
  _store_write([&] {
    if (config_manager->get_config(name)) {
      config_manager->update_config(name, output_dir, template_dir, categories, mappings);
    } else {
      config_manager->create_config(name, output_dir, template_dir, categories, mappings);
    }
    config_manager->set_current_config(name);
  });
}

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
                        QStringLiteral("以下模板文件正在被使用，请关闭后再继续：\n") + in_use.join(QStringLiteral("\n")) +
                            QStringLiteral("\n\n本软件不会强制处理被占用的文件。"));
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
    const auto on_finished = [this, progress](int success_count, const GenerationFailures& failed_files,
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
          message += QStringLiteral("\n\n有 ") + QString::number(failed_files.size()) + QStringLiteral(" 个文件生成失败：\n");
          for (const GenerationFailure& failure : failed_files) {
            message += QStringLiteral("  - ") + failure.first + QStringLiteral(": ") + failure.second + QStringLiteral("\n");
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
      dialogs().critical(this, QStringLiteral("生成失败"), QStringLiteral("生成文档时发生意外错误：\n") + qs(e.what()) +
                                                                QStringLiteral("\n请尝试重新操作或检查文件格式。"));
    }
  } catch (const std::exception& e) {
    dialogs().critical(this, QStringLiteral("生成失败"), QStringLiteral("生成文档时发生意外错误：\n") + qs(e.what()) +
                                                              QStringLiteral("\n请尝试重新操作或检查文件格式。"));
  }
}

void MainWindow::_on_field_value_changed(const QString& marker, const QString& value) {
  current_values[ss(marker)] = ss(value);
}

void MainWindow::_on_field_value_editing_finished(const QString& marker, const QString& value) {
  current_values[ss(marker)] = ss(value);
  _apply_mappings_with_auto_functions(marker);
}

void MainWindow::_on_auto_function_changed(const QString& marker, const QString& func) {
  // The field's source: the first mapping, in map order, that targets it.
  const std::string target = ss(marker);
  std::optional<std::string> source;
  if (field_mappings) {
    for (const auto& [from, mapping] : field_mappings->items()) {
      if (mapping_target(mapping) == target) {
        source = from;
        break;
      }
    }
  }
  if (source && current_values.contains(*source)) {
    // The push reads the new function from the card, so the target is
    // derived again from its source.
    _apply_mappings_with_auto_functions(qs(*source));
    return;
  }
  // Without a usable source only the card changes; current_values keeps its
  // entry.
  if (ss(func) != auto_function_value(AutoFunction::NONE)) {
    const std::string value = window_conversions::generate_auto_value(ss(func), target);
    if (!value.empty()) field_area->set_field_value(marker, qs(value));
  } else {
    field_area->set_field_value(marker, QString());
  }
}

void MainWindow::_on_placeholder_changed(const QString& marker, int spaces) {
  // No card raises this notice; the window changes nothing when it arrives.
  (void)marker;
  (void)spaces;
}

void MainWindow::_apply_mappings_with_auto_functions(const QString& source_marker) {
  const std::string source = ss(source_marker);
  if (!field_mappings || !field_mappings->is_object()) return;
  const auto mapping = field_mappings->find(source);
  if (mapping == field_mappings->end()) return;
  const std::optional<std::string> target = mapping_target(*mapping);
  if (!target) return;
  // Every target that has a card takes the value, also one nothing was
  // typed into or recorded for yet (a new user's first session); a target
  // that is no marker of the last scan has no card and takes nothing.
  if (!field_area->has_card(qs(*target))) return;

  const std::string* recorded = current_values.find(source);
  const std::string source_value = recorded ? *recorded : std::string();

  std::string func = "none";
  const FieldDataMap data = field_area->get_all_field_data();
  if (data.is_object()) {
    const auto entry = data.find(*target);
    if (entry != data.end() && entry->is_object()) {
      const auto f = entry->find("auto_function");
      if (f != entry->end() && f->is_string()) func = f->get<std::string>();
    }
  }

  std::string value;
  if (func == "amount_to_upper") {
    value = window_conversions::amount_to_upper(source_value);
  } else if (func == "amount_to_lower") {
    value = window_conversions::amount_to_lower(source_value);
  } else if (func == "date_to_upper") {
    value = window_conversions::lower_date_to_upper(source_value);
  } else if (func == "date_to_lower") {
    value = window_conversions::upper_date_to_lower(source_value);
  } else if (func == "date_lower" || func == "date_upper" || func == "time" || func == "placeholder") {
    // The clock values and the placeholder ignore the source.
    value = window_conversions::generate_auto_value(func, *target);
  } else {
    value = source_value;
  }
  current_values[*target] = value;
  field_area->set_field_value(qs(*target), qs(value));
}

void MainWindow::_open_mapping_dialog(const QString& source_marker) {
  QStringList markers;
  for (const auto& [marker, count] : marker_counts) markers << qs(marker);
  if (!field_mappings) field_mappings = make_field_mappings();
  MappingDialog dialog(source_marker, markers, field_mappings, this);
  if (!dialogs().exec_dialog(dialog)) return;

  // A mapping may move its target into the other zone: the workspace is
  // saved once, after the values and the mappings are in place.
  WorkspaceSaveHold hold(*this);
  const std::string source = ss(source_marker);
  const nlohmann::ordered_json& result = dialog.get_result();
  if (result.is_string() && result.get<std::string>() == "delete") {
    // The former target keeps its zone and its text.
    if (field_mappings->contains(source)) field_mappings->erase(source);
  } else if (const std::optional<std::string> target = mapping_target(result)) {
    (*field_mappings)[source] = result;
    if (current_values.contains(source)) _apply_mappings_with_auto_functions(source_marker);
    field_area->move_field_to_auto_zone(qs(*target));
  }
  field_area->set_field_mappings(field_mappings);
  // The mappings changed even when no card moved (a deleted mapping): the
  // workspace keeps them, written once when the hold ends.
  _save_workspace_state();
}

void MainWindow::_on_unmap_clicked(const QString& marker) {
  // Saved once, when the card is back in its zone and the mappings are set.
  WorkspaceSaveHold hold(*this);
  const std::string target = ss(marker);
  if (field_mappings && field_mappings->is_object()) {
    std::vector<std::string> sources;
    for (const auto& [from, mapping] : field_mappings->items()) {
      if (mapping_target(mapping) == target) sources.push_back(from);
    }
    for (const std::string& from : sources) field_mappings->erase(from);
  }
  field_area->move_field_back_to_original_zone(marker);
  field_area->set_field_mappings(field_mappings);
  _save_workspace_state();
}

void MainWindow::_auto_execute_fields(const FieldDataMap& field_data) {
  if (!field_data.is_object()) return;
  for (const auto& [marker, entry] : field_data.items()) {
    if (!entry.is_object()) continue;
    const auto f = entry.find("auto_function");
    const std::string func = f != entry.end() && f->is_string() ? f->get<std::string>() : std::string("none");
    if (func == "none") continue;
    // A conversion takes its value from its mapping, never from a run of its
    // own: recomputing it here would overwrite the converted text.
    if (func == "amount_to_upper" || func == "amount_to_lower" || func == "date_to_upper" ||
        func == "date_to_lower") {
      continue;
    }
    std::string value;
    if (func == "date_lower" || func == "date_upper" || func == "time" || func == "placeholder") {
      // The window's own set, so one function always gives one format.
      value = window_conversions::generate_auto_value(func, marker);
    } else {
      const auto v = entry.find("value");
      const std::string input = v != entry.end() && v->is_string() ? v->get<std::string>() : std::string();
      value = calculate_auto_value(func, input, marker);
    }
    if (!value.empty()) field_area->set_field_value(qs(marker), qs(value));
  }
}

}  // namespace quernly
