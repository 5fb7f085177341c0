#include "shell/MainWindow.h"

#include "platform/Process.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    qvrn::prepareProcessEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillhaven");
    QApplication::setOrganizationName("Quillhaven");
    QApplication::setOrganizationDomain("quillhaven.app");

    qvrn::MainWindow window;
    window.show();
    return QApplication::exec();
}
