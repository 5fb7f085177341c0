/*
 * Paints each StatusBadge look into a transparent image and samples two pixels: one in the dot and
 * one where only the ring would fall. It also checks that the tooltip follows the look's word,
 * both at construction and after setLook.
 */
#include "kit/Icons.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

TEST(StatusBadge, DrawsTheLookItIsGiven) {
    const std::vector<StatusBadge::Look> looks{
        {Theme::purple, false, "Idle"},
        {Theme::teal, true, "Busy"},
    };
    for (const StatusBadge::Look& look : looks) {
        StatusBadge badge(look);
        EXPECT_EQ(badge.toolTip(), look.word);
        QImage image(StatusBadge::extent, StatusBadge::extent, QImage::Format_ARGB32);
        // A transparent fill leaves alpha at 0 wherever nothing is drawn, which the ring check
        // relies on.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        StatusBadge::paint(painter, image.rect(), look, 0.0);
        painter.end();
        // Only rgb is compared, so the dot's alpha does not affect this check.
        EXPECT_EQ(image.pixelColor(10, 10).rgb(), look.colour.rgb()) << look.word.toStdString();
        // The ring stands outside the 10 px dot.
        EXPECT_EQ(image.pixelColor(10, 3).alpha() > 0, look.changing) << look.word.toStdString();
    }
    StatusBadge badge(looks[0]);
    badge.setLook(looks[1]);
    EXPECT_EQ(badge.toolTip(), "Busy");
    EXPECT_EQ(badge.look(), looks[1]);
}

// Every listed symbol must give a non-null icon, and the list must contain both names checked
// below.
TEST(Icons, EverySymbolTheViewsUseHasAnIcon) {
    for (const QString& name : Icons::knownSymbols()) {
        EXPECT_FALSE(Icons::symbol(name).isNull()) << name.toStdString();
    }
    EXPECT_TRUE(Icons::knownSymbols().contains("3.circle"));
    EXPECT_TRUE(Icons::knownSymbols().contains("shippingbox"));
}

}  // namespace
}  // namespace qvrn
