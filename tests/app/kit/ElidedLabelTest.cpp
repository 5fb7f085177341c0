#include "AppTestSupport.h"
#include "kit/ElidedLabel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

// A row as the views build them: the data text, then flexible space, then a control.
TEST(ElidedLabel, BesideFlexibleSpaceItShowsItsWholeTextWhenThereIsRoomAndIsCutWhenNot) {
    const QString text = "plugins/woocommerce-subscriptions <b>&amp;</b>";
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* label = new ElidedLabel(Qt::ElideRight, &row);
    label->setFullText(text);
    layout->addWidget(label);
    layout->addStretch(1);
    auto* button = new QPushButton("Check Drift", &row);
    layout->addWidget(button);

    struct Case {
        int width;
        bool whole;
    };
    for (const Case c : {Case{700, true}, Case{160, false}, Case{700, true}}) {
        SCOPED_TRACE(c.width);
        row.resize(c.width, 40);
        row.show();
        QCoreApplication::processEvents();
        const QString shown = label->text();
        if (c.whole) {
            EXPECT_EQ(shown.toStdString(), text.toStdString());
            // The flexible space lies after the text, not in front of the control.
            EXPECT_LE(label->geometry().right(), label->x() + label->fontMetrics().horizontalAdvance(text) + 8);
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_GT(shown.size(), 1);
        }
        EXPECT_LE(button->geometry().right(), row.width());
        EXPECT_EQ(test::shownToolTip(label->toolTip()), text);
    }
}

}  // namespace
}  // namespace qvrn
