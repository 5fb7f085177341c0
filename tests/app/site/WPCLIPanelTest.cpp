/*
 * Tests the WP-CLI panel's controller and view. A command goes either to a real DockerCLI, which
 * calls a fake docker executable that records its calls, or to HeldDocker, which answers runs from
 * a queue and can hold them at a gate. Other tests check that interactive or multi-line commands
 * are refused, that history is newest first, capped at 15 and saved in QSettings, and that a
 * command outlives its panel. The rest check how output is capped to a tail that starts at a line
 * or character, and how the view locks, colours and splits what it shows.
 */
#include "SiteTestSupport.h"
#include "kit/Spinner.h"
#include "kit/Theme.h"
#include "panels/site/WPCLIPanelController.h"
#include "panels/site/WPCLIPanelView.h"
#include "runtime/AppState.h"
#include "runtime/WPCLIHistoryStore.h"
#include "support/TestEnvironment.h"
#include "support/TestFolder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

#include <unistd.h>

namespace qvrn {
namespace {

using test::waitUntil;

// The fixture is generic over the Docker layer, so the same site and state setup serves both the
// held and the fake-executable tests.
template <class Docker>
class PanelFixture : public ::testing::Test {
protected:
    // The store's initializer reads folder.path(), which works because folder is declared before
    // store.
    PanelFixture() : store(std::make_shared<SiteStore>(folder.path())) {}

    // Must run before addSite, which uses state.
    void makeState(const std::shared_ptr<Docker>& docker) {
        lifecycle = std::make_shared<test::ScriptedLifecycle>(*docker);
        state = std::make_unique<AppState>(store, lifecycle, docker);
    }
    // Every site gets PHP 8.3 and the same ports, and is marked running so its panel will run
    // commands.
    Site addSite(const std::string& name, WebServer server) {
        Site site = Site::make(name, PHPVersion::php83, server, 8080, 4430, 33060);
        store->add(site);
        state->setSiteStatus(site.id, SiteStatus::running);
        return site;
    }
    // Waits until the run has finished; a failed wait returns from this helper only.
    void run(WPCLIPanelController& panel, const QString& command) {
        panel.setCommand(command);
        panel.runCommand();
        ASSERT_TRUE(waitUntil([&] { return !panel.isRunning(); }));
    }

