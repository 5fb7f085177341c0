#pragma once

#include <QDialog>

#include <memory>

class QComboBox;

namespace qvrn {

class Preferences;

// The settings window: the default PHP version and web server, and where the application
// keeps its sites and its own files. A pick is stored at once; there is no save step. Like
// every window it closes and quits by its File menu and keys.
class PreferencesView : public QDialog {
    Q_OBJECT
public:
    PreferencesView(std::shared_ptr<Preferences> preferences, QString sitesDirectory, QString configDirectory,
                    QWidget* parent = nullptr);

    QComboBox* phpVersionPicker() const { return phpVersion_; }
    QComboBox* webServerPicker() const { return webServer_; }

    // Shows the stored values again (also those changed outside this window).
    void showStoredValues();

    // A folder as the user knows it: the home folder written as "~", with a closing "/".
    static QString displayPath(const QString& path, const QString& home);

signals:
    void quitRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<Preferences> preferences_;
    QComboBox* phpVersion_;
    QComboBox* webServer_;
};

}  // namespace qvrn
