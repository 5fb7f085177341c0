/*
 * Tests the site log panel: a controller that turns raw output into capped lines and streams them
 * from docker compose, and a view that shows those lines. Controller tests feed pieces or lines
 * straight in over a held docker. View tests build a SiteLogsView over a controller, then read its
 * scroll bar, its text document and grabbed pixels. Stream tests run a fake docker from a
 * TestEnvironment that prints set output or fails, and count this process's children to see the
 * log process start and stop.
 */
#include "SiteTestSupport.h"
#include "panels/site/SiteLogsController.h"
#include "panels/site/SiteLogsView.h"
#include "support/ProcessTable.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qvrn {
namespace {

using test::waitUntil;

QStringList numbered(int from, int count) {
    QStringList lines;
    for (int i = from; i < from + count; ++i) lines.append(QString("line %1").arg(i));
    return lines;
}

// Children of this process whose command line holds `word` (the log process, say).
int childrenWith(const std::string& word) {
    // Zombies are left out, so a log process that was killed but not yet reaped no longer counts
    // as running.
    const std::vector<test::ProcessEntry> processes = test::listProcesses();
    return static_cast<int>(std::count_if(processes.begin(), processes.end(), [&](const test::ProcessEntry& process) {
        return process.parent == ::getpid() && !process.isZombie() &&
               process.commandLine.find(word) != std::string::npos;
    }));
}

// WCAG contrast ratio of the icon's drawn pixels against `background`: 3 or more reads as a
// live control; a pale outline on the card is barely above 1.
double iconContrast(const QToolButton& button, const QColor& background) {
    // The icon is rendered at its shown size in the mode that matches the button's state, so a
    // disabled button is judged by its dimmed pixmap. ARGB32 is the non-premultiplied format, so
    // the channel values come back unscaled by alpha.
    const QImage image = button.icon()
                             .pixmap(button.iconSize(), button.isEnabled() ? QIcon::Normal : QIcon::Disabled)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    // Takes an alpha-weighted average colour: clear pixels add nothing and a half-clear pixel
    // counts half, so the result is the colour the icon actually draws.
    double red = 0, green = 0, blue = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            red += pixel.redF() * pixel.alphaF();
            green += pixel.greenF() * pixel.alphaF();
            blue += pixel.blueF() * pixel.alphaF();
            weight += pixel.alphaF();
        }
    }
    // A fully clear icon gets 1, the ratio of no contrast, which fails every threshold above 1.
    if (weight == 0) return 1;
    const auto luminance = [](double r, double g, double b) {
        // Turns an sRGB channel into linear light with the WCAG formula before the channels are
        // weighted into relative luminance.
        const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const double drawn = luminance(red / weight, green / weight, blue / weight);
    const double behind = luminance(background.redF(), background.greenF(), background.blueF());
    // The lighter value goes over the darker one, so the order does not matter. Black on white
    // gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(drawn, behind) + 0.05) / (std::min(drawn, behind) + 0.05);
}

// Each case is a series of reads. A line split across two reads must be held until its break
// arrives. A "\r\n" split between reads must not leave an empty line. Blank lines are dropped,
// leading spaces are kept, and U+2028 and U+0085 also end a line.
TEST(SiteLogsControllerTest, PiecesBecomeLines) {
    struct Case {
        std::vector<QString> pieces;
        QStringList lines;
    };
    const std::vector<Case> cases{
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\nb\n"}, {"a", "b"}},
        {{"\n\r\n\n"}, {}},
        {{"  indented\n"}, {"  indented"}},
        {{"wordpress-1 | GET /ca", "fe 200\n"}, {"wordpress-1 | GET /cafe 200"}},  // one line in two reads
        {{"a\r", "\nb\n"}, {"a", "b"}},
        {{"x\u2028y\u0085z\n"}, {"x", "y", "z"}},
    };
    auto docker = std::make_shared<test::HeldDocker>();
    for (const Case& c : cases) {
        // Each case gets a fresh controller, so partial text left from one case cannot join the
        // next.
        SiteLogsController logs(docker, Site::make("Blog", PHPVersion::php83, WebServer::apache, 1, 2, 3));
        for (const QString& piece : c.pieces) logs.receivePiece(piece);
        EXPECT_EQ(logs.logs(), c.lines) << c.pieces.front().toStdString();
    }
}

