#pragma once
// The mapping dialog: the user picks the field that receives the value of a
// source field, changes that choice or deletes the source's mapping. The
// dialog only reads the field-mappings map; the caller applies the outcome.

#include <QDialog>
#include <QString>
#include <QStringList>

#include "views/field_records.h"

class QComboBox;
class QPushButton;

namespace quernly {

class MappingDialog : public QDialog {
  Q_OBJECT

 public:
  // `source`: the marker whose mapping is chosen; `markers`: the markers
  // that may be offered, in the order to show them; `mappings`: the whole
  // field-mappings map (null counts as empty).
  MappingDialog(const QString& source, const QStringList& markers, FieldMappingsHandle mappings,
                QWidget* parent = nullptr);

  // Null unless the dialog was accepted; a FieldMapping {"target": marker}
  // after a save; the text "delete" after a confirmed delete.
  const nlohmann::ordered_json& get_result() const { return _result; }

  QString source_marker;
  FieldMappingsHandle current_mapping;
  QStringList all_markers;  // the candidate targets
  QComboBox* target_combo = nullptr;
  QPushButton* save_btn = nullptr;
  QPushButton* delete_btn = nullptr;

 private slots:
  void _save();
  void _delete();

 private:
  void _init_ui();
  // The outcome (QDialog::result() keeps its own meaning: accepted or not).
  nlohmann::ordered_json _result;
  void _load_current_mapping();
};

}  // namespace quernly
