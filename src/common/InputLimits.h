#pragma once

// The process-wide bounds on what comes from outside (answer sizes, files, waits). The defaults are
// far above real needs; the start-up applies the connection settings. Past a bound an operation
// fails with LimitExceededMessage and the caller's usual failure path follows. Any thread.

#include <QString>
#include <QtGlobal>

struct TInputLimits
{
    // One HTTP answer body as received, before decompression.
    qint64 MaxAnswerSize = qint64(16) << 20;
    // One decompressed payload.
    qint64 MaxInflatedSize = qint64(16) << 20;
    // One file downloaded from the server.
    qint64 MaxFileSize = qint64(2) << 30;
    // Elements of one kind taken from one answer (the FILE elements of "compare_files").
    qint64 MaxAnswerElements = 200000;
    // How long a waiting job's status is polled before the wait is given up, in seconds.
    int JobWaitSeconds = 4 * 3600;
    // Seconds to connect, and without any byte moving.
    int ConnectTimeoutSeconds = 30;
    int StallTimeoutSeconds = 300;
    // The update journal an interrupted run left in the program folder (a few lines per file).
    qint64 MaxJournalSize = qint64(64) << 20;
};

TInputLimits InputLimits();
void SetInputLimits(const TInputLimits& ALimits);

// "<AWhat> exceeds the limit of <ALimit> <AUnit>.".
QString LimitExceededMessage(const QString& AWhat, qint64 ALimit, const QString& AUnit);
