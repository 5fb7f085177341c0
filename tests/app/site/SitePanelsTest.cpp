/*
 * Tests the site pane's widgets one at a time by building them directly and reading their public
 * accessors. Covered here: the actions bar's buttons against status, loading and busy flags, the
 * signals their clicks send, and how they are painted; a container row's uptime, detail and health
 * texts; and the container list's empty, loading and failed states. Also covered: the info grid's
 * and header's texts, and the certificate and date texts under a chosen default locale. The locale
 * tests set the process-wide default and put the previous one back at the end.
 */
#include "SiteTestSupport.h"
#include "kit/ActionButton.h"
#include "kit/ElidedLabel.h"
#include "kit/Theme.h"
#include "panels/site/ContainerHealthView.h"
#include "panels/site/ContainerRow.h"
#include "panels/site/SiteActionsBar.h"
#include "panels/site/SiteHeaderView.h"
#include "panels/site/SiteInfoGrid.h"

#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qvrn {
namespace {

// Table-driven: each case sets the bar's state and checks the start/stop title, spinner and
// enabled flag, plus the two open buttons. In the table, running while loading still offers an
// enabled "Stop" with no spinner. Starting with both flags set shows the spinner on a disabled
// "Start". Stopping with both flags set shows neither.
TEST(SiteActionsBarTest, ButtonsFollowStatusBusyFlagAndRunningActions) {
    struct Case {
        SiteStatus status;
        bool isLoading;
        bool isSiteBusy;
        QString title;
        // Whether the start/stop button shows its loading spinner.
        bool spinner;
        bool enabled;
        // Applies to both the open-site and admin buttons, which are only enabled while running.
        bool openEnabled;
    };
    const std::vector<Case> cases{
        {SiteStatus::stopped, false, false, "Start", false, true, false},
        {SiteStatus::error, false, false, "Start", false, true, false},
        {SiteStatus::starting, false, false, "Start", false, false, false},  // the loop saw it starting
        {SiteStatus::starting, true, true, "Start", true, false, false},
        {SiteStatus::stopping, true, true, "Start", false, false, false},
        {SiteStatus::running, true, false, "Stop", false, true, true},
        {SiteStatus::running, false, true, "Stop", false, false, true},  // a delete runs
        {SiteStatus::stopped, false, true, "Start", false, false, false},
    };
    // One bar is reused for all cases, so every case must hold whatever state the previous case
    // left behind.
    SiteActionsBar bar;
    for (const Case& c : cases) {
        bar.setState(c.status, c.isLoading, c.isSiteBusy);
        // The status name plus the set flags, printed with any failing expectation to name the
        // case.
        const std::string label = toString(c.status) + (c.isLoading ? " loading" : "") + (c.isSiteBusy ? " busy" : "");
        EXPECT_EQ(bar.startStopButton()->text(), c.title) << label;
        EXPECT_EQ(bar.startStopButton()->isLoading(), c.spinner) << label;
        EXPECT_EQ(bar.startStopButton()->isEnabled(), c.enabled) << label;
        EXPECT_EQ(bar.openSiteButton()->isEnabled(), c.openEnabled) << label;
        EXPECT_EQ(bar.wpAdminButton()->isEnabled(), c.openEnabled) << label;
    }
}

// A click on a disabled button sends nothing. So the click on the open button while stopped is not
// counted, and each signal arrives exactly once.
TEST(SiteActionsBarTest, TheButtonAsksForStartOrStopByStatus) {
    SiteActionsBar bar;
    QSignalSpy starts(&bar, &SiteActionsBar::startRequested);
    QSignalSpy stops(&bar, &SiteActionsBar::stopRequested);
    QSignalSpy opens(&bar, &SiteActionsBar::openBrowserRequested);
    bar.setState(SiteStatus::stopped, false, false);
    bar.startStopButton()->click();
    bar.openSiteButton()->click();  // disabled
    bar.setState(SiteStatus::running, false, false);
    bar.startStopButton()->click();
    bar.openSiteButton()->click();
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(opens.count(), 1);
}

// Pixels drawn in the hue of `tint` (not the greys of a dimmed title or a greyed symbol).
int pixelsInHue(const QImage& image, const QColor& tint) {
    // Counts pixels with saturation above 90, value above 60 and a hue within 20 degrees of the
    // tint's. The saturation test rules out greys, whose hue Qt reports as -1.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int distance = std::abs(pixel.hsvHue() - tint.hsvHue());
            // The hue distance wraps round the colour circle. For example, hues 350 and 10 give
            // 340, which wraps to 20; that is not below 20, so such a pixel is not counted.
            if (pixel.hsvSaturation() > 90 && pixel.value() > 60 && std::min(distance, 360 - distance) < 20) ++count;
        }
    }
    return count;
}

