#include "platform/CoreDumps.h"
#include "platform/Process.h"
#include "platform/TempFiles.h"
#include "runtime/AppState.h"
#include "runtime/GuiDispatcher.h"
#include "window/QuillhavenApp.h"
#include "window/SingleInstance.h"

#include <QApplication>
#include <QIcon>

#include <cstdlib>

int main(int argc, char* argv[]) {
    qvrn::prepareProcessEnvironment();
    // API keys and database passwords must not end up in a core file; set
    // QVRN_KEEP_CORE_DUMPS to debug a crash.
    qvrn::protectMemoryFromCoreDumps(std::getenv("QVRN_KEEP_CORE_DUMPS") != nullptr);
    qvrn::removeAbandonedTempFolders();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillhaven");
    QApplication::setOrganizationName("Quillhaven");
    QApplication::setOrganizationDomain("quillhaven.app");
    QApplication::setWindowIcon(QIcon::fromTheme("applications-internet"));

    // A second start only brings the running instance's window forward.
    qvrn::SingleInstance instance(qvrn::SingleInstance::defaultFolder());
    if (!instance.isPrimary()) {
        instance.askPrimaryToRaise();
        return 0;
    }

    qvrn::GuiDispatcher::install();
    qvrn::AppState appState;
    qvrn::QuillhavenApp application(appState);
    QObject::connect(&instance, &qvrn::SingleInstance::raiseRequested, &application,
                     &qvrn::QuillhavenApp::showMainWindow);
    application.start();
    const int status = QApplication::exec();
    qvrn::QuillhavenApp::exitWithoutWaiting(appState, status);
}