TEST(SiteLogsControllerTest, KeepsTheNewestLinesUpToTheLimit) {
    auto docker = std::make_shared<test::HeldDocker>();
    SiteLogsController logs(docker, Site::make("Blog", PHPVersion::php83, WebServer::apache, 1, 2, 3));
    logs.appendLines(numbered(0, 4999));
    logs.appendLines(numbered(4999, 3));
    ASSERT_EQ(logs.logs().size(), 5000);
    EXPECT_EQ(logs.logs().front(), "line 2");
    EXPECT_EQ(logs.logs().back(), "line 5001");

    logs.clearLogs();
    logs.appendLines(numbered(0, 7000));
    ASSERT_EQ(logs.logs().size(), 5000);
    EXPECT_EQ(logs.logs().front(), "line 2000");

    logs.appendError("Docker is not installed.");
    EXPECT_EQ(logs.logs().size(), 5001);  // the error line is not held to the limit
    EXPECT_EQ(logs.logs().back(), "[Error: Docker is not installed.]");
}

// The bar is moved to the top before each batch, yet the view still ends at the bottom, so
// following does not depend on where the user scrolled. At the cap each batch of 10 drops the 10
// oldest blocks. After three rounds 30 are gone, and the last line is 5000 + 2 × 10 + 9 = 5029.
TEST(SiteLogsViewTest, FollowingKeepsScrollingOnceTheLimitIsReached) {
    auto docker = std::make_shared<test::HeldDocker>();
    SiteLogsController logs(docker, Site::make("Blog", PHPVersion::php83, WebServer::apache, 1, 2, 3));
    SiteLogsView view(&logs);
    view.resize(600, 400);
    logs.appendLines(numbered(0, SiteLogsController::lineLimit));
    QScrollBar* bar = view.logArea()->verticalScrollBar();
    for (int round = 0; round < 3; ++round) {
        bar->setValue(0);
        logs.appendLines(numbered(5000 + round * 10, 10));
        EXPECT_EQ(view.logArea()->blockCount(), SiteLogsController::lineLimit);
        EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); })) << "round " << round;
    }
    EXPECT_EQ(view.logArea()->document()->lastBlock().text(), "line 5029");
    EXPECT_EQ(view.logArea()->document()->firstBlock().text(), "line 30");

    // Unchecking the switch clears the controller's autoScroll, and the next append then leaves
    // the bar where the user put it.
    view.autoScrollSwitch()->setChecked(false);
    EXPECT_FALSE(logs.autoScroll());
    bar->setValue(10);
    logs.appendLines({"more"});
    EXPECT_EQ(bar->value(), 10);

    // After a clear, the first new line must stand alone, with no empty block before it.
    logs.clearLogs();
    EXPECT_TRUE(view.logArea()->toPlainText().isEmpty());
    logs.appendLines({"first after clear"});
    EXPECT_EQ(view.logArea()->toPlainText(), "first after clear");
}

TEST(SiteLogsViewTest, NewLinesEaseIntoViewOverATenthOfASecond) {
    auto docker = std::make_shared<test::HeldDocker>();
    SiteLogsController logs(docker, Site::make("Blog", PHPVersion::php83, WebServer::apache, 1, 2, 3));
    SiteLogsView view(&logs);
    view.resize(600, 400);
    logs.appendLines(numbered(0, 100));
    QScrollBar* bar = view.logArea()->verticalScrollBar();
    // The view first waits at the bottom, so the starting position of the next scroll is known.
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
    const int before = bar->value();
    logs.appendLines(numbered(100, 20));
    // Not a jump: the view starts where it was and eases down to the last line.
    EXPECT_EQ(bar->value(), before);
    // The eased scroll is found by its object name; it must be running straight after the append,
    // last 100 ms and use an OutCubic curve.
    auto* scroll = view.findChild<QPropertyAnimation*>("logScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->state(), QAbstractAnimation::Running);
    EXPECT_EQ(scroll->duration(), 100);
    EXPECT_EQ(scroll->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum() && bar->maximum() > before; }));
}

