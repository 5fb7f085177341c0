#pragma once

#include <QDialog>
#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qvrn {

class AppState;
class Spinner;
class NewSiteController;

// The sheet that creates a new local site. Window-modal, opened with open(), deleted on
// close. Closing it does not stop a creation under way (its controller finishes it).
class NewSiteSheet : public QDialog {
    Q_OBJECT
public:
    explicit NewSiteSheet(AppState& appState, QWidget* parent = nullptr);
    ~NewSiteSheet() override;

    // The form's controller; null once a creation that outlived the sheet has ended.
    NewSiteController* controller() const;
    QLineEdit* nameField() const { return name_; }
    QComboBox* phpPicker() const { return php_; }
    QComboBox* webServerPicker() const { return webServer_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* slugLabel() const { return slug_; }
    bool isPreviewShown() const;

private:
    void updateForm();

    QPointer<NewSiteController> controller_;
    QLineEdit* name_;
    QLabel* urlName_;
    QLabel* url_;
    QLabel* slugName_;
    QLabel* slug_;
    QComboBox* php_;
    QComboBox* webServer_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* create_;
    Spinner* spinner_;
};

}  // namespace qvrn