// Paints the real widgets and counts tinted pixels. When running, more than 20 pixels are in each
// button's colour; when stopped, none are.
TEST(SiteActionsBarTest, AStoppedSitesOpenButtonsAreDrawnDimmedNotInTheirColours) {
    SiteActionsBar bar;
    // Sized to its hint before showing, so grab() renders the laid-out buttons rather than a
    // zero-sized widget.
    bar.resize(bar.sizeHint());
    bar.show();
    for (const SiteStatus status : {SiteStatus::running, SiteStatus::stopped}) {
        bar.setState(status, false, false);
        // Lets queued events run so the new state is applied before the buttons are grabbed.
        QCoreApplication::processEvents();
        const std::vector<std::pair<ActionButton*, QColor>> buttons{{bar.openSiteButton(), Theme::blue},
                                                                    {bar.wpAdminButton(), Theme::purple}};
        for (const auto& [button, tint] : buttons) {
            SCOPED_TRACE(button->text().toStdString() + " " + toString(status));
            const int tinted = pixelsInHue(button->grab().toImage(), tint);
            if (status == SiteStatus::running) {
                EXPECT_GT(tinted, 20);  // the title and the symbol in the button's colour
            } else {
                EXPECT_EQ(tinted, 0);
            }
        }
    }
}

