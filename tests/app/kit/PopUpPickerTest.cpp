#include "AppTestSupport.h"
#include "kit/PopUpPicker.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

// A form scrolled with the wheel while the pointer passes over a picker: the picker leaves
// the wheel to what holds it and keeps its choice, until the user works in it.
TEST(PopUpPicker, TheWheelChangesOnlyAFocusedPickerAndIsOtherwiseLeftToWhatHoldsIt) {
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
    field->setFocus();

    EXPECT_FALSE(test::turnWheel(picker, -1)) << "the picker kept the wheel from what holds it";
    EXPECT_EQ(picker->currentText(), "Client Blog");
    EXPECT_EQ(picker->focusPolicy(), Qt::StrongFocus) << "the wheel would give it focus";

    picker->setFocus();
    ASSERT_TRUE(picker->hasFocus());
    EXPECT_TRUE(test::turnWheel(picker, -1));
    EXPECT_EQ(picker->currentText(), "Alpha Site");
}

}  // namespace
}  // namespace qvrn
