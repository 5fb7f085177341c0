#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QListView;
class QStackedWidget;
class QToolButton;

namespace qvrn {

class AppState;
class SiteListModel;

// The left column of the main window: the stored sites with their statuses, whose selection
// is the application's selection, and where new sites come from (the "Add" menu, the empty
// list's buttons and the Site menu's commands open the new-site and import sheets).
class SidebarView : public QWidget {
    Q_OBJECT
public:
    enum class Sheet { none, createSite, importSite };

    explicit SidebarView(AppState& appState, QWidget* parent = nullptr);
    // An open sheet goes with the sidebar.
    ~SidebarView() override;

    // Opens the sheet unless it is already open. While the other sheet is up, this one opens
    // once that one closes.
    void openSheet(Sheet sheet);
    Sheet openSheetKind() const;
    QDialog* currentSheet() const { return currentSheet_; }

    QListView* list() const { return list_; }
    SiteListModel* model() const { return model_; }
    QToolButton* addButton() const { return addButton_; }

private:
    void showSelection();
    void selectionMoved();
    void updateEmptyState();
    void updatePulse();
    void sheetClosed();
    bool isMeant(const QString& target) const;

    AppState& appState_;
    SiteListModel* model_;
    QListView* list_;
    QStackedWidget* pages_;
    QToolButton* addButton_;
    QPointer<QDialog> currentSheet_;
    Sheet currentKind_ = Sheet::none;
    Sheet pendingSheet_ = Sheet::none;
    QTimer pulse_;
    bool showingSelection_ = false;
};

}  // namespace qvrn
