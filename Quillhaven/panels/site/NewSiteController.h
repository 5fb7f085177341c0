#pragma once

#include "site/PHPVersion.h"
#include "site/PortAllocator.h"
#include "site/WebServer.h"

#include <QObject>
#include <QString>

#include <optional>
#include <string>

namespace qvrn {

class AppState;

// The form of the new-site sheet and the creation it starts. It belongs to the AppState,
// not to the sheet: a creation that ends after the sheet closed still stores the site,
// marks it running and selects it. Ports are chosen and held here before the creation
// starts, so creations under way never take the same ports.
class NewSiteController : public QObject {
    Q_OBJECT
public:
    explicit NewSiteController(AppState& appState);

    const QString& siteName() const { return siteName_; }
    void setSiteName(const QString& name);
    PHPVersion phpVersion() const { return phpVersion_; }
    void setPHPVersion(PHPVersion version) { phpVersion_ = version; }
    WebServer webServer() const { return webServer_; }
    void setWebServer(WebServer server) { webServer_ = server; }
    bool isCreating() const { return isCreating_; }
    const std::optional<QString>& error() const { return error_; }

    // The slug the name gets; empty while the name is empty.
    QString slugPreview() const;
    bool canCreate() const;

    void createSite();
    // The sheet went away: the controller goes too, at once or once its creation ended.
    void sheetClosed();

signals:
    void siteNameChanged();
    void creatingChanged();
    void errorChanged();
    // The site was created, stored and selected: the sheet closes.
    void created();

private:
    void fail(const QString& message);
    void createOnPorts(const std::string& token, const std::string& name, PHPVersion php, WebServer web,
                       const PortAllocator::Ports& ports);

    AppState& appState_;
    QString siteName_;
    PHPVersion phpVersion_ = PHPVersion::php83;
    WebServer webServer_ = WebServer::apache;
    bool isCreating_ = false;
    std::optional<QString> error_;
    bool sheetClosed_ = false;
};

}  // namespace qvrn
