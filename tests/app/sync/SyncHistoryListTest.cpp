#include "AppTestSupport.h"
#include "kit/ElidedLabel.h"
#include "kit/LineLimitedLabel.h"
#include "kit/RelativeTime.h"
#include "panels/sync/SyncHistoryList.h"
#include "platform/AtomicFile.h"
#include "runtime/AppState.h"
#include "support/TestFolder.h"
#include "sync/SyncHistoryStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace qvrn {
namespace {

using test::waitUntil;
using Kind = SyncOperationKind;
using namespace std::chrono_literals;

class SyncHistoryListTest : public ::testing::Test {
protected:
    SyncHistoryListTest() {
        Paths::setCurrent(Paths(folder / "home", folder / "data"));
        site = addSite("Blog", 8080);
        other = addSite("Shop", 8180);
    }
    ~SyncHistoryListTest() override { Paths::setCurrent(Paths::fromEnvironment()); }

    Site addSite(const std::string& name, std::int64_t port) {
        Site s = Site::make(name, PHPVersion::php83, WebServer::apache, port, port + 1, port + 2);
        s.remoteSyncConfig = RemoteSyncConfig{"https://remote.example", "account", RemoteEnvironment::staging};
        std::filesystem::create_directories(s.path());
        store->add(s);
        return s;
    }

    static SyncHistoryEntry entry(const std::string& summary, Kind kind = Kind::databasePush, bool success = true,
                                  std::optional<std::string> backupID = std::nullopt,
                                  std::optional<std::string> error = std::nullopt) {
        return SyncHistoryEntry::make(kind, summary, std::move(backupID), success, std::move(error));
    }

    // Appends the entries so the first one given ends up first (newest).
    void record(const Site& s, const std::vector<SyncHistoryEntry>& entries) {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) SyncHistoryStore::shared().append(*it, s);
    }
    void recordCount(const Site& s, int count) {
        std::vector<SyncHistoryEntry> entries;
        for (int i = 1; i <= count; ++i) entries.push_back(entry("entry " + std::to_string(i)));
        record(s, entries);
    }

    static std::vector<QString> summaries(SyncHistoryList& list) {
        std::vector<QString> out;
        for (auto* label : list.findChildren<QLabel*>("summary")) out.push_back(label->text());
        return out;
    }

    void waitLoaded(SyncHistoryList& list, std::size_t count) {
        ASSERT_TRUE(waitUntil([&] { return list.controller().entries().size() == count; }));
    }

    test::TestFolder folder{"history"};
    std::shared_ptr<test::ScriptedDocker> sharedDocker = std::make_shared<test::ScriptedDocker>();
    test::ScriptedDocker& docker = *sharedDocker;
    std::shared_ptr<SiteStore> store = std::make_shared<SiteStore>(folder / "data");
    std::shared_ptr<test::ScriptedLifecycle> lifecycle = std::make_shared<test::ScriptedLifecycle>(docker);
    AppState appState{store, lifecycle, sharedDocker};
    Site site;
    Site other;
};

TEST_F(SyncHistoryListTest, AnEmptyOrUnreadableHistoryShowsTheEmptyState) {
    for (const bool corrupt : {false, true}) {
        if (corrupt) writeFileAtomically(SyncHistoryStore::historyFile(site), "{not json");
        SyncHistoryList list(appState, site);
        ASSERT_TRUE(waitUntil([&] { return list.controller().loadsStarted() == 1; }));
        QSignalSpy loaded(&list.controller(), &SyncHistoryController::entriesLoaded);
        ASSERT_TRUE(loaded.wait(2000));
        auto* empty = list.findChild<QLabel*>("emptyHistory");
        EXPECT_FALSE(empty->isHidden());
        EXPECT_EQ(empty->text(),
                  "No sync operations recorded yet. Pushes and pulls will appear here with their remote backup IDs.");
        EXPECT_TRUE(list.findChild<QWidget*>("historyRows")->isHidden());
        EXPECT_TRUE(list.findChild<QPushButton*>("showAllButton")->isHidden());
    }
}

