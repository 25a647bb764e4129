#pragma once

// TEllipsisLabel: a text label that wraps its text at word boundaries, centres the lines
// vertically, and ends the last line that fits with an ellipsis when the text needs more lines
// than its height holds. The text is kept whole; only the drawing is cut.

#include <QFrame>
#include <QString>

class TEllipsisLabel final : public QFrame
{
public:
    explicit TEllipsisLabel(QWidget* AParent = nullptr);

    const QString& text() const noexcept { return FText; }
    void setText(const QString& AText);

    // The lines as they are drawn at the label's current size; the last one carries the
    // ellipsis when the text is cut.
    QStringList VisibleLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* AEvent) override;

private:
    QString FText;
};
