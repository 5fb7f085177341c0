/*
 * Declares the window-modal import dialog: a QDialog subclass that holds a shared
 * ImportController, a ProgressAdapter and raw pointers to the child widgets of each section. Six
 * private build methods each return one section's widget, and render, renderManifest and
 * renderSites are the private refresh entry points over those pointers. Widget classes are only
 * forward-declared, so including this header brings in QDialog and standard headers but no other
 * widget headers.
 */
#pragma once

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace qvrn {

class AppState;
class Spinner;
class ElidedLabel;
class ImportController;
class ProgressAdapter;
class SymbolLabel;
class SyncProgressView;

// The sheet that imports an export package into a new or an existing site. Window-modal,
// opened with open(), deleted on close; an import it started goes on after it closes
// (the controller outlives it).
class ImportSheet : public QDialog {
    Q_OBJECT
public:
    explicit ImportSheet(AppState& appState, QWidget* parent = nullptr);
    ~ImportSheet() override;

    // Returns the shared pointer by reference; a caller that copies it shares ownership and keeps
    // the controller alive after the sheet is deleted.
    const std::shared_ptr<ImportController>& controller() const { return controller_; }

private:
    QWidget* buildPackageSection();
    QWidget* buildDetailsSection();
    QWidget* buildOptionsSection();
    QWidget* buildDestinationSection();
    QWidget* buildErrorBlock();
    QWidget* buildButtonBar();
    void chooseFile();
    void render();
    void renderManifest();
    void renderSites();
    void bringIntoView(QWidget* widget);

    AppState& appState_;
    std::shared_ptr<ImportController> controller_;
    ProgressAdapter* progressAdapter_;
    QScrollArea* scroll_;
    // progressShown_ starts false and errorShown_ starts empty; the widget pointers have no
    // initialisers and are left for the constructor to set.
    bool progressShown_ = false;
    std::optional<std::string> errorShown_;
    QLabel* fileIcon_;
    ElidedLabel* fileName_;
    QLabel* noFileLabel_;
    QWidget* packageSections_;
    QGridLayout* detailsGrid_;
    ElidedLabel* sourceSite_;
    QLabel* wordPressLabel_;
    ElidedLabel* wordPress_;
    QLabel* exportedLabel_;
    ElidedLabel* exported_;
    QHBoxLayout* includeTags_;
    QCheckBox* databaseBox_;
    QCheckBox* filesBox_;
    QRadioButton* newSiteRadio_;
    QRadioButton* existingSiteRadio_;
    QWidget* newSiteBox_;
    QLineEdit* siteNameField_;
    QComboBox* phpPicker_;
    QComboBox* serverPicker_;
    QWidget* existingSiteBox_;
    QComboBox* sitePicker_;
    SyncProgressView* progressView_;
    QWidget* errorBlock_;
    SymbolLabel* errorLine_;
    QWidget* retryRow_;
    SymbolLabel* retryNote_;
    QPushButton* retryButton_;
    QPushButton* importButton_;
    Spinner* importSpinner_;
    QLabel* waitNote_;
};

}  // namespace qvrn
