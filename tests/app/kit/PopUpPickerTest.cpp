#include "AppTestSupport.h"
#include "kit/PopUpPicker.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

// A form taller than its window, scrolled with the wheel while the pointer passes over a
// picker: the form scrolls and the choice stays, until the user works in the picker.
TEST(PopUpPicker, TheWheelChangesOnlyAFocusedPickerAndOtherwiseScrollsWhatHoldsIt) {
    QScrollArea form;
    form.resize(300, 200);
    form.setWidgetResizable(true);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* field = new QLineEdit(page);
    auto* picker = new PopUpPicker(page);
    picker->addItems({"Client Blog", "Alpha Site", "Shop"});
    layout->addWidget(field);
    layout->addWidget(picker);
    layout->addSpacing(2000);
    form.setWidget(page);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    field->setFocus();
    QScrollBar* bar = form.verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);

    test::turnWheel(picker, -1);
    EXPECT_EQ(picker->currentText(), "Client Blog");
    EXPECT_FALSE(picker->hasFocus()) << "the wheel gave the picker focus";
    EXPECT_GT(bar->value(), 0) << "the form did not scroll";

    bar->setValue(0);
    picker->setFocus();
    ASSERT_TRUE(picker->hasFocus());
    test::turnWheel(picker, -1);
    EXPECT_EQ(picker->currentText(), "Alpha Site");
    EXPECT_EQ(bar->value(), 0);
}

}  // namespace
}  // namespace qvrn