// Below a minute only seconds are shown, below an hour minutes and seconds, below a day hours and
// minutes, and after that days and hours. For example, 8100 = 2·3600 + 15·60 gives "2h 15m", and
// 273600 = 3·86400 + 4·3600 gives "3d 4h".
TEST(ContainerRowTest, UptimeTexts) {
    const std::vector<std::pair<std::int64_t, QString>> cases{
        {0, "0s"},       {42, "42s"},      {59, "59s"},        {60, "1m 0s"},    {303, "5m 3s"},    {3599, "59m 59s"},
        {3600, "1h 0m"}, {8100, "2h 15m"}, {86399, "23h 59m"}, {86400, "1d 0h"}, {273600, "3d 4h"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(ContainerRow::uptimeText(seconds), text) << seconds;
}

// "Up N unit" is turned into seconds and shown with uptimeText. Weeks count as 7 days and months
// as 30, so "3 months" becomes 90d, and a trailing health note is dropped. Phrases without a
// number, and states other than running, are shown as given.
TEST(ContainerRowTest, SecondLineFromDockersStatus) {
    struct Case {
        std::string state;
        std::string status;
        QString shown;
    };
    const std::vector<Case> cases{
        {"running", "Up 2 hours (healthy)", "Up 2h 0m"},
        {"running", "Up 3 days", "Up 3d 0h"},
        {"running", "Up 2 weeks", "Up 14d 0h"},
        {"running", "Up 3 months", "Up 90d 0h"},
        {"running", "Up 5 minutes", "Up 5m 0s"},
        {"running", "Up About a minute", "Up About a minute"},
        {"running", "Up Less than a second", "Up Less than a second"},
        {"exited", "Exited (0) 3 minutes ago", "Exited (0) 3 minutes ago"},
    };
    for (const Case& c : cases) {
        ContainerInfo info = test::container("wordpress", c.state, c.status);
        // The moment passed is the fetch time itself, so no time is added to the parsed uptime.
        EXPECT_EQ(ContainerRow::detailText(info, info.fetchedAt), c.shown) << c.status;
    }
    ContainerInfo ticking = test::container("php", "running", "Up 59 seconds");
    // 59 seconds from the status plus 1 second since the fetch gives 60, shown as "1m 0s": the
    // text keeps counting after the read.
    EXPECT_EQ(ContainerRow::detailText(ticking, ticking.fetchedAt + std::chrono::seconds(1)), "Up 1m 0s");
}

TEST(ContainerRowTest, HealthBadgeAndServiceName) {
    // The health match ignores case, as the capitalised "Healthy" shows.
    EXPECT_EQ(ContainerRow::healthColor("healthy"), Theme::runningGreen);
    EXPECT_EQ(ContainerRow::healthColor("Healthy"), Theme::runningGreen);
    EXPECT_EQ(ContainerRow::healthColor("unhealthy"), Theme::errorRed);
    EXPECT_EQ(ContainerRow::healthColor("starting"), Theme::busyOrange);

    ContainerRow withBadge(test::container("wordpress", "running", "Up 1 hour", "Healthy"));
    // The service name is shown with its first letter in upper case.
    EXPECT_EQ(withBadge.findChild<QLabel*>("service")->text(), "Wordpress");
    ASSERT_NE(withBadge.findChild<QLabel*>("health"), nullptr);
    EXPECT_EQ(withBadge.findChild<QLabel*>("health")->text(), "Healthy");
    // An absent health and an empty one both leave the row without a badge label.
    for (const std::optional<std::string>& health : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ContainerRow plain(test::container("mysql", "running", "Up 1 hour", health));
        EXPECT_EQ(plain.findChild<QLabel*>("health"), nullptr);
    }
    // Markup in the service name or status is shown literally, since both labels are set to plain
    // text.
    ContainerRow markup(test::container("<b>x</b>", "running", "<i>Up</i>"));
    EXPECT_EQ(markup.findChild<QLabel*>("service")->textFormat(), Qt::PlainText);
    EXPECT_EQ(markup.findChild<QLabel*>("detail")->textFormat(), Qt::PlainText);
}

TEST(ContainerHealthViewTest, EmptyLoadingAndFailedStates) {
    ContainerHealthView view;
    view.setContents({}, true, std::nullopt);
    EXPECT_TRUE(view.isSpinnerShown());
    EXPECT_EQ(view.emptyText(), "No containers running");  // shown while the spinner turns too

    // A failure replaces the empty-list message with the error and stops the spinner.
    view.setContents({}, false, QString("Cannot connect to the Docker daemon"));
    EXPECT_FALSE(view.isSpinnerShown());
    EXPECT_TRUE(view.emptyText().contains("Cannot connect to the Docker daemon"));
    EXPECT_FALSE(view.emptyText().contains("No containers running"));

    // Any row, whatever its state, clears the empty text; an exited container still gets a row.
    view.setContents({test::container("mysql", "running", "Up 1 minute"), test::container("php", "exited", "x")}, false,
                     std::nullopt);
    EXPECT_EQ(view.rows().size(), 2u);
    EXPECT_TRUE(view.emptyText().isEmpty());
}

TEST(SiteInfoGridTest, FactsAsTheGridShowsThem) {
    // The arguments are the name, PHP version, web server, then the HTTP, HTTPS and MySQL ports,
    // as the header's URL on 8999 and the MySQL row's 33999 show. The name holds markup
    // characters.
    Site site = Site::make("A & B <i>", PHPVersion::php74, WebServer::nginx, 8999, 4999, 33999);
    SiteInfoGrid grid;
    grid.setSite(site);
    EXPECT_EQ(grid.valueLabel("Web Server")->text(), "Nginx");
    EXPECT_EQ(grid.valueLabel("PHP Version")->text(), "7.4");
    EXPECT_EQ(grid.valueLabel("MySQL Port")->text(), ":33999");  // no grouping separator
    // Five-digit ports get no thousands separator in any form.
    EXPECT_EQ(SiteInfoGrid::portText(10080), ":10080");
    EXPECT_FALSE(grid.valueLabel("Created")->text().isEmpty());
    // The folder is cut to one line, with its whole path on hover.
    auto* path = grid.findChild<ElidedLabel*>("sitePath");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->fullText().toStdString(), site.path().string());
    EXPECT_EQ(test::shownToolTip(path->toolTip()).toStdString(), site.path().string());

    // The header shows the name as plain text, the URL from the HTTP port, and a capsule whose
    // text and style sheet colour follow the status.
    SiteHeaderView header;
    header.setSite(site);
    header.setStatus(SiteStatus::stopped);
    EXPECT_EQ(header.nameLabel()->fullText(), "A & B <i>");
    EXPECT_EQ(header.nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(header.urlLabel()->fullText(), "http://localhost:8999");
    EXPECT_EQ(header.capsuleLabel()->text(), "Stopped");
    EXPECT_TRUE(header.capsuleLabel()->styleSheet().contains(Theme::stoppedGray.name()));
    header.setStatus(SiteStatus::stopping);
    EXPECT_EQ(header.capsuleLabel()->text(), "Stopping");
    EXPECT_TRUE(header.capsuleLabel()->styleSheet().contains(Theme::busyOrange.name()));
}

TEST(SiteInfoGridTest, CertificateRow) {
    // Noon UTC, so the local calendar date is still January 2 in any zone from UTC−11 to UTC+11.
    const TimePoint date = std::chrono::sys_days{std::chrono::year{2035} / 1 / 2} + std::chrono::hours(12);
    struct Case {
        std::optional<SSLCertStatus> status;
        QString symbol;
        QString textStart;
    };
    const std::vector<Case> cases{
        {std::nullopt, "", QString::fromUtf8("Checking…")},
        {SSLCertStatus::installed(date), "lock.shield.fill", QString::fromUtf8("Installed · expires Jan 2, 2035")},
        {SSLCertStatus::expired(date), "exclamationmark.shield.fill", "Expired Jan 2, 2035"},
        {SSLCertStatus::notInstalled(), "shield.slash", QString::fromUtf8("Not installed — HTTP only")},
        {SSLCertStatus::invalid(), "exclamationmark.shield.fill",
         QString::fromUtf8("Unreadable — regenerate the site's ssl/ folder")},
    };
    // The default locale is saved and set to US English so the dates read "Jan 2, 2035"; it is put
    // back at the end for later tests. A failed EXPECT does not return early, so the reset still
    // runs.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case& c : cases) {
        // With no status yet, the text says the check is still running and no symbol is shown.
        EXPECT_EQ(SiteInfoGrid::certStatusSymbol(c.status), c.symbol);
        EXPECT_EQ(SiteInfoGrid::certStatusText(c.status), c.textStart);
    }
    QLocale::setDefault(before);
}

// Dates follow the user's locale: its long form without the weekday, and for the
// certificate the same with the month abbreviated.
TEST(SiteInfoGridTest, DatesInTheLocalesOwnOrder) {
    const TimePoint date = std::chrono::sys_days{std::chrono::year{2035} / 1 / 2} + std::chrono::hours(12);
    struct Case {
        QLocale locale;
        QString created;
        QString expires;
    };
    const std::vector<Case> cases{
        {QLocale(QLocale::English, QLocale::UnitedStates), "January 2, 2035", "Jan 2, 2035"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "2 January 2035", "2 Jan 2035"},
        {QLocale(QLocale::German, QLocale::Germany), "2. Januar 2035", "2. Jan. 2035"},
    };
    const QLocale before;
    for (const Case& c : cases) {
        // Names the locale in any failure from this case.
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        EXPECT_EQ(SiteInfoGrid::createdText(date), c.created);
        // The expired text is "Expired " followed by the abbreviated form of the date.
        EXPECT_EQ(SiteInfoGrid::certStatusText(SSLCertStatus::expired(date)), "Expired " + c.expires);
    }
    QLocale::setDefault(before);
}

}  // namespace
}  // namespace qvrn
