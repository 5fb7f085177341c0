#include "AppTestSupport.h"
#include "kit/Confirmation.h"

#include <QMessageBox>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

// Titles name sites, and a site's name is data: the window shows it as it stands.
TEST(Confirmation, TheWindowTitleShowsATitleAsItStands) {
    QWidget parent;
    parent.show();
    for (const QString& title : {QStringLiteral("Delete Notes [*] draft?"), QStringLiteral("Delete [*][*]?"),
                                 QStringLiteral("Delete A & B <i>?")}) {
        SCOPED_TRACE(title.toStdString());
        const Confirmation confirmation{"deleteConfirmation", title, "Message", {{"Delete", "deleteButton"}}};
        QMessageBox* box = confirmation.open(&parent, [](std::optional<std::size_t>) {});
        ASSERT_NE(box->windowHandle(), nullptr);
        EXPECT_EQ(box->windowHandle()->title(), title);
        EXPECT_EQ(box->text(), title);
        box->reject();
    }
}

}  // namespace
}  // namespace qvrn
