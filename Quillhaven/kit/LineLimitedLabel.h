#pragma once

#include <QLabel>

namespace qvrn {

// Plain text wrapped onto at most a given number of lines, the last of them cut with an
// ellipsis when the text goes on; its tooltip holds the whole text. It asks for the height
// of the lines it shows at its width, so the layout around it never clips or covers them.
class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    explicit LineLimitedLabel(int maxLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    // The lines as drawn at the label's width.
    QStringList shownLines() const { return shown_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList linesAt(int width) const;
    void relayOut();

    int maxLines_;
    QString fullText_;
    QStringList shown_;
};

}  // namespace qvrn
