#include "platform/CoreDumps.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TempFiles.h"
#include "runtime/AppState.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/RunningOperations.h"
#include "window/QuillhavenApp.h"
#include "window/SingleInstance.h"
#include "window/WaitingForQuitNotice.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Longer than a stopping instance may take before it cuts its work off and leaves.
constexpr int stillRunningWait = 40'000;
static_assert(std::chrono::milliseconds(stillRunningWait) >=
              qvrn::RunningOperations::stopLimit + std::chrono::seconds(5));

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

// Waits, saying so, for the instance that is stopping to end.
qvrn::WaitingForQuitNotice::Outcome waitForStoppingInstance(qvrn::SingleInstance& instance) {
    using Outcome = qvrn::WaitingForQuitNotice::Outcome;
    auto* notice = new qvrn::WaitingForQuitNotice(instance, std::chrono::milliseconds(stillRunningWait));
    Outcome outcome = Outcome::timedOut;
    QObject::connect(notice, &qvrn::WaitingForQuitNotice::ended, qApp, [&outcome](Outcome ended) {
        outcome = ended;
        QCoreApplication::exit(0);
    });
    notice->show();
    QApplication::exec();
    return outcome;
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
        switch (waitForStoppingInstance(instance)) {
        case qvrn::WaitingForQuitNotice::Outcome::becamePrimary: break;
        case qvrn::WaitingForQuitNotice::Outcome::cancelled: return 0;
        case qvrn::WaitingForQuitNotice::Outcome::timedOut: return tellStillRunning();
        }
    }

    qvrn::GuiDispatcher::install();
    qvrn::AppState appState;
    appState.takeOverLogClientRecord(qvrn::Paths::current().dataFolder() / "log-clients");
    qvrn::QuillhavenApp application(appState);
    application.runUntilQuit(instance);
}