    test::TestFolder folder{"wpcli"};
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<test::ScriptedLifecycle> lifecycle;
    std::unique_ptr<AppState> state;
};

class WPCLIHeldTest : public PanelFixture<test::HeldDocker> {
protected:
    WPCLIHeldTest() {
        makeState(sharedDocker);
        site = addSite("Blog", WebServer::apache);
    }
    // Declared before the reference below it, so docker refers to the object sharedDocker owns.
    std::shared_ptr<test::HeldDocker> sharedDocker = std::make_shared<test::HeldDocker>();
    test::HeldDocker& docker = *sharedDocker;
    Site site;
};

// A real DockerCLI pointed at the test environment's docker program, so the exact argument list
// and working folder can be checked.
class WPCLIFakeDockerTest : public PanelFixture<DockerCLI> {
protected:
    WPCLIFakeDockerTest() {
        // Paths are switched to the test environment before any state is built from them.
        Paths::setCurrent(env.paths());
        makeState(sharedDocker);
    }
    test::TestEnvironment env;
    std::shared_ptr<DockerCLI> sharedDocker = std::make_shared<DockerCLI>(ShellRunner::shared(), env.dockerPath(), "");
    DockerCLI& docker = *sharedDocker;
};

TEST_F(WPCLIFakeDockerTest, RunsInTheServiceOfTheSitesWebServerAsTheDesktopUser) {
    struct Case {
        std::string name;
        WebServer server;
        std::string service;
    };
    // The process's own uid:gid, which the exec runs as.
    const std::string user = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
    for (const Case& c :
         {Case{"Apache Blog", WebServer::apache, "wordpress"}, Case{"Nginx Shop", WebServer::nginx, "php"}}) {
        const Site site = addSite(c.name, c.server);
        // The folder must exist, since the call is made with the site's folder as its working
        // directory.
        std::filesystem::create_directories(site.path());
        env.startProject(site.composeProjectName(), {c.service});
        // The response is keyed by the trimmed command, the text that reaches the wp command line.
        env.setWPCLIResponse("post list --title='it''s' | head -1", "ID\n", "", 0);
        WPCLIPanelController panel(*state, site);
        // Leading spaces and the trailing tab are trimmed before the run. The field still keeps
        // them, as checked below.
        run(panel, "  post list --title='it''s' | head -1\t");
        ASSERT_TRUE(panel.output().has_value());
        EXPECT_EQ(panel.output()->stdout, "ID\n") << c.name << ": " << panel.output()->stderr;
        EXPECT_EQ(panel.output()->exitCode, 0);
        EXPECT_EQ(panel.lastCommand(), "post list --title='it''s' | head -1");
        EXPECT_EQ(panel.command(), "  post list --title='it''s' | head -1\t");  // the field keeps what was typed
        EXPECT_EQ(panel.history().front(), panel.lastCommand());

        const auto calls = env.dockerCalls();
        ASSERT_FALSE(calls.empty());
        // Apache sites run in the wordpress service and Nginx sites in php. The trimmed command is
        // appended after wp's fixed options inside one sh -c string, so pipes and quotes reach the
        // shell unchanged.
        const std::vector<std::string> expected{
            "compose",
            "-p",
            site.composeProjectName(),
            "exec",
            "-T",
            "-u",
            user,
            "-e",
            "HOME=/tmp",
            c.service,
            "sh",
            "-c",
            "wp --allow-root --path=/var/www/html post list --title='it''s' | head -1"};
        EXPECT_EQ(calls.back().argv, expected) << c.name;
        EXPECT_EQ(calls.back().cwd, site.path().string());
    }
}

// With the WP-CLI install step failing, the result is exit 127 with the install message in
// standard error, and the command still enters history.
TEST_F(WPCLIFakeDockerTest, AFailedInstallShowsItsMessageAndStatus) {
    const Site site = addSite("Blog", WebServer::apache);
    std::filesystem::create_directories(site.path());
    env.startProject(site.composeProjectName(), {"wordpress"});
    env.failDocker("wp-install", 0, "");
    WPCLIPanelController panel(*state, site);
    run(panel, "plugin list");
    ASSERT_TRUE(panel.output().has_value());
    EXPECT_EQ(panel.output()->exitCode, 127);
    EXPECT_NE(panel.output()->stderr.find("Failed to install WP-CLI in the php container."), std::string::npos);
    EXPECT_EQ(panel.history(), QStringList{"plugin list"});  // a result, whatever its status, is history
}

TEST_F(WPCLIHeldTest, InteractiveCommandsAreRefusedWithTheTerminalHint) {
    struct Case {
        QString typed;
        std::optional<QString> refused;
    };
    // Leading options are skipped, then "shell", "db cli" or "cli cmd-dump" is matched with single
    // spaces and exact case. So "db  cli", "Shell", "shellx" and "shell" followed by a tab pass,
    // and options alone pass too.
    const std::vector<Case> cases{
        {"shell", "shell"},
        {"shell --basic", "shell"},
        {"db cli", "db cli"},
        {"db cli --database=x", "db cli"},
        {"cli cmd-dump", "cli cmd-dump"},
        {"--path=/x shell", "shell"},
        {"--skip-plugins --user=admin db cli", "db cli"},
        {"shellx", std::nullopt},
        {"db", std::nullopt},
        {"db  cli", std::nullopt},
        {"shell\tx", std::nullopt},
        {"Shell", std::nullopt},
        {"--path=/x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WPCLIPanelController::interactiveCommand(c.typed), c.refused) << c.typed.toStdString();
    }

    // A refused command gives exit 1 and a hint naming the site's compose project. It never
    // reaches Docker and is not added to history, though it becomes the last command.
    WPCLIPanelController panel(*state, site);
    panel.setCommand("db cli --database=x");
    panel.runCommand();
    EXPECT_FALSE(panel.isRunning());
    ASSERT_TRUE(panel.output().has_value());
    EXPECT_EQ(panel.output()->exitCode, 1);
    EXPECT_EQ(panel.output()->stderr,
              "`wp db cli` is interactive and can't run in this panel. Use a terminal: docker compose -p qvrn-blog "
              "exec wordpress wp db cli --allow-root");
    EXPECT_EQ(panel.lastCommand(), "db cli --database=x");
    EXPECT_TRUE(panel.history().isEmpty());
    EXPECT_TRUE(docker.commands().empty());

    // A command spanning lines is refused the same way, with exit 1 and no call to Docker.
    panel.setCommand("plugin list\nrm -rf wp-content");  // a pasted second line
    panel.runCommand();
    EXPECT_EQ(panel.output()->exitCode, 1);
    EXPECT_TRUE(docker.commands().empty());
}

TEST_F(WPCLIHeldTest, HistoryIsNewestFirstWithoutCopiesAndCappedAndStored) {
    WPCLIPanelController panel(*state, site);
    // Sixteen runs against a cap of 15: key16 is newest and key1 is dropped, leaving key2 last.
    for (int i = 1; i <= 16; ++i) run(panel, QString("option get key%1").arg(i));
    ASSERT_EQ(panel.history().size(), 15);
    EXPECT_EQ(panel.history().front(), "option get key16");
    EXPECT_EQ(panel.history().back(), "option get key2");  // the oldest went

    // Running an entry again moves it to the front instead of adding a copy.
    run(panel, "option get key5");
    EXPECT_EQ(panel.history().front(), "option get key5");
    EXPECT_EQ(panel.history().count("option get key5"), 1);
    EXPECT_EQ(QSettings().value(WPCLIHistoryStore::key(site.id)).toStringList(), panel.history());
    // The settings key ends with the site id in upper case.
    EXPECT_TRUE(WPCLIHistoryStore::key(site.id).endsWith(QString::fromStdString(site.id).toUpper()));

    panel.clearHistory();
    EXPECT_TRUE(panel.history().isEmpty());
    EXPECT_FALSE(QSettings().contains(WPCLIHistoryStore::key(site.id)));
    run(panel, "user list");
    // One entry survives the settings file's way of storing a one-element list.
    WPCLIPanelController reopened(*state, site);
    EXPECT_EQ(reopened.history(), QStringList{"user list"});

    // The held Docker throws for this run. The message becomes standard error with exit 1, and the
    // command is not added to history.
    docker.prepareRun(false).failure = "the login shell is missing";
    run(panel, "theme list");
    EXPECT_EQ(panel.output()->stderr, "the login shell is missing");
    EXPECT_EQ(panel.output()->exitCode, 1);
    EXPECT_EQ(panel.history(), QStringList{"user list"});  // a call that threw is not history

    // A run that returns a non-zero exit still counts as history.
    docker.prepareRun(false).result = {"", "Error: no such plugin\n", 1};
    run(panel, "plugin get nope");
    EXPECT_EQ(panel.history().front(), "plugin get nope");
}

// The command belongs to the site, not to its panel: another site selected leaves it
// running and among the running work, and a panel made again for the site shows it.
TEST_F(WPCLIHeldTest, ACommandGoesOnWhenItsPanelGoesAndAPanelMadeAgainShowsIt) {
    // The run waits at the gate until the test opens it.
    auto& held = docker.prepareRun(true);
    held.result = {"done\n", "", 0};
    auto panel = std::make_unique<WPCLIPanelController>(*state, site);
    panel->setCommand("search-replace a b");
    panel->runCommand();
    // Waits until the run is actually waiting at the gate, so the panel is destroyed mid-run.
    ASSERT_TRUE(waitUntil([&] { return held.gate.waiting() == 1; }));
    panel.reset();  // another site selected
    // Destroying the panel does not request a stop on the run's stop token, and the run stays
    // among the state's operations.
    EXPECT_FALSE(docker.stopRequested(0));
    EXPECT_FALSE(state->operations().isEmpty());

    const Site other = addSite("Shop", WebServer::nginx);
    WPCLIPanelController elsewhere(*state, other);
    EXPECT_FALSE(elsewhere.isRunning());
    elsewhere.setCommand("user list");
    elsewhere.runCommand();  // the other site's console runs its own command meanwhile
    ASSERT_TRUE(waitUntil([&] { return !elsewhere.isRunning(); }));
    EXPECT_EQ(elsewhere.output()->stdout, "Success: user list\n");

    // A new panel for the same site takes its running state, last command and field text from the
    // state, not from the old panel.
    WPCLIPanelController back(*state, site);
    EXPECT_TRUE(back.isRunning());
    EXPECT_EQ(back.lastCommand(), "search-replace a b");
    EXPECT_EQ(back.command(), "search-replace a b");
    held.gate.open();
    ASSERT_TRUE(waitUntil([&] { return !back.isRunning(); }));
    EXPECT_EQ(back.output()->stdout, "done\n");
    EXPECT_EQ(back.history(), QStringList{"search-replace a b"});
    // The operation leaves the list once the run is over, and no stop is ever requested.
    EXPECT_TRUE(waitUntil([&] { return state->operations().isEmpty(); }));
    EXPECT_FALSE(docker.stopRequested(0));
}

TEST_F(WPCLIHeldTest, AnOpenPanelSeesAnotherPanelsResult) {
    WPCLIPanelController first(*state, site);
    WPCLIPanelController second(*state, site);
    run(first, "cache flush");
    // Two panels for one site share the history kept in the state.
    EXPECT_EQ(second.history(), QStringList{"cache flush"});
}

TEST_F(WPCLIHeldTest, OutputHeldInThePanelIsCapped) {
    // 3 MiB with no line break, so the kept tail has to start at a character boundary rather than
    // a line.
    std::string flood(3 * 1024 * 1024, 'x');
    // The two bytes of a UTF-8 "é" are placed to straddle the cut point.
    flood.replace(flood.size() - 1024 * 1024 - 1, 2, "\xc3\xa9");  // a character across the cut
    docker.prepareRun(false).result = {flood, "warning\n", 0};
    WPCLIPanelController panel(*state, site);
    run(panel, "db export -");
    ASSERT_TRUE(panel.output().has_value());
    EXPECT_TRUE(panel.outputWasCut());
    EXPECT_LE(panel.output()->stdout.size(), WPCLIPanelController::outputLimit);
    EXPECT_EQ(panel.output()->stdout.back(), 'x');
    // The first kept byte is not a UTF-8 continuation byte (10xxxxxx), so the tail does not start
    // mid-character.
    EXPECT_NE(static_cast<unsigned char>(panel.output()->stdout.front()) & 0xC0, 0x80);  // starts at a character
    EXPECT_EQ(panel.output()->stderr, "warning\n");

    run(panel, "option get home");
    // A later short result clears the cut flag.
    EXPECT_FALSE(panel.outputWasCut());
}

TEST_F(WPCLIHeldTest, ThePanelShowsResultsAndLocksWhileRunning) {
    // The view takes the controller, and the controller is then parented to the view so the view
    // deletes it.
    WPCLIPanelView view(new WPCLIPanelController(*state, site));
    view.controller()->setParent(&view);
    WPCLIPanelController& panel = *view.controller();
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.recentButton()->isHidden());
    // An empty field leaves Run disabled.
    EXPECT_FALSE(view.runButton()->isEnabled());  // nothing typed
    EXPECT_TRUE(view.outputBlock()->isHidden());
    const QSize runSize = view.runButton()->size();

    auto& held = docker.prepareRun(true);
    held.result = {"", "", 0};
    // The first quick button fills the field with "plugin list" and starts the run at once.
    view.quickButtons().front()->click();
    EXPECT_EQ(view.commandField()->text(), "plugin list");
    EXPECT_TRUE(panel.isRunning());
    // The spinner stands whole in the middle of a button that kept its size.
    auto* spinner = view.runButton()->findChild<Spinner*>();
    ASSERT_TRUE(spinner);
    // The spinner must be visible and centred within one pixel (Manhattan distance), inside a Run
    // button whose size has not changed.
    ASSERT_TRUE(waitUntil([&] {
        return spinner->isVisible() && view.runButton()->size() == runSize &&
               (spinner->geometry().center() - view.runButton()->rect().center()).manhattanLength() <= 1;
    })) << spinner->geometry().x()
        << "," << spinner->geometry().y() << " in " << view.runButton()->width() << "x" << view.runButton()->height();
    EXPECT_TRUE(view.runButton()->rect().contains(spinner->geometry()));
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    for (QPushButton* button : view.quickButtons()) EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(view.commandField()->isEnabled());
    EXPECT_FALSE(view.runButton()->isEnabled());
    held.gate.open();
    ASSERT_TRUE(waitUntil([&] { return !panel.isRunning(); }));
    EXPECT_FALSE(view.outputBlock()->isHidden());
    ASSERT_TRUE(waitUntil([&] { return view.isOutputFilled(); }));
    // An empty result is shown as "(no output)", and a zero exit hides the exit label.
    EXPECT_EQ(view.outputText()->toPlainText(), "(no output)");
    EXPECT_TRUE(view.exitLabel()->isHidden());

    docker.prepareRun(false).result = {"\n\n", "<b>Error:</b> & more\n", 3};
    view.commandField()->setText("plugin & theme");
    panel.setCommand(view.commandField()->text());
    panel.runCommand();
    ASSERT_TRUE(waitUntil([&] { return !panel.isRunning(); }));
    EXPECT_FALSE(view.exitLabel()->isHidden());
    EXPECT_EQ(view.exitLabel()->text(), "exit 3");
    ASSERT_TRUE(waitUntil([&] { return view.isOutputFilled(); }));
    // Standard output held only line breaks: an empty line, no "(no output)"; markup stays text.
    EXPECT_EQ(view.outputText()->toPlainText(), "\n<b>Error:</b> & more");
    EXPECT_TRUE(view.outputText()->isReadOnly());

    panel.copyOutput();  // standard output is not empty: it is what is copied
    // The copy gives the raw standard output, line breaks and all, not the trimmed display.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "\n\n");

    EXPECT_FALSE(view.recentButton()->isHidden());
    const auto actions = view.recentButton()->menu()->actions();
    ASSERT_GE(actions.size(), 3);
    // The ampersand is doubled because Qt reads a single & in action text as a shortcut marker.
    EXPECT_EQ(actions.front()->text(), "plugin && theme");
    // The second entry is the earlier "plugin list"; triggering it only fills the field and does
    // not start a run.
    actions[1]->trigger();  // a recent entry only fills the field
    EXPECT_EQ(view.commandField()->text(), "plugin list");
    EXPECT_FALSE(panel.isRunning());

    state->setSiteStatus(site.id, SiteStatus::stopped);
    // Once the site is stopped, the not-running notice appears.
    EXPECT_FALSE(view.findChild<QLabel*>("notRunning")->isHidden());
}

// The colour the last block of the output is drawn in.
QColor lastBlockColour(const WPCLIPanelView& view) {
    // Reads the foreground colour of the first fragment in the document's last block, where
    // standard error is drawn.
    return view.outputText()->document()->lastBlock().begin().fragment().charFormat().foreground().color();
}

TEST_F(WPCLIHeldTest, StandardErrorAndTheStatusSymbolTakeTheResultsColour) {
    struct Case {
        ShellResult result;
        QColor colour;
    };
    // Standard error is orange after exit 0 and red after a failure. The status symbol is green
    // only for exit 0 and red otherwise.
    const std::vector<Case> cases{
        {{"done\n", "Deprecated: x\n", 0}, Theme::busyOrange},
        {{"", "Error: no such plugin\n", 1}, Theme::errorRed},
    };
    WPCLIPanelView view(new WPCLIPanelController(*state, site));
    view.controller()->setParent(&view);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.exitCode);
        docker.prepareRun(false).result = c.result;
        run(*view.controller(), "plugin list");
        ASSERT_TRUE(waitUntil([&] { return view.isOutputFilled(); }));
        EXPECT_EQ(lastBlockColour(view), c.colour);
        const QColor symbol = c.result.exitCode == 0 ? Theme::runningGreen : Theme::errorRed;
        EXPECT_TRUE(test::isMostlyColour(view.findChild<QLabel*>("statusIcon")->pixmap().toImage(), symbol));
    }
}

