#include "kit/Icons.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

TEST(StatusBadge, ColourRingAndTooltipPerStatus) {
    struct Case {
        SiteStatus status;
        QColor colour;
        bool ring;
        QString tooltip;
    };
    const std::vector<Case> cases{
        {SiteStatus::stopped, QColor("#8e8e93"), false, "Stopped"},
        {SiteStatus::starting, QColor("#ff9500"), true, "Starting"},
        {SiteStatus::running, QColor("#34c759"), false, "Running"},
        {SiteStatus::stopping, QColor("#ff9500"), true, "Stopping"},
        {SiteStatus::error, QColor("#ff3b30"), false, "Error"},
    };
    for (const Case& c : cases) {
        StatusBadge badge(c.status);
        EXPECT_EQ(badge.toolTip(), c.tooltip);
        EXPECT_EQ(StatusBadge::showsRing(c.status), c.ring);
        EXPECT_EQ(Theme::statusColour(c.status), c.colour);
        QImage image(StatusBadge::extent, StatusBadge::extent, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        StatusBadge::paint(painter, image.rect(), c.status, 0.0);
        painter.end();
        EXPECT_EQ(image.pixelColor(10, 10).rgb(), c.colour.rgb()) << c.tooltip.toStdString();
        // The ring stands outside the 10 px dot.
        EXPECT_EQ(image.pixelColor(10, 3).alpha() > 0, c.ring) << c.tooltip.toStdString();
    }
}

TEST(Icons, EverySymbolTheViewsUseHasAnIcon) {
    for (const QString& name : Icons::knownSymbols()) {
        EXPECT_FALSE(Icons::symbol(name).isNull()) << name.toStdString();
    }
    EXPECT_TRUE(Icons::knownSymbols().contains("3.circle"));
    EXPECT_TRUE(Icons::knownSymbols().contains("shippingbox"));
}

}  // namespace
}  // namespace qvrn
