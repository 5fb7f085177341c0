#pragma once

#include "site/RemoteEnvironment.h"
#include "site/Site.h"
#include "sync/VerifyResponse.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace qvrn {

class AppState;

// The remote connection of one site: the fields of the connect form, the connection check
// (connect and test), the environment and the disconnect. The only writer of a site's
// remote connection and of the secret store item of its API key.
//
// Hold it in a shared_ptr (create()): a check under way keeps its controller alive, so a
// connect that succeeds after the panel closed still stores what it verified.
class SyncConfigController : public QObject, public std::enable_shared_from_this<SyncConfigController> {
    Q_OBJECT
public:
    // The outcome of the last check: the plugin's answer, or the message of what failed.
    struct VerifyResult {
        std::optional<VerifyResponse> response;
        QString message;
        bool success() const { return response.has_value(); }
    };

    static std::shared_ptr<SyncConfigController> create(AppState& appState, const Site& site);
    SyncConfigController(AppState& appState, Site site);

    const Site& site() const { return site_; }
    // A newer value of the site; another site starts from empty fields and no result.
    void setSite(const Site& site);

    bool isConnected() const { return site_.remoteSyncConfig.has_value(); }

    const QString& remoteURL() const { return remoteURL_; }
    const QString& apiKey() const { return apiKey_; }
    void setRemoteURL(const QString& url);
    void setApiKey(const QString& key);

    bool isVerifying() const { return isVerifying_; }
    const std::optional<VerifyResult>& verifyResult() const { return verifyResult_; }
    // Both fields hold text (blanks count), no check runs and no key removal is pending.
    bool canConnect() const;
    // Disconnect is removing the key from the secret store.
    bool isRemovingKey() const { return pendingRemovals_ > 0; }

    // The warning for an address that sends the key in clear: the typed one on the connect
    // form, the stored one on the connected face.
    std::optional<QString> insecureWarning() const;
    static const QString insecureWarningText;
    static const QString credentialsInURLText;

    // The result texts.
    QString successLine() const;  // "Connected! WP 6.5, Plugin v1.2.0"
    QString wpText() const;  // "WP 6.5"
    QString phpText() const;  // "PHP 8.2", "PHP ?"
    QString pluginText() const;  // "v1.2.0"

    void prefillRemoteURL();
    // Each returns false when it starts nothing.
    bool connectAndVerify();
    bool testConnection();
    void disconnect();
    void setEnvironment(RemoteEnvironment environment);

signals:
    void changed();
    // A check ended (its result is in verifyResult()).
    void checkFinished();

private:
    void setResult(std::optional<VerifyResult> result);
    void endCheck(std::optional<VerifyResult> result);
    // Writes the store's current record of the site with only its connection changed.
    void storeConnection(const std::string& siteID, std::optional<RemoteSyncConfig> config);

    AppState& appState_;
    Site site_;
    QString remoteURL_;
    QString apiKey_;
    bool isVerifying_ = false;
    std::optional<VerifyResult> verifyResult_;
    int pendingRemovals_ = 0;
};

}  // namespace qvrn
