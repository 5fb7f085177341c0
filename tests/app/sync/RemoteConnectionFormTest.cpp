#include "SyncViewFixture.h"
#include "kit/ElidedLabel.h"
#include "panels/sync/RemoteAddress.h"
#include "panels/sync/RemoteConnectionForm.h"
#include "panels/sync/SyncConfigController.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace qvrn {
namespace {

using test::waitUntil;

class RemoteConnectionFormTest : public test::SyncViewFixture {
protected:
    Site addSite(const std::string& name = "Blog", std::int64_t port = 8080) {
        Site site = Site::make(name, PHPVersion::php83, WebServer::apache, port, port + 1, port + 2);
        store->add(site);
        return site;
    }

    // The URL typed for a new connection; it is also the secret store account.
    std::string typedURL(const std::string& suffix = "/") {
        const std::string url = server.remoteUrl() + suffix;
        accounts.push_back(url);
        return url;
    }

    // Runs a check and waits for its end.
    static void check(SyncConfigController& controller, const std::function<bool()>& start) {
        bool done = false;
        auto connection = QObject::connect(&controller, &SyncConfigController::checkFinished, [&] { done = true; });
        ASSERT_TRUE(start());
        ASSERT_TRUE(waitUntil([&] { return done; }));
        QObject::disconnect(connection);
    }

    // What the detail pane does when the store changes: hand the panel the stored value.
    void follow(RemoteConnectionForm& form) { form.setSite(*store->site(form.site().id)); }

    static std::vector<QString> labelTexts(QWidget& widget) {
        std::vector<QString> texts;
        for (auto* label : widget.findChildren<QLabel*>()) texts.push_back(label->text());
        return texts;
    }
};

TEST_F(RemoteConnectionFormTest, ConnectStoresTheAddressAsTypedAndTheKeyInTheSecretStore) {
    const Site site = addSite();
    RemoteConnectionForm form(appState, site);
    auto& c = *form.controller();
    const std::string url = typedURL("/");
    QTest::keyClicks(form.findChild<QLineEdit*>("remoteURLField"), QString::fromStdString(url));
    auto* connectButton = form.findChild<QPushButton*>("connectButton");
    EXPECT_FALSE(connectButton->isEnabled());
    EXPECT_EQ(connectButton->text(), "Connect && Verify");  // shown as "Connect & Verify"
    QTest::keyClicks(form.findChild<QLineEdit*>("apiKeyField"), QString::fromStdString(server.apiKey()));
    EXPECT_TRUE(connectButton->isEnabled());
    EXPECT_EQ(form.findChild<QLineEdit*>("apiKeyField")->echoMode(), QLineEdit::Password);

    check(c, [&] {
        connectButton->click();
        return c.isVerifying() && !connectButton->isEnabled();
    });

    ASSERT_TRUE(c.verifyResult() && c.verifyResult()->success()) << c.verifyResult()->message.toStdString();
    EXPECT_EQ(c.successLine(), "Connected! WP 6.5.3, Plugin v1.2.0");
    const auto stored = store->site(site.id)->remoteSyncConfig;
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (RemoteSyncConfig{url, url, RemoteEnvironment::production}));
    EXPECT_EQ(KeychainHelper::read(url), server.apiKey());

    follow(form);
    EXPECT_FALSE(form.findChild<QWidget*>("verifyDetails")->isHidden());
    EXPECT_EQ(form.findChild<ElidedLabel*>("connectedURL")->fullText().toStdString(), url);
    EXPECT_EQ(form.findChild<QLabel*>("wpVersion")->text(), "WP 6.5.3");
    EXPECT_EQ(form.findChild<QLabel*>("phpVersion")->text(), "PHP 8.2.18");
    EXPECT_EQ(form.findChild<QLabel*>("pluginVersion")->text(), "v1.2.0");
    EXPECT_FALSE(form.findChild<QLabel*>("productionBadge")->isHidden());
    EXPECT_EQ(form.findChild<QLabel*>("environmentHint")->text(), "Pushes require typed confirmation.");
    for (const QString& text : labelTexts(form)) {
        EXPECT_FALSE(text.contains(QString::fromStdString(server.apiKey())));
    }
}

