#include "platform/Process.h"
#include "platform/TempFiles.h"
#include "shell/AppState.h"
#include "shell/GuiDispatcher.h"
#include "shell/MainWindow.h"
#include "shell/RunInPool.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    qvrn::prepareProcessEnvironment();
    qvrn::removeAbandonedTempFolders();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillhaven");
    QApplication::setOrganizationName("Quillhaven");
    QApplication::setOrganizationDomain("quillhaven.app");
    qvrn::GuiDispatcher::install();

    qvrn::AppState appState;
    qvrn::MainWindow window;
    window.show();
    const int status = QApplication::exec();

    // Quitting never waits for work in flight: cancel it, give it a moment to record what it
    // did, then leave without running destructors that would join its threads.
    appState.shutDown();
    qvrn::workPool().waitForDone(1500);
    QSettings().sync();
    std::fflush(nullptr);
    std::_Exit(status);
}
