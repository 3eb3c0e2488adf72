// The main of widget test programs: one QApplication for the whole run.
// Without a display the tests draw on Qt's offscreen platform (also when the
// build lists the tests, which runs this program without the test
// environment).

#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

namespace {

// The offscreen platform warns on every opacity step of a fading toast; those
// lines say nothing about the program.
QtMessageHandler previous_handler = nullptr;

void filter_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  previous_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  previous_handler = qInstallMessageHandler(filter_messages);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
