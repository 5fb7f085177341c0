#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace qvrn {

// The two defaults the preferences window edits, kept in the user's settings under
// "defaultPHPVersion" and "defaultWebServer". Read as stored, even when a value matches
// no choice; written at once.
class Preferences {
public:
    static constexpr const char* phpVersionKey = "defaultPHPVersion";
    static constexpr const char* webServerKey = "defaultWebServer";

    // The application's settings.
    Preferences();
    // Tests keep their own file.
    explicit Preferences(std::unique_ptr<QSettings> settings);

    QString defaultPHPVersion() const;  // "8.3" while nothing is stored
    QString defaultWebServer() const;  // "apache" while nothing is stored
    void setDefaultPHPVersion(const QString& version);
    void setDefaultWebServer(const QString& server);

    // Picks up changes another process made to the file.
    void reload();

private:
    QString text(const char* key, const char* fallback) const;

    std::unique_ptr<QSettings> settings_;
};

}  // namespace qvrn
