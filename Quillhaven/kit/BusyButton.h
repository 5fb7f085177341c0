#pragma once

#include <QIcon>
#include <QPushButton>

namespace qvrn {

class Spinner;

// A push button that, while its action runs, shows the spinner in place of its icon and is
// disabled. The text and the button's size stay as they were.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    BusyButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    Spinner* spinner() const { return spinner_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSpinner();

    QIcon icon_;
    Spinner* spinner_;
    bool busy_ = false;
};

}  // namespace qvrn
