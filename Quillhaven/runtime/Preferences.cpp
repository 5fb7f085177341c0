#include "runtime/Preferences.h"

namespace qvrn {

Preferences::Preferences() : settings_(std::make_unique<QSettings>()) {}

Preferences::Preferences(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

// A key that holds anything but one string counts as absent. A list of one string reads
// back from the settings file as that string, so it counts as the string.
QString Preferences::text(const char* key, const char* fallback) const {
    const QVariant value = settings_->value(key);
    if (value.typeId() == QMetaType::QString) return value.toString();
    if (value.typeId() == QMetaType::QStringList && value.toStringList().size() == 1) {
        return value.toStringList().front();
    }
    return QString::fromUtf8(fallback);
}

QString Preferences::defaultPHPVersion() const { return text(phpVersionKey, "8.3"); }
QString Preferences::defaultWebServer() const { return text(webServerKey, "apache"); }

void Preferences::setDefaultPHPVersion(const QString& version) {
    settings_->setValue(phpVersionKey, version);
    settings_->sync();
}

void Preferences::setDefaultWebServer(const QString& server) {
    settings_->setValue(webServerKey, server);
    settings_->sync();
}

void Preferences::reload() { settings_->sync(); }

}  // namespace qvrn
