// main() for the application's widget tests: one QApplication for the whole program.
#include "platform/Process.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qvrn::prepareProcessEnvironment();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
