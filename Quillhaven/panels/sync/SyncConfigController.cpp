/*
 * Holds one site's connection state: the typed address and key, a check that runs on the pool and
 * ends through endCheck, and the writes of the site's remote config to the site store. Connect
 * verifies the typed address and key on a worker, saves the key with the address as its account,
 * and on success stores a production config for the site that was checked. Test re-verifies the
 * stored connection, while disconnect clears it and removes the secret store item unless another
 * site refers to it. State changes emit changed() so views can redraw.
 */
#include "panels/sync/SyncConfigController.h"

#include "panels/sync/RemoteAddress.h"
#include "runtime/AppState.h"
#include "runtime/RemoteAccess.h"
#include "runtime/RunInPool.h"
#include "site/KeychainHelper.h"
#include "sync/SyncClient.h"

namespace qvrn {

const QString SyncConfigController::insecureWarningText = QStringLiteral(
    "This address does not use https: the API key travels with every request and can be read on the way.");
const QString SyncConfigController::credentialsInURLText = QStringLiteral(
    "Remove the user name and password from the address: the API key is the only credential the plugin needs.");

// make_shared is what makes the shared_from_this calls in the check and removal callbacks valid; a
// controller not owned by a shared_ptr would fail at those calls.
std::shared_ptr<SyncConfigController> SyncConfigController::create(AppState& appState, const Site& site) {
    return std::make_shared<SyncConfigController>(appState, site);
}

SyncConfigController::SyncConfigController(AppState& appState, Site site)
    : appState_(appState), site_(std::move(site)) {}

void SyncConfigController::setSite(const Site& site) {
    // Only a change of site id drops the typed fields and the last result; a newer value of the
    // same site keeps what the user typed.
    if (site.id != site_.id) {
        remoteURL_.clear();
        apiKey_.clear();
        verifyResult_.reset();
    }
    site_ = site;
    emit changed();
}

void SyncConfigController::setRemoteURL(const QString& url) {
    // Equal text returns early, so no redundant changed() goes out.
    if (url == remoteURL_) return;
    remoteURL_ = url;
    emit changed();
}

void SyncConfigController::setApiKey(const QString& key) {
    if (key == apiKey_) return;
    apiKey_ = key;
    emit changed();
}

bool SyncConfigController::canConnect() const {
    // Example: address and key are filled in, but a disconnect's key removal is still running
    // (pendingRemovals_ is 1), so this gives false. Without that, a new connect could save a key
    // that the late removal of the same address's item then deletes.
    return !remoteURL_.isEmpty() && !apiKey_.isEmpty() && !isVerifying_ && pendingRemovals_ == 0;
}

std::optional<QString> SyncConfigController::insecureWarning() const {
    // A connected site is judged by its stored address, so an empty typed field cannot hide the
    // warning on the connected face.
    const QString url = isConnected() ? QString::fromStdString(site_.remoteSyncConfig->remoteURL) : remoteURL_;
    if (!RemoteAddress::sendsKeyInClear(url)) return std::nullopt;
    return insecureWarningText;
}

QString SyncConfigController::successLine() const {
    if (!verifyResult_ || !verifyResult_->success()) return {};
    return QStringLiteral("Connected! WP %1, Plugin v%2")
        .arg(QString::fromStdString(verifyResult_->response->wp_version),
             QString::fromStdString(verifyResult_->response->plugin_version));
}

QString SyncConfigController::wpText() const {
    if (!verifyResult_ || !verifyResult_->success()) return {};
    return QStringLiteral("WP ") + QString::fromStdString(verifyResult_->response->wp_version);
}

QString SyncConfigController::phpText() const {
    if (!verifyResult_ || !verifyResult_->success()) return {};
    // A response without php_version still counts as success and shows "PHP ?".
    return QStringLiteral("PHP ") + QString::fromStdString(verifyResult_->response->php_version.value_or("?"));
}

QString SyncConfigController::pluginText() const {
    if (!verifyResult_ || !verifyResult_->success()) return {};
    return QStringLiteral("v") + QString::fromStdString(verifyResult_->response->plugin_version);
}

void SyncConfigController::prefillRemoteURL() {
    // Only a connected site has a stored address to copy; otherwise the field is left as it is.
    if (isConnected()) setRemoteURL(QString::fromStdString(site_.remoteSyncConfig->remoteURL));
}

void SyncConfigController::setResult(std::optional<VerifyResult> result) {
    verifyResult_ = std::move(result);
    emit changed();
}

// The result is stored and changed() emitted before checkFinished(), so a handler of checkFinished
// already sees the final verifyResult and isVerifying as false.
void SyncConfigController::endCheck(std::optional<VerifyResult> result) {
    verifyResult_ = std::move(result);
    isVerifying_ = false;
    emit changed();
    emit checkFinished();
}

bool SyncConfigController::connectAndVerify() {
    if (!canConnect()) return false;
    // Exactly what is checked is what gets stored, whatever the fields hold by then.
    const std::string url = remoteURL_.toStdString();
    std::string key = apiKey_.toStdString();
    // An address carrying a user name or password is refused before any request. The result
    // carries the message, no check starts and isVerifying stays false.
    if (RemoteAddress::hasCredentials(remoteURL_)) {
        setResult(VerifyResult{std::nullopt, credentialsInURLText});
        return false;
    }
    isVerifying_ = true;
    // Clears the previous result so none shows while this check runs.
    setResult(std::nullopt);

    auto client = appState_.clients().makeClient(url, key);
    runInPool(
        &appState_,
        [client, url, key = std::move(key)] {
            VerifyResponse response = client->verify();
            // The key is saved with the address as account, the same string stored as apiKeyRef
            // below, which disconnect later compares across sites.
            KeychainHelper::save(key, url);
            return response;
        },
        [self = shared_from_this(), url, siteID = site_.id](TaskResult<VerifyResponse> result) {
            if (!result.ok()) {
                self->endCheck(VerifyResult{std::nullopt, QString::fromStdString(result.error()->message)});
                return;
            }
            // The site that was checked, even if the panel shows another one by now.
            self->storeConnection(siteID, RemoteSyncConfig{url, url, RemoteEnvironment::production});
            self->endCheck(VerifyResult{std::move(result.value()), {}});
        });
    return true;
}

bool SyncConfigController::testConnection() {
    if (!isConnected() || isVerifying_) return false;
    isVerifying_ = true;
    setResult(std::nullopt);
    runInPool(
        &appState_,
        [site = site_, clients = &appState_.clients()] { return RemoteAccess::makeClient(site, *clients)->verify(); },
        [self = shared_from_this()](TaskResult<VerifyResponse> result) {
            if (result.ok()) {
                self->endCheck(VerifyResult{std::move(result.value()), {}});
            } else {
                self->endCheck(VerifyResult{std::nullopt, QString::fromStdString(result.error()->message)});
            }
        });
    return true;
}

void SyncConfigController::disconnect() {
    if (isConnected()) {
        // The secret store account to remove; connect stores the address here.
        const std::string account = site_.remoteSyncConfig->apiKeyRef;
        bool shared = false;
        // Example: sites A and B both have apiKeyRef set to the same address. Disconnecting A
        // finds B, shared becomes true and the item is kept. Once shared is true, || skips the
        // remaining comparisons.
        for (const Site& other : appState_.sites()) {
            shared = shared ||
                     (other.id != site_.id && other.remoteSyncConfig && other.remoteSyncConfig->apiKeyRef == account);
        }
        // Another site connected to the same address uses the same item: it stays.
        if (!shared) {
            // Counted before the task starts, so canConnect and isRemovingKey reflect the removal
            // until its callback runs.
            ++pendingRemovals_;
            runInPool(
                &appState_, [account] { KeychainHelper::remove(account); },
                [self = shared_from_this()](const TaskResult<void>&) {
                    // A failed removal is not reported: the connection is gone all the same.
                    --self->pendingRemovals_;
                    emit self->changed();
                });
        }
    }
    // Also runs for a site that is not connected, writing an empty connection to its store record.
    storeConnection(site_.id, std::nullopt);
    remoteURL_.clear();
    apiKey_.clear();
    verifyResult_.reset();
    emit changed();
}

void SyncConfigController::setEnvironment(RemoteEnvironment environment) {
    if (!isConnected()) return;
    // Starts from the store's record rather than site_, so only the environment changes and any
    // newer connection fields from another panel are kept.
    auto current = appState_.siteStore().site(site_.id);
    if (!current || !current->remoteSyncConfig) return;
    RemoteSyncConfig config = *current->remoteSyncConfig;
    config.environment = environment;
    storeConnection(site_.id, config);
}

void SyncConfigController::storeConnection(const std::string& siteID, std::optional<RemoteSyncConfig> config) {
    // The stored record as it is now, not the copy this panel was given: other panels may
    // have changed it since.
    auto current = appState_.siteStore().site(siteID);
    // A site no longer in the store is not recreated; the write is dropped.
    if (!current) return;
    current->remoteSyncConfig = std::move(config);
    appState_.siteStore().update(*current);
}

}  // namespace qvrn
