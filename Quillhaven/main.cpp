#include "platform/CoreDumps.h"
#include "platform/Process.h"
#include "platform/TempFiles.h"
#include "runtime/AppState.h"
#include "runtime/GuiDispatcher.h"
#include "window/QuillhavenApp.h"
#include "window/SingleInstance.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace {

// Longer than a stopping instance may take before it cuts its work off and leaves.
constexpr int stillRunningWait = 40'000;

// The instance that holds the lock neither raised its window nor ended in time.
int tellStillRunning() {
    const QString message = QStringLiteral(
                                "Quillhaven is still running and did not finish stopping within %1 seconds. Wait "
                                "until it has quit, or end it, then start Quillhaven again.")
                                .arg(stillRunningWait / 1000);
    std::fprintf(stderr, "%s\n", qPrintable(message));
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillhaven"),
                                QStringLiteral("Quillhaven could not start."), QMessageBox::Ok);
    box->setObjectName("stillRunningNotice");
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, qApp, &QCoreApplication::quit);
    box->show();
    QApplication::exec();
    return 1;
}

}  // namespace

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

    // A second start only brings the running instance's window forward. An instance that is
    // quitting is waited for: this start then runs in its place.
    qvrn::SingleInstance instance(qvrn::SingleInstance::defaultFolder());
    if (!instance.isPrimary()) {
        if (instance.askPrimaryToRaise() == qvrn::SingleInstance::Answer::raised) return 0;
        if (!instance.waitToBecomePrimary(stillRunningWait)) return tellStillRunning();
    }

    qvrn::GuiDispatcher::install();
    qvrn::AppState appState;
    qvrn::QuillhavenApp application(appState);
    application.runUntilQuit(instance);
}
