/*
 * Checks PreferencesView, which offers a picker for the default PHP version and one for the web
 * server, over a Preferences object kept in an INI file inside a per-suite folder. settings()
 * opens a new QSettings on that file and preferences() wraps such a QSettings in a new
 * Preferences. The tests use the raw QSettings to plant values behind the view and to read back
 * what a pick stored. They also check the static displayPath, which shows a path under home with a
 * tilde and always ends it with a slash.
 */
#include "AppTestSupport.h"
#include "runtime/Preferences.h"
#include "support/TestFolder.h"
#include "window/PreferencesView.h"

#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

class PreferencesViewTest : public ::testing::Test {
protected:
    // Every call opens a new QSettings on the same file, returned as a unique_ptr the caller owns.
    std::unique_ptr<QSettings> settings() {
        return std::make_unique<QSettings>(QString::fromStdString((folder / "settings.conf").string()),
                                           QSettings::IniFormat);
    }
    // A new Preferences on each call, so every view built from it reads the file afresh.
    std::shared_ptr<Preferences> preferences() { return std::make_shared<Preferences>(settings()); }

    // Holds settings.conf for the tests of this suite.
    test::TestFolder folder{"preferences"};
};

TEST_F(PreferencesViewTest, FirstLaunchShowsTheDefaultsAndWritesNothing) {
    // The two strings are shown as labels for the sites and data folders exactly as given.
    PreferencesView view(preferences(), "~/Quillhaven/sites/", "~/.local/share/Quillhaven/");
    EXPECT_EQ(view.windowTitle(), "Preferences");
    EXPECT_EQ(view.size(), QSize(450, 250));
    EXPECT_EQ(view.phpVersionPicker()->currentText(), "PHP 8.3");
    EXPECT_EQ(view.webServerPicker()->currentText(), "Apache");
    QStringList items;
    for (int i = 0; i < view.phpVersionPicker()->count(); ++i) items << view.phpVersionPicker()->itemText(i);
    // Five versions, oldest first. With nothing stored, the picker selects the last one.
    EXPECT_EQ(items, (QStringList{"PHP 7.4", "PHP 8.0", "PHP 8.1", "PHP 8.2", "PHP 8.3"}));
    // Showing the defaults must write nothing, so the file still has no keys.
    EXPECT_TRUE(settings()->allKeys().isEmpty());

    QStringList labels;
    for (const QLabel* label : view.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("~/Quillhaven/sites/"));
    EXPECT_TRUE(labels.contains("~/.local/share/Quillhaven/"));
}

TEST_F(PreferencesViewTest, PicksAreStoredAtOnceAndSurviveANewWindow) {
    {
        PreferencesView view(preferences(), {}, {});
        view.phpVersionPicker()->setCurrentIndex(0);
        // setCurrentIndex does not emit activated, which Qt sends only for a user's pick and which
        // the view stores on. The test emits it by hand.
        emit view.phpVersionPicker()->activated(0);
        view.webServerPicker()->setCurrentIndex(1);
        emit view.webServerPicker()->activated(1);
    }
    // The view is already destroyed, so these values were written at the pick, not at close. They
    // are the bare version and the lowercase server name, not the picker's shown text.
    EXPECT_EQ(settings()->value("defaultPHPVersion").toString(), "7.4");
    EXPECT_EQ(settings()->value("defaultWebServer").toString(), "nginx");
    PreferencesView again(preferences(), {}, {});
    EXPECT_EQ(again.phpVersionPicker()->currentText(), "PHP 7.4");
    EXPECT_EQ(again.webServerPicker()->currentText(), "Nginx");
}

TEST_F(PreferencesViewTest, StoredValuesThatMatchNoItemStayAndLeaveThePickerEmpty) {
    struct Case {
        QVariant stored;
        QString read;  // what the preference reads back
        int index;  // the picker's selection
    };
    const std::vector<Case> cases{
        {QString("5.6"), "5.6", -1},
        {QStringList{"8.1"}, "8.1", 2},  // a list of one reads back as that string
        {QStringList{"8.1", "8.2"}, "8.3", 4},  // anything but a string counts as absent
        {42, "8.3", 4},
    };
    // Each case writes the raw value, then builds a new Preferences and a new view, so both read
    // it fresh.
    for (const Case& c : cases) {
        settings()->setValue("defaultPHPVersion", c.stored);
        auto prefs = preferences();
        EXPECT_EQ(prefs->defaultPHPVersion(), c.read) << c.stored.toString().toStdString();
        PreferencesView view(prefs, {}, {});
        EXPECT_EQ(view.phpVersionPicker()->currentIndex(), c.index) << c.stored.toString().toStdString();
    }
    // Opening the view over an unknown version must not replace it with a default.
    settings()->setValue("defaultPHPVersion", "5.6");
    PreferencesView view(preferences(), {}, {});
    EXPECT_EQ(settings()->value("defaultPHPVersion").toString(), "5.6");  // kept until a pick
}

TEST_F(PreferencesViewTest, ShowsValuesChangedOutsideTheWindow) {
    auto prefs = preferences();
    PreferencesView view(prefs, {}, {});
    settings()->setValue("defaultWebServer", "nginx");
    // After a write made elsewhere, showStoredValues re-reads the preferences and reselects the
    // pickers.
    view.showStoredValues();
    EXPECT_EQ(view.webServerPicker()->currentText(), "Nginx");
}

TEST(PreferencesViewPaths, HomeIsShownAsATilde) {
    // A path under home becomes "~" plus the rest, with a trailing slash added.
    EXPECT_EQ(PreferencesView::displayPath("/home/ann/.local/share/Quillhaven", "/home/ann"),
              "~/.local/share/Quillhaven/");
    // Only a whole path component counts: a sibling folder whose name merely begins with home's
    // name stays absolute.
    EXPECT_EQ(PreferencesView::displayPath("/home/annex/data", "/home/ann"), "/home/annex/data/");
    // A path outside home that already ends in a slash gets no second one.
    EXPECT_EQ(PreferencesView::displayPath("/srv/q/", "/home/ann"), "/srv/q/");
}

}  // namespace
}  // namespace qvrn