TEST_F(WPCLIHeldTest, ALongOutputIsFilledInOverSeveralTurnsAndKeptFromALineStart) {
    std::string lines;
    // Lines are added until the text is at least three times the limit, so most of it is cut.
    for (int i = 0; lines.size() < 3 * WPCLIPanelController::outputLimit; ++i) {
        lines += "line " + std::to_string(i) + " of a long listing\n";
    }
    docker.prepareRun(false).result = {lines, "", 0};
    WPCLIPanelView view(new WPCLIPanelController(*state, site));
    view.controller()->setParent(&view);
    WPCLIPanelController& panel = *view.controller();
    panel.setCommand("post list");
    panel.runCommand();
    ASSERT_TRUE(waitUntil([&] { return panel.output().has_value(); }));
    // The controller's result is ready before the view has filled in all of it, so filling is
    // split over later event-loop turns.
    EXPECT_FALSE(view.isOutputFilled());  // not in one go
    ASSERT_TRUE(waitUntil([&] { return view.isOutputFilled(); }));

    const std::string& kept = panel.output()->stdout;
    EXPECT_TRUE(panel.outputWasCut());
    EXPECT_LE(kept.size(), WPCLIPanelController::outputLimit);
    // The kept tail starts at a whole line and is the exact end of the full output.
    EXPECT_TRUE(kept.starts_with("line ")) << kept.substr(0, 40);
    EXPECT_TRUE(lines.ends_with(kept));
    const QString shown = view.outputText()->toPlainText();
    // A cut output is shown after a one-line notice of the cut.
    EXPECT_TRUE(shown.startsWith("Earlier output was cut: only its last 1 MiB is shown.\nline "));
    EXPECT_TRUE(shown.endsWith(QString::fromStdString(kept).trimmed()));
}

