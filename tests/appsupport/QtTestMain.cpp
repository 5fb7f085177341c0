// main() for the application's widget tests: one QApplication for the whole program, with
// the GUI dispatcher installed as the application installs it.
#include "platform/Process.h"
#include "runtime/GuiDispatcher.h"

#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qvrn::prepareProcessEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("QuillhavenTests");
    QApplication::setApplicationName("QuillhavenTests");
    // Settings go to a test location, never to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    qvrn::GuiDispatcher::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