TEST_F(SyncHistoryListTest, EightShowWithoutAButtonAndNineBringShowAll) {
    recordCount(site, 8);
    SyncHistoryList list(appState, site);
    waitLoaded(list, 8);
    EXPECT_EQ(summaries(list).size(), 8u);
    auto* toggle = list.findChild<QPushButton*>("showAllButton");
    EXPECT_TRUE(toggle->isHidden());

    SyncHistoryStore::shared().append(entry("entry 0"), site);
    waitLoaded(list, 9);
    // The newest 8 in stored order, and no divider after the last shown row.
    const auto shown = summaries(list);
    ASSERT_EQ(shown.size(), 8u);
    EXPECT_EQ(shown.front(), "entry 0");
    EXPECT_EQ(shown.back(), "entry 7");
    EXPECT_EQ(
        list.findChild<QWidget*>("historyRows")->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).size(),
        7);
    EXPECT_FALSE(toggle->isHidden());
    EXPECT_EQ(toggle->text(), "Show All (9)");

    toggle->click();
    EXPECT_EQ(summaries(list).size(), 9u);
    EXPECT_EQ(toggle->text(), "Show Recent");
    toggle->click();
    EXPECT_EQ(summaries(list).size(), 8u);
}

TEST_F(SyncHistoryListTest, OnlyThisSitesNotificationReloadsAndOnlyOnce) {
    SyncHistoryList list(appState, site);
    QSignalSpy loaded(&list.controller(), &SyncHistoryController::entriesLoaded);
    ASSERT_TRUE(loaded.wait(2000));
    const int before = list.controller().loadsStarted();

    SyncHistoryStore::shared().append(entry("elsewhere"), other);
    NotificationBridge::post(NotificationBridge::syncHistoryDidChange, "");
    NotificationBridge::post(NotificationBridge::syncHistoryDidChange, "not-a-site");
    SyncHistoryStore::shared().append(entry("here"), site);
    // Notifications arrive in order: once a last one is heard, every earlier one was handled.
    QSignalSpy heard(&appState.notifications(), &NotificationBridge::syncHistoryChanged);
    NotificationBridge::post(NotificationBridge::syncHistoryDidChange, "sentinel");
    ASSERT_TRUE(waitUntil([&] { return !heard.isEmpty() && heard.last().at(0).toString() == "sentinel"; }));
    EXPECT_EQ(list.controller().loadsStarted(), before + 1);
    ASSERT_TRUE(waitUntil([&] { return list.controller().entries().size() == 1; }));
    EXPECT_EQ(summaries(list), std::vector<QString>{"here"});
}

TEST_F(SyncHistoryListTest, RowsShowOutcomeDirectionKindAndErrorsAsPlainText) {
    record(site, {
                     entry("failed push", Kind::filesPush, false, std::nullopt, "Server error (500): <b>x</b>"),
                     entry("content pushed", Kind::contentPush),
                     entry("db pulled", Kind::databasePull),
                     entry("odd one", Kind::filesPull, true, std::nullopt, "partial"),
                 });
    SyncHistoryList list(appState, site);
    waitLoaded(list, 4);
    const auto rows = list.findChildren<QWidget*>("historyRow");
    ASSERT_EQ(rows.size(), 4);
    struct Expected {
        const char* symbol;
        QColor colour;
        const char* badge;
        std::optional<QString> error;
    };
    const std::vector<Expected> expected = {
        {"xmark.circle.fill", QColor(0xff, 0x3b, 0x30), "Files push", "Server error (500): <b>x</b>"},
        {"arrow.up.circle.fill", QColor(0xff, 0x95, 0x00), "Content push", std::nullopt},
        {"arrow.down.circle.fill", QColor(0x0a, 0x84, 0xff), "Database pull", std::nullopt},
        {"arrow.down.circle.fill", QColor(0x0a, 0x84, 0xff), "Files pull", "partial"},
    };
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        auto* icon = rows[i]->findChild<QLabel*>("statusIcon");
        EXPECT_EQ(icon->property("symbol").toString(), expected[i].symbol);
        EXPECT_EQ(icon->property("colour").toString(), expected[i].colour.name());
        EXPECT_EQ(rows[i]->findChild<QLabel*>("kindBadge")->text(), expected[i].badge);
        auto* error = rows[i]->findChild<ElidedLabel*>("errorMessage");
        EXPECT_EQ(error != nullptr, expected[i].error.has_value());
        if (error) {
            EXPECT_EQ(error->fullText(), *expected[i].error);
            EXPECT_EQ(error->textFormat(), Qt::PlainText);
            EXPECT_EQ(test::shownToolTip(error->toolTip()), *expected[i].error);
        }
        EXPECT_EQ(rows[i]->findChild<QLabel*>("summary")->textFormat(), Qt::PlainText);
        EXPECT_EQ(rows[i]->findChild<QLabel*>("relativeTime")->text(), "just now");
        EXPECT_EQ(rows[i]->findChild<QPushButton*>("backupButton"), nullptr);
    }
}

