/*
 * Appends timestamped lines to an optional log file and optionally to standard output, serializing
 * writers with a mutex so concurrent lines do not interleave.
 */
#include "RefServerLog.h"

#include "common/Exceptions.h"

#include <QDateTime>
#include <cstdio>

TRefServerLog::TRefServerLog(const QString& AFileName, bool AToStdout)
    : FFile(AFileName), FToStdout(AToStdout)
{
    // An empty file name means no file, and Write then only copies to stdout when asked.
    if (!AFileName.isEmpty() && !FFile.open(QIODevice::Append | QIODevice::Text))
        throw Exception(QStringLiteral("Cannot open the log file \"%1\": %2")
                            .arg(AFileName, FFile.errorString()));
}

void TRefServerLog::Write(const QString& ALine)
{
    const QByteArray line =
        (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + ALine + u'\n').toUtf8();
    const std::lock_guard<std::mutex> guard(FLock);
    if (FFile.isOpen()) {
        FFile.write(line);
        FFile.flush();
    }
    if (FToStdout) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
}
