/*
 * Pairs are replaced first, so each CR LF yields one LF, not two.
 */
#include "ui/DisplayText.h"

QString DisplayText(const QString& AText)
{
    QString text = AText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
