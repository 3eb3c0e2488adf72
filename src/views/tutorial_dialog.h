#pragma once
// The help page: a modal dialog with the program's features and the four
// steps of use on one scrolling page, closed by a single button.

#include <QDialog>

namespace quernly {

class TutorialDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TutorialDialog(QWidget* parent = nullptr);

 private:
  void _init_ui();
};

}  // namespace quernly
