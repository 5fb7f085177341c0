#pragma once

#include <QColor>
#include <QPushButton>
#include <QTimer>

namespace qvrn {

// A bordered button tinted with a colour, with a symbol before its title. While its action
// runs it shows a small spinner in place of the symbol and is disabled.
class ActionButton : public QPushButton {
    Q_OBJECT
public:
    ActionButton(const QString& title, const QString& symbol, const QColor& color, QWidget* parent = nullptr);

    void setContent(const QString& title, const QString& symbol, const QColor& color);
    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    void setDisabledState(bool disabled);
    const QString& symbolName() const { return symbol_; }

    QSize sizeHint() const override;

private:
    void applyEnabled();
    void showSymbol();
    void paintSpinnerFrame();

    QString symbol_;
    bool loading_ = false;
    bool disabled_ = false;
    int angle_ = 0;
    QTimer spin_;
};

}  // namespace qvrn
