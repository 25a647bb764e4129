#pragma once

// The bounds on everything that comes from outside: the server's answers, its files, the time
// it takes. One process-wide set, read by the HTTP back-ends, the payload codec, the server jobs
// and the update engines. The defaults are far above what a real deployment needs; the start-up
// replaces those an administrator may change from the connection settings (see
// LoadInputLimits in server/ConnectionSettings.h).
//
// Past a bound the operation ends with an error that says which bound was passed; the caller's
// usual failure path (roll back, report) follows. InputLimits() and SetInputLimits() may be
// called from any thread.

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
    // How long a connection may take to be made, and how long a transfer may go without
    // receiving or sending a byte, in seconds.
    int ConnectTimeoutSeconds = 30;
    int StallTimeoutSeconds = 300;
};

TInputLimits InputLimits();
void SetInputLimits(const TInputLimits& ALimits);

// The text of the error raised when AWhat passes its bound ALimit:
// "<AWhat> exceeds the limit of <ALimit> <AUnit>.".
QString LimitExceededMessage(const QString& AWhat, qint64 ALimit, const QString& AUnit);
