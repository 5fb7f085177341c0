#include "AppTestSupport.h"
#include "kit/PopUpPicker.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <initializer_list>

namespace qvrn {
namespace {

// A form scrolled with the wheel while the pointer passes over a picker: the picker leaves
// the wheel to what holds it and keeps its choice, also while it has focus (after a click
// in it, or as the window's first field); keys still change it.
TEST(PopUpPicker, TheWheelNeverChangesAPickerAndIsLeftToWhatHoldsIt) {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* field = new QLineEdit(&form);
    auto* picker = new PopUpPicker(&form);
    picker->addItems({"Client Blog", "Alpha Site", "Shop"});
    layout->addWidget(field);
    layout->addWidget(picker);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    for (QWidget* focused : std::initializer_list<QWidget*>{field, picker}) {
        SCOPED_TRACE(focused == picker ? "picker focused" : "field focused");
        focused->setFocus();
        ASSERT_TRUE(focused->hasFocus());
        for (const int notches : {-1, 1, -3}) {
            EXPECT_FALSE(test::turnWheel(picker, notches)) << "the picker kept the wheel from what holds it";
            EXPECT_EQ(picker->currentText(), "Client Blog");
        }
        EXPECT_TRUE(focused->hasFocus()) << "the wheel moved the focus";
    }
    EXPECT_EQ(picker->focusPolicy(), Qt::StrongFocus) << "the wheel would give it focus";

    QSignalSpy activated(picker, &QComboBox::activated);
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(picker->currentText(), "Alpha Site");
    EXPECT_EQ(activated.count(), 1);
}

}  // namespace
}  // namespace qvrn