// A cut text starts at a line inside the output: that line keeps its leading spaces, while an
// uncut text is trimmed at both ends as always.
TEST_F(WPCLIHeldTest, ACutOutputKeepsTheIndentationOfItsFirstLine) {
    // The limit's worth of x's forms one line that cannot fit. So the kept text starts at a later
    // line, and the shown text begins at the indented line with its four spaces.
    const std::string flood = std::string(WPCLIPanelController::outputLimit, 'x') + "\n \n    indented\n  tail\n";
    docker.prepareRun(false).result = {flood, "  a warning\n", 0};
    WPCLIPanelView view(new WPCLIPanelController(*state, site));
    view.controller()->setParent(&view);
    run(*view.controller(), "post list");
    ASSERT_TRUE(waitUntil([&] { return view.isOutputFilled(); }));
    // The cut flags are kept per stream; standard error was short and is trimmed as usual, losing
    // its two leading spaces.
    EXPECT_TRUE(view.controller()->stdoutWasCut());
    EXPECT_FALSE(view.controller()->stderrWasCut());
    EXPECT_EQ(view.outputText()->toPlainText(),
              "Earlier output was cut: only its last 1 MiB is shown.\n    indented\n  tail\na warning");
}

// The hint names "sh -c" in code style with one space between its words, drawn in the
// text's face: a monospaced space there reads as two.
TEST_F(WPCLIHeldTest, TheHintShowsShDashCWithOneSpace) {
    WPCLIPanelView view(new WPCLIPanelController(*state, site));
    view.controller()->setParent(&view);
    const auto* hint = view.findChild<QLabel*>("hint");
    ASSERT_NE(hint, nullptr);
    QTextDocument shown;
    shown.setHtml(hint->text());
    const QString plain = shown.toPlainText();
    const qsizetype at = plain.indexOf("sh -c");
    ASSERT_GE(at, 0) << plain.toStdString();
    // Code style names the monospaced family.
    const auto fixedPitch = [&](qsizetype position) {
        QTextCursor cursor(&shown);
        cursor.setPosition(static_cast<int>(position) + 1);
        return cursor.charFormat().fontFamilies().toStringList().contains("monospace");
    };
    // The letters "s", "h", "-" and "c" are monospaced, while the space between them is not.
    EXPECT_TRUE(fixedPitch(at) && fixedPitch(at + 1) && fixedPitch(at + 3) && fixedPitch(at + 4));
    EXPECT_FALSE(fixedPitch(at + 2));
}