TEST_F(RemoteConnectionFormTest, WhatWasCheckedIsWhatIsStoredWhateverTheFieldsHoldByThen) {
    Site site = addSite();
    RemoteConnectionForm form(appState, site);
    auto& c = *form.controller();
    // Another panel renames the site while this one is open: the connect keeps the new name.
    site.name = "Renamed";
    store->update(site);
    const std::string url = typedURL("");
    c.setRemoteURL(QString::fromStdString(url));
    c.setApiKey(QString::fromStdString(server.apiKey()));
    server.injectFault("/verify", test::fault::delay(std::chrono::milliseconds(600)));

    check(c, [&] {
        const bool started = c.connectAndVerify();
        c.setRemoteURL("https://edited.example");
        c.setApiKey("edited-key");
        return started;
    });

    const auto stored = store->site(site.id);
    EXPECT_EQ(stored->name, "Renamed");
    ASSERT_TRUE(stored->remoteSyncConfig);
    EXPECT_EQ(stored->remoteSyncConfig->remoteURL, url);
    EXPECT_EQ(stored->remoteSyncConfig->apiKeyRef, url);
    EXPECT_EQ(KeychainHelper::read(url), server.apiKey());
    EXPECT_FALSE(KeychainHelper::exists("https://edited.example"));
}

TEST_F(RemoteConnectionFormTest, AFailedCheckStoresNothing) {
    const Site site = addSite();
    RemoteConnectionForm form(appState, site);
    auto& c = *form.controller();
    const std::string url = typedURL("");
    c.setRemoteURL(QString::fromStdString(url));
    c.setApiKey("wrong-key-that-must-not-show-anywhere");

    check(c, [&] { return c.connectAndVerify(); });

    ASSERT_TRUE(c.verifyResult());
    EXPECT_FALSE(c.verifyResult()->success());
    EXPECT_TRUE(c.verifyResult()->message.startsWith("Authentication failed: "))
        << c.verifyResult()->message.toStdString();
    EXPECT_FALSE(c.verifyResult()->message.contains("wrong-key"));
    EXPECT_FALSE(store->site(site.id)->remoteSyncConfig);
    EXPECT_FALSE(KeychainHelper::exists(url));
    auto* result = form.findChild<QLabel*>("verifyResultText");
    EXPECT_EQ(result->text(), c.verifyResult()->message);
    EXPECT_EQ(result->textFormat(), Qt::PlainText);
}

TEST_F(RemoteConnectionFormTest, AnAddressWithCredentialsIsRefusedBeforeAnythingIsSent) {
    const Site site = addSite();
    RemoteConnectionForm form(appState, site);
    auto& c = *form.controller();
    c.setRemoteURL(QString::fromStdString("http://admin:hunter2@127.0.0.1:" + std::to_string(server.httpPort())));
    c.setApiKey(QString::fromStdString(server.apiKey()));

    EXPECT_FALSE(c.connectAndVerify());
    EXPECT_FALSE(c.isVerifying());
    ASSERT_TRUE(c.verifyResult());
    EXPECT_EQ(c.verifyResult()->message, SyncConfigController::credentialsInURLText);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(store->site(site.id)->remoteSyncConfig);
}

TEST_F(RemoteConnectionFormTest, APlainHttpRemoteShowsThatTheKeyTravelsInClear) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"http://shop.example", true},    {"HTTP://Shop.Example:8080/wp", true}, {"https://shop.example", false},
        {"http://localhost:8080", false}, {"http://127.0.0.1:9000", false},      {"http://[::1]:9000", false},
        {"shop.example", false},
    };
    for (const auto& [url, warns] : cases) EXPECT_EQ(RemoteAddress::sendsKeyInClear(url), warns) << url.toStdString();

    Site site = addSite();
    RemoteConnectionForm form(appState, site);
    form.show();
    auto* warning = form.findChild<QLabel*>("insecureWarning");
    QTest::keyClicks(form.findChild<QLineEdit*>("remoteURLField"), "http://shop.example");
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), SyncConfigController::insecureWarningText);
    form.findChild<QLineEdit*>("remoteURLField")->clear();
    QTest::keyClicks(form.findChild<QLineEdit*>("remoteURLField"), "https://shop.example");
    EXPECT_FALSE(warning->isVisible());

    site.remoteSyncConfig = RemoteSyncConfig{"http://shop.example", newAccount(), RemoteEnvironment::staging};
    form.setSite(site);
    EXPECT_TRUE(form.findChild<QLabel*>("connectedInsecureWarning")->isVisible());
}

