/*
 * Renders named symbols with a tint and checks that most of each image takes that colour. It also
 * checks that SiteInfoGrid's certificate shield is green only for an installed certificate and
 * orange for expired or invalid ones.
 */
#include "AppTestSupport.h"
#include "kit/SymbolLabel.h"
#include "kit/Theme.h"
#include "panels/site/SiteInfoGrid.h"

#include <QLabel>
#include <gtest/gtest.h>

#include <chrono>

namespace qvrn {
namespace {

using test::isMostlyColour;

TEST(TintedSymbols, StateSymbolsTakeTheirColourWhereTheThemeDrawsThemInFullColour) {
    struct Case {
        const char* symbol;
        QColor colour;
    };
    const std::vector<Case> cases{
        {"laptopcomputer", Theme::purple},
        {"globe", Theme::teal},
        {"info.circle", Theme::stoppedGray},
        {"xmark.circle.fill", Theme::errorRed},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(isMostlyColour(SymbolLabel::pixmap(c.symbol, c.colour, 16).toImage(), c.colour)) << c.symbol;
    }
}

TEST(TintedSymbols, TheCertificateShieldIsGreenWhenInstalledAndOrangeWhenNot) {
    SiteInfoGrid grid;
    // The pixmap is read again on each call, so every check sees the image set by the latest
    // setCertStatus.
    const auto shield = [&] { return grid.findChild<QLabel*>("certIcon")->pixmap().toImage(); };
    // The same day is given to installed and expired, so only the status can decide the colour.
    const TimePoint someDay{std::chrono::hours(24 * 20000)};
    grid.setCertStatus(SSLCertStatus::installed(someDay));
    EXPECT_TRUE(isMostlyColour(shield(), Theme::runningGreen));
    grid.setCertStatus(SSLCertStatus::expired(someDay));
    EXPECT_TRUE(isMostlyColour(shield(), Theme::busyOrange));
    grid.setCertStatus(SSLCertStatus::invalid());
    EXPECT_TRUE(isMostlyColour(shield(), Theme::busyOrange));
}

}  // namespace
}  // namespace qvrn
