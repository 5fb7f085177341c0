// main() for the application's widget tests: one QApplication for the whole program, with
// the GUI dispatcher installed as the application installs it.
#include "platform/Process.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/RunInPool.h"
#include "site/ShellRunner.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qvrn::prepareProcessEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("QuillhavenTests");
    QApplication::setApplicationName("QuillhavenTests");
    // Settings go to a test location, never to the user's own, and to a folder of this
    // program's own: test programs run side by side and would otherwise share one file.
    QStandardPaths::setTestModeEnabled(true);
    const QTemporaryDir settingsFolder;
    if (!settingsFolder.isValid()) return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    qvrn::GuiDispatcher::install();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Work a test left on the pool may still use static objects (the current paths, the
    // notification center, the shared Docker layer): it ends before they are destroyed.
    qvrn::ShellRunner::shared().shutDown();
    qvrn::workPool().waitForDone();
    return status;
}
