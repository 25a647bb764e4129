/*
 * Draws word-wrapped text in a frame, limited to the lines its height holds. VisibleLines does all
 * the layout: it normalises line breaks, wraps each paragraph with QTextLayout at the content
 * width and, at the last line that fits, joins the rest of the text into one line elided on the
 * right. paintEvent only draws those lines, centred vertically, and setText stores the text and
 * schedules a repaint.
 */
#include "ui/EllipsisLabel.h"

#include "ui/DisplayText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>

TEllipsisLabel::TEllipsisLabel(QWidget* AParent) : QFrame(AParent)
{
    // Expanding vertically, so surrounding layouts hand it spare height that it can fill with more
    // lines.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

void TEllipsisLabel::setText(const QString& AText)
{
    // An unchanged text causes no repaint.
    if (AText == FText)
        return;
    FText = AText;
    update();
}

QStringList TEllipsisLabel::VisibleLines() const
{
    QStringList result;
    const QRect area = contentsRect();
    // No lines for an empty text or a zero-width area, so paintEvent draws nothing.
    if (FText.isEmpty() || area.width() <= 0)
        return result;
    const QFontMetrics metrics(font());
    // For example, a 50 px area with 16 px line spacing holds 3 lines; an area shorter than one
    // line still gets 1.
    const int maxLines = std::max(1, area.height() / std::max(1, metrics.lineSpacing()));
    const QStringList paragraphs = DisplayText(FText).split(QLatin1Char('\n'));

    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(area.width());
            const QString lineText = paragraph.mid(line.textStart(), line.textLength());
            // True when the line about to be added is the last one that fits.
            if (result.size() + 1 == maxLines) {
                // The last line that fits: is anything left after it?
                const bool moreText = line.textStart() + line.textLength() < paragraph.size() ||
                                      p + 1 < paragraphs.size();
                if (moreText) {
                    // The remaining paragraphs are joined with spaces, because only one line is
                    // left to draw, so their line breaks are lost in the elided line.
                    QString rest = paragraph.mid(line.textStart());
                    for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                        rest += QLatin1Char(' ') + paragraphs.at(q);
                    result.append(metrics.elidedText(rest, Qt::ElideRight, area.width()));
                    layout.endLayout();
                    return result;
                }
            }
            // Trimmed, so spaces at a wrap point do not shift or widen the drawn line.
            result.append(lineText.trimmed());
        }
        layout.endLayout();
    }
    return result;
}

QSize TEllipsisLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // About twenty characters wide and one line high, plus the margins.
    return QSize(metrics.horizontalAdvance(QLatin1Char('x')) * 20 + margins.left() +
                     margins.right(),
                 metrics.lineSpacing() + margins.top() + margins.bottom());
}

QSize TEllipsisLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // Only the margins, so the label may shrink to nothing; at zero content width VisibleLines
    // returns no lines.
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void TEllipsisLabel::paintEvent(QPaintEvent* AEvent)
{
    QFrame::paintEvent(AEvent);
    const QStringList lines = VisibleLines();
    if (lines.isEmpty())
        return;
    const QFontMetrics metrics(font());
    const QRect area = contentsRect();
    const int height = static_cast<int>(lines.size()) * metrics.lineSpacing();
    // With a 60 px area and two 16 px lines, the first line starts 14 px below the top. When a
    // single line is taller than the area, the offset is negative and the line overflows equally
    // at top and bottom.
    int y = area.top() + (area.height() - height) / 2;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    for (const QString& line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += metrics.lineSpacing();
    }
}
