/*
 * Starts the reference server as a child process and learns its listening port from the first line
 * of its standard output, which goes to a file rather than a pipe. Start and StartWithCorba only
 * build argument lists for Launch. Launch sets FPort, and FCorbaPort when a second ready line is
 * present, only after the process has started and printed its first line. Stop ends the process
 * through E2e::StopProcess, which does nothing if the server is no longer running.
 */
#include "RefServerProcess.h"

#include "Polling.h"

#include <QFile>
#include <QRegularExpression>

// APort is passed through unchanged; whatever port the server reports is what ends up in FPort.
bool TRefServerProcess::Start(const QString& AProgram, const QString& AConfigFile,
                              const QString& ALogFile, QString& AError, int APort)
{
    return Launch(AProgram,
                  {QStringLiteral("--config"), AConfigFile, QStringLiteral("--port"),
                   QString::number(APort), QStringLiteral("--log"), ALogFile},
                  ALogFile, AError);
}

bool TRefServerProcess::StartWithCorba(const QString& AProgram, const QString& AConfigFile,
                                       const QString& ALogFile, QString& AError)
{
    // Both ports are given as "0", so the test cannot know them in advance and reads both back
    // from the ready lines.
    return Launch(AProgram,
                  {QStringLiteral("--config"), AConfigFile, QStringLiteral("--port"),
                   QStringLiteral("0"), QStringLiteral("--corba-port"), QStringLiteral("0"),
                   QStringLiteral("--log"), ALogFile},
                  ALogFile, AError);
}

bool TRefServerProcess::Launch(const QString& AProgram, const QStringList& AArguments,
                               const QString& ALogFile, QString& AError)
{
    // Its standard output goes to a file beside the log, which nothing has to keep reading: a
    // pipe that nobody empties would stop the server once it is full.
    const QString outputFile = ALogFile + QStringLiteral(".stdout");
    FProcess.setStandardOutputFile(outputFile);
    FProcess.start(AProgram, AArguments);
    // Waiting for the start itself uses StepWait, converted to the int milliseconds QProcess
    // expects.
    if (!FProcess.waitForStarted(static_cast<int>(E2e::StepWait.count()))) {
        AError = QStringLiteral("refserver did not start: ") + FProcess.errorString();
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
    QByteArray output;
    // The output file is read in full on every poll until it holds a newline or the server has
    // already ended.
    const bool ready = E2e::WaitUntil([&] {
        QFile file(outputFile);
        if (file.open(QIODevice::ReadOnly))
            output = file.readAll();
        // waitForFinished(0) lets QProcess notice an early end without an event loop.
        return output.contains('\n') || FProcess.state() == QProcess::NotRunning ||
               FProcess.waitForFinished(0);
    });
    const QRegularExpressionMatch match =
        listening.match(QString::fromUtf8(output.left(output.indexOf('\n'))));
    if (!ready || !match.hasMatch()) {
        AError = QStringLiteral("refserver did not report its port: ") +
                 QString::fromLocal8Bit(output + FProcess.readAllStandardError());
        return false;
    }
    // The captured group is only digits, so toInt cannot see stray text.
    FPort = match.captured(1).toInt();
    // The server writes both ready lines at once.
    static const QRegularExpression corba(
        QStringLiteral("^corba listening on 127\\.0\\.0\\.1:(\\d+)$"),
        QRegularExpression::MultilineOption);
    // Multiline matching searches the whole output, not just the first line; when there is no
    // corba line, as with Start, FCorbaPort stays 0.
    const QRegularExpressionMatch corbaMatch = corba.match(QString::fromUtf8(output));
    FCorbaPort = corbaMatch.hasMatch() ? corbaMatch.captured(1).toInt() : 0;
    return true;
}

void TRefServerProcess::Stop()
{
    E2e::StopProcess(FProcess);
}
