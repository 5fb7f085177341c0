/*
 * Checks StatusBadge painting and its tooltip, the siteStatusLook table, and that every symbol
 * Icons lists loads. Painting a look into a transparent image of the badge's extent lets the test
 * read pixels. The centre pixel takes the look's colour, and a pixel above the dot is painted only
 * when the look is changing, which is where the ring goes.
 */
#include "kit/Icons.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"
#include "runtime/SiteStatusLook.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

TEST(StatusBadge, DrawsTheLookItIsGiven) {
    struct Case {
        StatusBadge::Look look;
    };
    const std::vector<Case> cases{
        {{Theme::purple, false, "Idle"}},
        {{Theme::teal, true, "Busy"}},
    };
    for (const Case& c : cases) {
        StatusBadge badge(c.look);
        EXPECT_EQ(badge.toolTip(), c.look.word);
        QImage image(StatusBadge::extent, StatusBadge::extent, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        StatusBadge::paint(painter, image.rect(), c.look, 0.0);
        painter.end();
        EXPECT_EQ(image.pixelColor(10, 10).rgb(), c.look.colour.rgb()) << c.look.word.toStdString();
        // The ring stands outside the 10 px dot.
        EXPECT_EQ(image.pixelColor(10, 3).alpha() > 0, c.look.changing) << c.look.word.toStdString();
    }
    StatusBadge badge(cases[0].look);
    // setLook replaces the look and the tooltip together.
    badge.setLook(cases[1].look);
    EXPECT_EQ(badge.toolTip(), "Busy");
    EXPECT_EQ(badge.look(), cases[1].look);
}

// Checks the same per-status table as the runtime test of siteStatusLook.
TEST(SiteStatusLook, ColourRingAndWordPerStatus) {
    struct Case {
        SiteStatus status;
        StatusBadge::Look look;
    };
    const std::vector<Case> cases{
        {SiteStatus::stopped, {QColor("#8e8e93"), false, "Stopped"}},
        {SiteStatus::starting, {QColor("#ff9500"), true, "Starting"}},
        {SiteStatus::running, {QColor("#34c759"), false, "Running"}},
        {SiteStatus::stopping, {QColor("#ff9500"), true, "Stopping"}},
        {SiteStatus::error, {QColor("#ff3b30"), false, "Error"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(siteStatusLook(c.status), c.look) << c.look.word.toStdString();
    }
}

TEST(Icons, EverySymbolTheViewsUseHasAnIcon) {
    for (const QString& name : Icons::knownSymbols()) {
        EXPECT_FALSE(Icons::symbol(name).isNull()) << name.toStdString();
    }
    // Two names are checked by hand so an empty knownSymbols list cannot let the loop above pass
    // with nothing checked.
    EXPECT_TRUE(Icons::knownSymbols().contains("3.circle"));
    EXPECT_TRUE(Icons::knownSymbols().contains("shippingbox"));
}

}  // namespace
}  // namespace qvrn
