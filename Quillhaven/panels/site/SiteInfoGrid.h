#pragma once

#include "site/SSLCertStatus.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QToolButton;

namespace qvrn {

class ElidedLabel;
struct Site;

// The facts of one site: web server, PHP version, ports, certificate, folder and creation
// date, each under a right-aligned label.
class SiteInfoGrid : public QWidget {
    Q_OBJECT
public:
    explicit SiteInfoGrid(QWidget* parent = nullptr);

    void setSite(const Site& site);
    void setCertStatus(const std::optional<SSLCertStatus>& status);

    QLabel* valueLabel(const QString& rowName) const;
    QLabel* certText() const { return certText_; }
    QToolButton* folderButton() const { return folderButton_; }

    // ":8080": ports never take a grouping separator.
    static QString portText(std::int64_t port);
    static QString certStatusText(const std::optional<SSLCertStatus>& status);
    // The certificate's symbol name; empty while no check has ended.
    static QString certStatusSymbol(const std::optional<SSLCertStatus>& status);
    // Green when installed, orange when expired or unreadable, else the secondary colour.
    QColor certStatusColour(const std::optional<SSLCertStatus>& status) const;
    static QString createdText(TimePoint createdAt);

signals:
    void revealFolderRequested();

private:
    QLabel* addRow(const QString& label, QWidget* value = nullptr);

    QLabel* webServer_;
    QLabel* phpVersion_;
    QLabel* httpPort_;
    QLabel* httpsPort_;
    QLabel* mysqlPort_;
    QLabel* certIcon_;
    QLabel* certText_;
    ElidedLabel* folder_;
    QToolButton* folderButton_;
    QLabel* created_;
    int rows_ = 0;
};

}  // namespace qvrn
