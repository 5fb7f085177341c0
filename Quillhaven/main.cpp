#include "platform/Process.h"
#include "platform/TempFiles.h"
#include "runtime/AppState.h"
#include "runtime/GuiDispatcher.h"
#include "window/QuillhavenApp.h"
#include "window/SingleInstance.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    qvrn::prepareProcessEnvironment();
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
    application.runUntilQuit(instance);
}
