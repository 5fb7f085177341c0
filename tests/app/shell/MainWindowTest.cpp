/*
 * Checks that a MainWindow built without arguments has its title, a minimum width of at least 800
 * px, and a label reading "No Sites" when there are no sites.
 */
#include "shell/MainWindow.h"

#include <QLabel>
#include <gtest/gtest.h>

TEST(MainWindow, ShowsTheEmptyStateUnderItsTitle) {
    qvrn::MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "Quillhaven");
    EXPECT_GE(window.minimumWidth(), 800);
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("No Sites"));
}
