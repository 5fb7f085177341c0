#pragma once

#include "site/Site.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace qvrn {

class AppState;
class Spinner;
class ContentBrowserController;
class ContentRowModel;
class ContentRowView;
class SymbolLabel;

// The "Content" card of a connected site: the items of one post type on both sites, with
// push and pull of one item. A thin view over ContentBrowserController.
class ContentBrowser : public QWidget {
    Q_OBJECT
public:
    ContentBrowser(AppState& appState, const Site& site, QWidget* parent = nullptr);

    const Site& site() const;
    // A newer value of the same site (its remote connection changed, say).
    void setSite(const Site& site);

    ContentBrowserController* controller() const { return controller_; }
    ContentRowModel* model() const { return model_; }
    const std::vector<ContentRowView*>& rowViews() const { return rowViews_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildRunningSection(QVBoxLayout* card);
    void render();
    void syncTypes();
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void moveRow(int from, int to);
    void refreshRows(int first, int last);
    void finishRowChange();

    ContentBrowserController* controller_;
    ContentRowModel* model_;
    QToolButton* refreshButton_;
    QLabel* stoppedHint_;
    QWidget* runningSection_;
    QComboBox* typePicker_;
    QLineEdit* filterField_;
    Spinner* filterSpinner_;
    QWidget* loadingLine_;
    QLabel* emptyLabel_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    SymbolLabel* waitLine_;
    SymbolLabel* statusLine_;
    SymbolLabel* errorLine_;
    std::vector<ContentRowView*> rowViews_;
    bool updatingTypes_ = false;
};

}  // namespace qvrn