// A summary that wraps shows two whole lines, the second cut with an ellipsis, and the kind
// badge stands below them, whatever the width.
TEST_F(SyncHistoryListTest, ALongSummaryShowsTwoWholeLinesAboveItsBadge) {
    const std::string longSummary = "Pushed wp-content (themes, plugins and uploads) to https://" +
                                    std::string(12, 'x') + ".example.com/a/very/long/path/for/the/remote/site " +
                                    "and then some more words so that it wraps more than twice";
    record(site, {entry(longSummary, Kind::filesPush, true, std::string("backup-20260101-abcdef")),
                  entry("Pulled the database", Kind::databasePull)});
    SyncHistoryList list(appState, site);
    waitLoaded(list, 2);
    list.show();
    for (const int width : {360, 520, 900}) {
        SCOPED_TRACE(width);
        list.resize(width, 200);  // the window takes the height its rows ask for
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const auto rows = list.findChildren<QWidget*>("historyRow");
        ASSERT_EQ(rows.size(), 2);
        for (QWidget* row : rows) {
            auto* summary = row->findChild<LineLimitedLabel*>("summary");
            auto* badge = row->findChild<QLabel*>("kindBadge");
            const QStringList lines = summary->shownLines();
            ASSERT_LE(lines.size(), 2);
            const QFontMetrics metrics(summary->font());
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), summary->contentsRect().width());
            // Every line shown lies inside the label, and the badge below the label.
            EXPECT_GE(summary->height(), static_cast<int>(lines.size()) * metrics.lineSpacing());
            const QRect summaryBox(summary->mapTo(row, QPoint(0, 0)), summary->size());
            const QRect badgeBox(badge->mapTo(row, QPoint(0, 0)), badge->size());
            EXPECT_FALSE(summaryBox.intersects(badgeBox));
            EXPECT_LE(badgeBox.bottom(), row->rect().bottom());
        }
        const auto* first = rows[0]->findChild<LineLimitedLabel*>("summary");
        if (width < 900) {
            EXPECT_EQ(first->shownLines().size(), 2);
            EXPECT_TRUE(first->shownLines().back().endsWith(QChar(0x2026)));
        }
        EXPECT_EQ(first->fullText().toStdString(), longSummary);
        EXPECT_EQ(rows[1]->findChild<LineLimitedLabel*>("summary")->shownLines(), QStringList{"Pulled the database"});
    }
}

TEST_F(SyncHistoryListTest, TheBackupButtonPutsExactlyTheIdentifierOnTheClipboard) {
    record(site, {entry("Pushed database to https://remote.example", Kind::databasePush, true, "db-backup-42")});
    SyncHistoryList list(appState, site);
    waitLoaded(list, 1);
    QGuiApplication::clipboard()->setText("something else");
    auto* button = list.findChild<QPushButton*>("backupButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "db-backup-42");
    EXPECT_EQ(button->toolTip(),
              QString::fromUtf8("Remote backup created before this operation — click to copy its ID"));
    button->click();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(data->text(), "db-backup-42");
    EXPECT_FALSE(data->hasHtml());
}

TEST_F(SyncHistoryListTest, AnotherSitesListReplacesTheOldOneOnlyWhenRead) {
    record(site, {entry("mine")});
    record(other, {entry("theirs 1"), entry("theirs 2")});
    SyncHistoryList list(appState, site);
    waitLoaded(list, 1);
    list.setSite(other);
    EXPECT_EQ(summaries(list), std::vector<QString>{"mine"});
    waitLoaded(list, 2);
    EXPECT_EQ(summaries(list), (std::vector<QString>{"theirs 1", "theirs 2"}));

    // A newer value of the same site reads nothing.
    const int loads = list.controller().loadsStarted();
    list.setSite(other);
    EXPECT_EQ(list.controller().loadsStarted(), loads);
}

TEST(RelativeTimeText, StatesTheElapsedTime) {
    const TimePoint now = std::chrono::system_clock::now();
    const std::vector<std::pair<std::chrono::seconds, QString>> cases = {
        {-30s, "just now"},        {0s, "just now"},          {59s, "just now"},          {60s, "1 minute ago"},
        {59min, "59 minutes ago"}, {1h, "1 hour ago"},        {23h, "23 hours ago"},      {24h, "1 day ago"},
        {6 * 24h, "6 days ago"},   {14 * 24h, "2 weeks ago"}, {60 * 24h, "2 months ago"}, {800 * 24h, "2 years ago"},
    };
    for (const auto& [age, text] : cases) EXPECT_EQ(RelativeTime::text(now - age, now), text) << age.count();
}

}  // namespace
}  // namespace qvrn
