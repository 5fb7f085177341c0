#include "shell/MainWindow.h"

#include "platform/Process.h"
#include "platform/TempFiles.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    qvrn::prepareProcessEnvironment();
    qvrn::removeAbandonedTempFolders();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillhaven");
    QApplication::setOrganizationName("Quillhaven");
    QApplication::setOrganizationDomain("quillhaven.app");

    qvrn::MainWindow window;
    window.show();
    return QApplication::exec();
}