// What stands below the logs stays where it is while a stream begins: the log area does not
// grow with its first lines.
TEST(SiteLogsViewTest, TheLogAreaKeepsItsHeightAsLinesArrive) {
    auto docker = std::make_shared<test::HeldDocker>();
    SiteLogsController logs(docker, Site::make("Blog", PHPVersion::php83, WebServer::apache, 1, 2, 3));
    // The view sits in a vertical layout with a button below it and a stretch at the end. The
    // area's height and the button's place are taken after the first layout pass, then checked
    // again as 1, 3, 12 and 100 lines arrive.
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    auto* view = new SiteLogsView(&logs, &pane);
    auto* below = new QPushButton("Run", &pane);
    layout->addWidget(view);
    layout->addWidget(below);
    layout->addStretch(1);
    pane.resize(600, 900);
    pane.show();
    QCoreApplication::processEvents();
    const int areaHeight = view->logArea()->height();
    const QPoint buttonAt = below->mapTo(&pane, QPoint(0, 0));
    EXPECT_GE(areaHeight, 300);
    for (const int count : {1, 3, 12, 100}) {
        SCOPED_TRACE(count);
        logs.appendLines(numbered(0, count));
        QCoreApplication::processEvents();
        EXPECT_EQ(view->logArea()->height(), areaHeight);
        EXPECT_EQ(below->mapTo(&pane, QPoint(0, 0)), buttonAt);
    }
}

// The log area is a box of its own on the card: the text background inside a rounded
// rectangle of radius 6, outlined by the separator line; the card shows at its corners.
TEST(SiteLogsViewTest, TheLogAreaIsClippedToARoundedOutline) {
    // Reads a grab of the shown view. The card colour is the window colour passed through
    // darker(106). The box corners must show that card colour, the midpoints of three edges the
    // Mid separator colour, and a point 4 px inside the bottom-left corner the Base text colour.
    // near() accepts a summed channel difference under 40.
    auto docker = std::make_shared<test::HeldDocker>();
    SiteLogsController logs(docker, Site::make("Blog", PHPVersion::php83, WebServer::apache, 1, 2, 3));
    SiteLogsView view(&logs);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    logs.appendLines(numbered(0, 3));
    const QImage image = view.grab().toImage();
    const QPlainTextEdit* area = view.logArea();
    const QRect box(area->mapTo(&view, QPoint(0, 0)), area->size());
    const QColor card = view.palette().window().color().darker(106);
    const QColor separator = area->palette().color(QPalette::Mid);
    const QColor text = area->palette().color(QPalette::Base);
    const auto near = [&](QPoint at, const QColor& expected) {
        const QColor pixel = image.pixelColor(at);
        return std::abs(pixel.red() - expected.red()) + std::abs(pixel.green() - expected.green()) +
                   std::abs(pixel.blue() - expected.blue()) <
               40;
    };
    for (const QPoint corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
        EXPECT_TRUE(near(corner, card)) << corner.x() << "," << corner.y();
    }
    for (const QPoint edge : {QPoint(box.left(), box.center().y()), QPoint(box.center().x(), box.top()),
                              QPoint(box.center().x(), box.bottom())}) {
        EXPECT_TRUE(near(edge, separator)) << edge.x() << "," << edge.y();
    }
    EXPECT_TRUE(near(QPoint(box.left() + 4, box.bottom() - 4), text));
    // The scroll bar keeps inside the rounded corners.
    const QScrollBar* bar = area->verticalScrollBar();
    // The scroll bar must sit at least 2 px in from the box's right and top edges, clear of the
    // rounded corners.
    const QRect barBox(bar->mapTo(&view, QPoint(0, 0)), bar->size());
    EXPECT_LE(barBox.right(), box.right() - 2);
    EXPECT_GE(barBox.top(), box.top() + 2);
}

class SiteLogsStreamTest : public ::testing::Test {
protected:
    // Points Paths at the environment and creates the site's folder before any test runs. The
    // ports are distinct so the site is complete; the log command uses only its project name.
    SiteLogsStreamTest() {
        Paths::setCurrent(env.paths());
        site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
        std::filesystem::create_directories(site.path());
    }

    test::TestEnvironment env;
    std::shared_ptr<DockerCLI> docker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    Site site;
};