TEST_F(RemoteConnectionFormTest, TestConnectionUsesTheStoredAddressAndKey) {
    Site site = addConnectedSite(RemoteEnvironment::staging);
    RemoteConnectionForm form(appState, site);
    auto& c = *form.controller();
    EXPECT_EQ(c.remoteURL().toStdString(), site.remoteSyncConfig->remoteURL);  // prefilled
    EXPECT_TRUE(c.apiKey().isEmpty());
    c.setRemoteURL("https://ignored.example");
    server.setVerifyResponse(
        nlohmann::json{{"status", "ok"}, {"wp_version", "6.4"}, {"site_url", "x"}, {"plugin_version", "1.0"}});

    check(c, [&] { return c.testConnection(); });
    ASSERT_TRUE(c.verifyResult() && c.verifyResult()->success());
    EXPECT_EQ(form.findChild<QLabel*>("phpVersion")->text(), "PHP ?");
    EXPECT_EQ(server.requestsTo("/verify")[0]["auth"], "ok");

    KeychainHelper::remove(site.remoteSyncConfig->apiKeyRef);
    server.clearRequests();
    check(c, [&] { return c.testConnection(); });
    EXPECT_EQ(c.verifyResult()->message, "Keychain item not found.");
    EXPECT_EQ(form.findChild<QLabel*>("testFailure")->text(), "Keychain item not found.");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(store->site(site.id)->remoteSyncConfig, site.remoteSyncConfig);
}

TEST_F(RemoteConnectionFormTest, DisconnectKeepsAKeyThatAnotherSiteStillUses) {
    const Site first = addConnectedSite(RemoteEnvironment::staging, "First", 8080);
    Site second = addSite("Second", 8180);
    second.remoteSyncConfig = first.remoteSyncConfig;
    store->update(second);
    const std::string account = first.remoteSyncConfig->apiKeyRef;

    RemoteConnectionForm form(appState, first);
    auto& c = *form.controller();
    c.disconnect();
    EXPECT_FALSE(store->site(first.id)->remoteSyncConfig);
    EXPECT_TRUE(c.remoteURL().isEmpty());
    EXPECT_FALSE(c.verifyResult());
    EXPECT_FALSE(c.isRemovingKey());
    EXPECT_TRUE(KeychainHelper::exists(account));
    EXPECT_TRUE(store->site(second.id)->remoteSyncConfig);

    RemoteConnectionForm other(appState, *store->site(second.id));
    other.controller()->disconnect();
    EXPECT_TRUE(other.controller()->isRemovingKey());
    ASSERT_TRUE(waitUntil([&] { return !other.controller()->isRemovingKey(); }));
    EXPECT_FALSE(KeychainHelper::exists(account));
    EXPECT_FALSE(store->site(second.id)->remoteSyncConfig);
}

TEST_F(RemoteConnectionFormTest, TheEnvironmentChangesOnlyTheStoredConnection) {
    const Site site = addConnectedSite(RemoteEnvironment::production);
    RemoteConnectionForm form(appState, site);
    auto* picker = form.findChild<QComboBox*>("environmentPicker");
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), "Production");
    EXPECT_EQ(picker->itemText(1), "Staging");
    EXPECT_EQ(picker->itemText(2), "Development");

    form.controller()->setEnvironment(RemoteEnvironment::development);
    auto stored = store->site(site.id)->remoteSyncConfig;
    EXPECT_EQ(stored->environment, RemoteEnvironment::development);
    EXPECT_EQ(stored->remoteURL, site.remoteSyncConfig->remoteURL);
    EXPECT_EQ(stored->apiKeyRef, site.remoteSyncConfig->apiKeyRef);
    follow(form);
    EXPECT_TRUE(form.findChild<QLabel*>("productionBadge")->isHidden());
    EXPECT_EQ(form.findChild<QLabel*>("environmentHint")->text(), "Pushes use the standard confirmation dialog.");
    EXPECT_EQ(picker->currentText(), "Development");

    // Connecting again after a disconnect starts as production.
    form.controller()->disconnect();
    follow(form);
    auto& c = *form.controller();
    const std::string url = typedURL("");
    c.setRemoteURL(QString::fromStdString(url));
    c.setApiKey(QString::fromStdString(server.apiKey()));
    ASSERT_TRUE(waitUntil([&] { return c.canConnect(); }));
    check(c, [&] { return c.connectAndVerify(); });
    EXPECT_EQ(store->site(site.id)->remoteSyncConfig->environment, RemoteEnvironment::production);

    Site unconnected = addSite("Loose", 9080);
    RemoteConnectionForm loose(appState, unconnected);
    loose.controller()->setEnvironment(RemoteEnvironment::staging);
    EXPECT_FALSE(store->site(unconnected.id)->remoteSyncConfig);
}

}  // namespace
}  // namespace qvrn
