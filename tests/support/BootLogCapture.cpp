#include "BootLogCapture.h"

#include "runtime/AppGlobals.h"
#include "runtime/BootLog.h"

#include <QFile>
#include <QRegularExpression>

BootLogCapture::BootLogCapture() : FSavedFolder(BootLogFolder), FSavedSuffix(LogSuffix)
{
    BootLogFolder = FFolder.Path() + QLatin1Char('/');
    LogSuffix.clear();
}

BootLogCapture::~BootLogCapture()
{
    BootLogFolder = FSavedFolder;
    LogSuffix = FSavedSuffix;
}

QStringList BootLogCapture::Lines() const
{
    return ReadLines(FFolder.PathOf(QStringLiteral("VyrBoot.log")));
}

QStringList BootLogCapture::ReadLines(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // "dd.MM.yyyy hh:mm:ss " opens every line.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{2}\\.\\d{2}\\.\\d{4} \\d{2}:\\d{2}:\\d{2} "));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        line.remove(stamp);
    return lines;
}
