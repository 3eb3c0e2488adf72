/*
 * Lets the user choose or remove the target of one source marker and hands the outcome back as a
 * JSON value. The constructor works out the candidate targets from the mappings, builds the
 * widgets from that list and then preselects the present target, each step relying on the one
 * before. After that the save and delete slots fill _result and close the dialog as accepted,
 * while cancelling leaves it null.
 */
#include "views/mapping_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "views/dialogs.h"

namespace quernly {

// A null handle is replaced by a fresh map, so the code below can dereference current_mapping
// without a check. The candidates are worked out once, here; a later change to the shared map does
// not alter the list on offer.
MappingDialog::MappingDialog(const QString& source, const QStringList& markers, FieldMappingsHandle mappings,
                             QWidget* parent)
    : QDialog(parent),
      source_marker(source),
      current_mapping(mappings ? std::move(mappings) : make_field_mappings()),
      _result(nullptr) {
  // Candidates: every passed marker except the source and except the markers
  // that another mapping uses as its source or target; the source's own
  // target stays on offer. An entry without a target maps nothing and is
  // passed over.
  const std::string source_key = source_marker.toStdString();
  std::set<std::string> used_targets;
  std::set<std::string> used_sources;
  std::optional<std::string> current_target;
  if (current_mapping->is_object()) {
    for (const auto& item : current_mapping->items()) {
      const auto target = mapping_target(item.value());
      if (!target) continue;
      if (item.key() == source_key) {
        current_target = target;
      } else {
        used_targets.insert(*target);
        used_sources.insert(item.key());
      }
    }
  }
  // The order of `markers` is kept. With mappings A to B and B to C, source A and markers A, B, C,
  // D, the result is B, D: A is the source, C is the target of another mapping, and B stays
  // although it is itself a source, because it is A's present target.
  for (const QString& marker : markers) {
    const std::string key = marker.toStdString();
    if (key == source_key) continue;
    const bool is_current = current_target && *current_target == key;
    if (used_targets.count(key) && !is_current) continue;
    if (used_sources.count(key) && !is_current) continue;
    all_markers << marker;
  }

  setWindowTitle(QStringLiteral("字段映射 - ") + source_marker);
  setMinimumWidth(400);
  setModal(true);
  _init_ui();
  _load_current_mapping();
}

void MappingDialog::_init_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(16);
  layout->setContentsMargins(24, 24, 24, 24);

  auto* form = new QFormLayout();
  form->setSpacing(12);
  auto* source_label = new QLabel(source_marker);
  source_label->setTextFormat(Qt::PlainText);
  source_label->setStyleSheet(QStringLiteral("color: #2196F3; font-weight: 500;"));
  form->addRow(QStringLiteral("源字段:"), source_label);
  target_combo = new QComboBox();
  target_combo->setEditable(false);
  target_combo->addItems(all_markers);
  target_combo->setMinimumWidth(200);
  target_combo->setToolTip(QStringLiteral("选择要映射到的目标字段"));
  form->addRow(QStringLiteral("目标字段:"), target_combo);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  save_btn = new QPushButton(QStringLiteral("保存"));
  save_btn->setToolTip(QStringLiteral("保存当前的映射配置"));
  connect(save_btn, &QPushButton::clicked, this, &MappingDialog::_save);
  buttons->addWidget(save_btn);

  delete_btn = new QPushButton(QStringLiteral("删除映射"));
  delete_btn->setObjectName(QStringLiteral("btnDanger"));
  delete_btn->setToolTip(QStringLiteral("删除当前的映射关系"));
  connect(delete_btn, &QPushButton::clicked, this, &MappingDialog::_delete);
  // Hidden until _load_current_mapping finds an entry for the source.
  delete_btn->hide();
  buttons->addWidget(delete_btn);

  auto* cancel_btn = new QPushButton(QStringLiteral("取消"));
  cancel_btn->setObjectName(QStringLiteral("btnSecondary"));
  cancel_btn->setToolTip(QStringLiteral("取消本次操作"));
  connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_btn);
  layout->addLayout(buttons);
}

void MappingDialog::_load_current_mapping() {
  const std::string source_key = source_marker.toStdString();
  // A map that is no JSON object gives end() here and so counts as having no entry.
  const auto own = current_mapping->is_object() ? current_mapping->find(source_key) : current_mapping->end();
  if (own != current_mapping->end()) {
    if (const auto target = mapping_target(*own)) {
      // A target that is not among the candidates gives -1, and the box stays on its first entry.
      const int index = target_combo->findText(QString::fromStdString(*target), Qt::MatchExactly);
      if (index >= 0) target_combo->setCurrentIndex(index);
    }
    // Shown for an entry without a usable target too, so that such an entry can still be deleted.
    delete_btn->show();
  } else {
    delete_btn->hide();
  }
}

void MappingDialog::_save() {
  const QString target = target_combo->currentText();
  // The text is empty when there were no candidates to fill the box; the dialog then stays open
  // with _result still null.
  if (target.isEmpty()) {
    dialogs().warning(this, QStringLiteral("提示"), QStringLiteral("请选择目标字段"));
    return;
  }
  nlohmann::ordered_json mapping = nlohmann::ordered_json::object();
  mapping["target"] = target.toStdString();
  // Set before accept(), so whoever reacts to the acceptance already reads the outcome.
  _result = std::move(mapping);
  accept();
}

void MappingDialog::_delete() {
  const auto answer = dialogs().question(this, QStringLiteral("确认删除"), QStringLiteral("确定要删除这个映射关系吗？"),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
  // Any answer but Yes, closing the question included, returns to the open dialog with nothing
  // recorded.
  if (answer != QMessageBox::Yes) return;
  _result = "delete";
  accept();
}

}  // namespace quernly
