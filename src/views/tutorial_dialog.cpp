/*
 * Builds a modal help dialog from fixed text: a scrolling page of headings, hints and separators
 * above a close button. All of it is assembled once in the constructor through _init_ui, and the
 * two helpers make the labels and lines. The widgets are created without a parent and get one when
 * a layout or the scroll area takes them in, so Qt frees them with the dialog.
 */
#include "views/tutorial_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quernly {
namespace {

// A label with fixed text; the theme style sheet styles it by object name.
QLabel* make_label(const char* text, const char* object_name, bool word_wrap, const char* style = nullptr) {
  auto* label = new QLabel(QString::fromUtf8(text));
  // Keeps the line breaks and leading spaces of the texts as written and reads nothing in them as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(word_wrap);
  label->setObjectName(QString::fromUtf8(object_name));
  // Only labels that need more than the theme's look get a sheet of their own; a null style leaves
  // the label without one.
  if (style != nullptr) label->setStyleSheet(QString::fromUtf8(style));
  return label;
}

QFrame* make_separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

TutorialDialog::TutorialDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("使用教程"));
  setMinimumSize(520, 420);
  // Blocks input to the application's other windows while the dialog is open, also when it is
  // opened with show().
  setModal(true);
  _init_ui();
}

void TutorialDialog::_init_ui() {
  auto* outer = new QVBoxLayout(this);
  outer->setSpacing(0);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* scroll = new QScrollArea;
  // Lets the page follow the width of the view, so the wrapped hints break their lines anew on
  // resizing. As the horizontal bar is off, text wider than the view could not be scrolled to.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);

  auto* page = new QWidget;
  // Giving the page to the layout's constructor installs the layout, so labels added to it become
  // children of the page.
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(12);
  layout->setContentsMargins(25, 25, 25, 25);

  auto* title_label = make_label("📖 使用教程", "title", false);
  // Alignment is not one of the helper's parameters, so it is set on the returned label; only the
  // title is centred.
  title_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_label);
  layout->addSpacing(5);

  layout->addWidget(
      make_label("这个工具可以帮您一键批量处理多个 Word 文档，\n"
                 "非常适合合同、保函等需要重复填写相同信息的场景。",
                 "hint", true));
  layout->addWidget(make_separator());
  layout->addSpacing(5);

  layout->addWidget(make_label("🎯 软件特色", "subtitle", false));
  layout->addWidget(
      make_label("✨ 图形界面 (GUI)\n"
                 "   简洁直观的操作界面，快速上手\n"
                 "\n"
                 "⌨️ 命令行接口 (CLI)\n"
                 "   支持 AI Agent 自动化调用，使用 --help 查看帮助\n"
                 "\n"
                 "📚 SKILL 技能文件\n"
                 "   完整的自动化工作流指南，位于 skills/ 目录下",
                 "hint", true, "line-height: 1.8;"));
  layout->addSpacing(8);
  layout->addWidget(make_separator());
  layout->addSpacing(5);

  layout->addWidget(make_label("🔧 操作步骤", "subtitle", false));
  layout->addWidget(
      make_label("1. 在 Word 模板中添加标记：{字段名}\n"
                 "   例如：{项目名称}、{合同金额}、{负责人}",
                 "hint", true, "line-height: 1.6;"));
  layout->addSpacing(6);
  layout->addWidget(make_label("2. 选择存放模板的文件夹，点击「扫描字段」", "hint", true, "line-height: 1.6;"));
  layout->addSpacing(6);
  layout->addWidget(make_label("3. 填写每个字段的值，还可设置自动函数或字段映射", "hint", true, "line-height: 1.6;"));
  layout->addSpacing(6);
  layout->addWidget(make_label("4. 设置好输出目录，点击「批量生成」，搞定！", "hint", true, "line-height: 1.6;"));
  layout->addSpacing(8);
  layout->addWidget(
      make_label("💡 提示：仅支持 .docx 格式文件，\n"
                 ".doc 格式请先另存为 .docx 后使用",
                 "hint", true,
                 "line-height: 1.6; padding: 10px; background-color: rgba(33, 150, 243, 0.1); "
                 "border-radius: 6px;"));
  // Takes up the spare height when the view is taller than the text, so the labels stay together
  // at the top instead of spreading out.
  layout->addStretch();

  // The scroll area takes ownership of the page here, after the page's layout has been filled.
  scroll->setWidget(page);
  outer->addWidget(scroll);

  // The row goes into the outer layout, not the page, so the button stays in view however far the
  // text is scrolled.
  auto* button_row = new QHBoxLayout;
  button_row->setContentsMargins(25, 15, 25, 20);
  auto* close_button = new QPushButton(QStringLiteral("关闭"));
  close_button->setObjectName(QStringLiteral("btnSuccess"));
  // accept() ends the dialog with the Accepted result and hides it; it does not by itself delete
  // the object, unless the creator set it to be deleted on closing.
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
  button_row->addWidget(close_button);
  outer->addLayout(button_row);
}

}  // namespace quernly