// Showing the view starts the stream. Pausing must kill the log child but keep the lines. Resuming
// runs the fake docker again, whose same output is appended after the kept lines, so index 2 holds
// its first line again. The controller is parented to the view, so deleting the view ends it and
// its process.
TEST_F(SiteLogsStreamTest, StreamStopsAndResumes) {
    env.setLogOutput(site.composeProjectName(), "mysql-1  | ready\nwordpress-1  | GET / 200\n");
    SiteLogsView* view = nullptr;
    {
        auto* logs = new SiteLogsController(docker, site);
        view = new SiteLogsView(logs);
        logs->setParent(view);
        view->show();  // being shown starts the stream
        ASSERT_TRUE(logs->isStreaming());
        ASSERT_TRUE(waitUntil([&] { return logs->logs().size() == 2; }));
        EXPECT_EQ(logs->logs().back(), "wordpress-1  | GET / 200");
        EXPECT_EQ(view->streamButton()->toolTip(), "Pause");
        ASSERT_TRUE(waitUntil([&] { return childrenWith("logs") == 1; }));

        view->streamButton()->click();  // Pause
        EXPECT_FALSE(logs->isStreaming());
        EXPECT_EQ(view->streamButton()->toolTip(), "Resume");
        ASSERT_TRUE(waitUntil([&] { return childrenWith("logs") == 0; }));
        EXPECT_EQ(logs->logs().size(), 2);

        view->streamButton()->click();  // Resume: the tail comes again after the kept lines
        ASSERT_TRUE(waitUntil([&] { return logs->logs().size() == 4; }));
        EXPECT_TRUE(logs->isStreaming());
        EXPECT_EQ(logs->logs()[2], "mysql-1  | ready");
    }
    delete view;  // the site deselected: its log process ends
    ASSERT_TRUE(waitUntil([&] { return childrenWith("logs") == 0; }));
    const auto calls = env.dockerCalls();
    ASSERT_FALSE(calls.empty());
    // The last docker call shows the command the stream runs: follow the project "qvrn-blog"
    // starting from its last 100 lines.
    EXPECT_EQ(calls.back().argv,
              (std::vector<std::string>{"compose", "-p", "qvrn-blog", "logs", "-f", "--tail", "100"}));
}

// Cycles Pause → Resume → Pause, checking in each state that the button is enabled and its icon
// reaches a contrast of at least 3 on the card. Streaming is stopped at the end, so no log process
// outlives the test.
TEST_F(SiteLogsStreamTest, PauseAndResumeAreLiveControlsThatReadOnTheCard) {
    env.setLogOutput(site.composeProjectName(), "wordpress-1  | GET / 200\n");
    SiteLogsController logs(docker, site);
    SiteLogsView view(&logs);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return logs.logs().size() == 1; }));
    const QColor card = view.palette().window().color().darker(106);
    for (const char* shown : {"Pause", "Resume", "Pause"}) {
        ASSERT_EQ(view.streamButton()->toolTip(), shown);
        EXPECT_TRUE(view.streamButton()->isEnabled()) << shown;
        EXPECT_GE(iconContrast(*view.streamButton(), card), 3.0) << shown;
        view.streamButton()->click();
    }
    logs.stopStreaming();
}

TEST_F(SiteLogsStreamTest, AStreamThatEndsKeepsItsLinesAndOffersResume) {
    // The fake docker's logs call fails after printing output whose last line has no break. The
    // stream must end by itself, and the unfinished text must still be kept as a line.
    env.failDocker("logs", 1, "", 1, "first line\npartial line without end");
    SiteLogsController logs(docker, site);
    logs.startStreaming();
    ASSERT_TRUE(waitUntil([&] { return !logs.isStreaming(); }));
    // Output that ended without a line break is still a line.
    EXPECT_EQ(logs.logs(), (QStringList{"first line", "partial line without end"}));
}

TEST_F(SiteLogsStreamTest, AStreamThatCannotStartSaysWhy) {
    // No login shell to ask and nothing on the search path; or a docker that went away.
    ShellRunner noShell("/bin/false", {});
    auto unlocated = std::make_shared<DockerCLI>(noShell, "");
    auto vanished = std::make_shared<DockerCLI>(ShellRunner::shared(), "/nonexistent/docker", "");
    for (const auto& missing : {unlocated, vanished}) {
        SiteLogsController logs(missing, site);
        SiteLogsView view(&logs);
        logs.startStreaming();
        ASSERT_TRUE(waitUntil([&] { return !logs.isStreaming(); }));
        ASSERT_EQ(logs.logs().size(), 1);
        EXPECT_TRUE(logs.logs().front().startsWith("[Error: Docker is not installed"));
        EXPECT_TRUE(logs.logs().front().endsWith("]"));
        EXPECT_EQ(view.streamButton()->toolTip(), "Resume");
    }
}

}  // namespace
}  // namespace qvrn
