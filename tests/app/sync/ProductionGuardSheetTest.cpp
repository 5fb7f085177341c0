#include "AppTestSupport.h"
#include "panels/sync/ProductionGuardSheet.h"
#include "panels/sync/RemoteAddress.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace qvrn {
namespace {

using test::waitUntil;

TEST(ProductionGuard, TheExpectedHostIsCutFromTheStoredText) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"https://WWW.Shop.Example:8443/blog/?x=1", "WWW.Shop.Example"},
        {"http://user:secret@Host.Example/", "Host.Example"},
        {"https://[::1]:8443/", "::1"},
        // Neither lower-cased nor decoded, as QUrl would.
        {"https://xn--bcher-kva.Example/", "xn--bcher-kva.Example"},
        {QString::fromUtf8("https://B\xC3\xBC"
                           "cher.example/"),
         QString::fromUtf8("B\xC3\xBC"
                           "cher.example")},
        // No "//": no host part, so the whole text.
        {"Shop.Example.com", "Shop.Example.com"},
        {"localhost:8080", "localhost:8080"},
        {"https://shop.example/ path", "https://shop.example/ path"},
        {"", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(RemoteAddress::expectedHost(url), host) << url.toStdString();
}

TEST(ProductionGuard, OnlyTheHostInAnyCaseWithBlanksAroundItConfirms) {
    ProductionGuardState state("https://WWW.Shop.Example:8443/blog/");
    const std::vector<std::pair<QString, bool>> cases = {
        {"WWW.Shop.Example", true},
        {"www.shop.example", true},
        {" \twww.SHOP.example \t", true},
        {"shop.example", false},  // the www label is part of the host
        {"www.shop.example\n", false},
        {"https://www.shop.example", false},
        {"www.shop.example:8443", false},
        {"www.shop.example/", false},
        {"https://WWW.Shop.Example:8443/blog/", false},
        {"", false},
    };
    for (const auto& [typed, confirms] : cases) {
        state.setTypedHost(typed);
        EXPECT_EQ(state.canConfirm(), confirms) << typed.toStdString();
    }
    ProductionGuardState bare("Shop.Example.com");
    bare.setTypedHost("shop.example.COM");
    EXPECT_TRUE(bare.canConfirm());
}

class ProductionGuardSheetTest : public ::testing::Test {
protected:
    ProductionGuardSheet* openSheet(const QString& remoteURL) {
        auto* sheet = new ProductionGuardSheet(
            remoteURL, "Push database to remote", "It overwrites things.", [this] { ++confirmed; }, &parent);
        sheet->open();
        waitUntil([&] { return sheet->isVisible(); });
        return sheet;
    }
    QWidget parent;
    int confirmed = 0;
};

TEST_F(ProductionGuardSheetTest, ReturnConfirmsOnlyAMatchAndOnlyOnce) {
    parent.show();
    QPointer<ProductionGuardSheet> sheet = openSheet("https://Shop.Example/");
    auto* field = sheet->findChild<QLineEdit*>("typedHostField");
    auto* button = sheet->findChild<QPushButton*>("confirmButton");
    EXPECT_EQ(button->text(), "Push to Production");

    QTest::keyClicks(field, "shop.exampl");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(field->text(), "shop.exampl");
    EXPECT_EQ(confirmed, 0);

    QTest::keyClicks(field, "e");
    ASSERT_TRUE(button->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->confirm());
    EXPECT_EQ(confirmed, 1);
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sheet.isNull();
    }));
}

TEST_F(ProductionGuardSheetTest, CancelAndEscapeRunNothing) {
    parent.show();
    for (const bool escape : {false, true}) {
        QPointer<ProductionGuardSheet> sheet = openSheet("https://shop.example/");
        QTest::keyClicks(sheet->findChild<QLineEdit*>("typedHostField"), "shop.example");
        if (escape) {
            QTest::keyClick(sheet->findChild<QLineEdit*>("typedHostField"), Qt::Key_Escape);
        } else {
            sheet->findChild<QPushButton*>("cancelButton")->click();
        }
        EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
        EXPECT_EQ(confirmed, 0);
    }
}

TEST_F(ProductionGuardSheetTest, TheHostInThePromptIsTextNotMarkup) {
    ProductionGuardSheet* sheet = openSheet("https://a&b<i>c.example/");
    const QString prompt = sheet->findChild<QLabel*>("promptLabel")->text();
    EXPECT_TRUE(prompt.contains(">a&amp;b&lt;i&gt;c.example</b> to confirm:")) << prompt.toStdString();
    EXPECT_FALSE(prompt.contains("<i>"));
    EXPECT_EQ(sheet->findChild<QLabel*>("actionTitleLabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->findChild<QLabel*>("messageLabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->width(), 440);
}

}  // namespace
}  // namespace qvrn