TEST_F(WPCLIHeldTest, AVeryLongLineIsShownInPiecesAndCopiedWhole) {
    const std::string line(1024 * 1024, 'z');
    docker.prepareRun(false).result = {line, "", 0};
    WPCLIPanelView view(new WPCLIPanelController(*state, site));
    view.controller()->setParent(&view);
    run(*view.controller(), "db query");
    ASSERT_TRUE(waitUntil([&] { return view.isOutputFilled(); }));
    const QTextDocument& shown = *view.outputText()->document();
    // The 1 MiB line is split into blocks of at most 2000 characters; the length also counts the
    // block separator, hence 2001. 1048576 / 2000 gives about 525 blocks.
    EXPECT_GT(shown.blockCount(), 100);
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) ASSERT_LE(block.length(), 2001);
    // Removing the inserted breaks gives back exactly the original length, and the copy gives the
    // line whole.
    EXPECT_EQ(view.outputText()->toPlainText().remove(u'\n').size(), static_cast<qsizetype>(line.size()));
    view.controller()->copyOutput();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), line);
}

TEST_F(WPCLIHeldTest, TheKeptTailStartsAtALineWhereTheOutputHasOne) {
    const std::size_t limit = WPCLIPanelController::outputLimit;
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // limit + 2 bytes cut just after "a\n" leave exactly the limit's b's. With only a final line
    // break, no line starts inside the tail, so the last limit bytes are kept: limit − 1 x's and
    // the "\n". A cut inside the y line moves forward to the next line start, leaving "last\n".
    const std::vector<Case> cases{
        {"cut just after a line break", "a\n" + std::string(limit, 'b'), std::string(limit, 'b')},
        {"only a final line break", std::string(limit + 5, 'x') + "\n", std::string(limit - 1, 'x') + "\n"},
        {"cut inside a line", std::string(limit, 'y') + "\nlast\n", "last\n"},
    };
    // One panel serves all cases, so each run must set the cut flag and output afresh.
    WPCLIPanelController panel(*state, site);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        docker.prepareRun(false).result = {c.text, "", 0};
        run(panel, "db export -");
        EXPECT_TRUE(panel.outputWasCut());
        EXPECT_EQ(panel.output()->stdout, c.expected);
    }
}

}  // namespace
}  // namespace qvrn
