/*
 * Starts Xvfb as a child process and learns from it which display number it took. Start launches
 * it with -displayfd 1 and polls its standard output until a full line arrives or the process
 * ends. It then stores a colon followed by that number as the name. The destructor stops the
 * process through E2e::StopProcess, whether or not Start succeeded.
 */
#include "XvfbDisplay.h"

#include "Polling.h"

#include <QStandardPaths>

TXvfbDisplay::~TXvfbDisplay()
{
    E2e::StopProcess(FProcess);
}

bool TXvfbDisplay::Start(QString& AError)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        AError = QStringLiteral("Xvfb is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    // -displayfd 1: the server writes the display number it took to its standard output once it
    // accepts clients, which is the moment to go on.
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard error goes to the null device instead of an unread pipe; only standard output
    // carries the number.
    FProcess.setStandardErrorFile(QProcess::nullDevice());
    FProcess.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                             QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!FProcess.waitForStarted(static_cast<int>(E2e::StepWait.count()))) {
        AError = QStringLiteral("Xvfb did not start: ") + FProcess.errorString();
        return false;
    }
    QByteArray output;
    // The number may arrive in pieces, so each round waits at most one PollInterval and appends
    // what came. The loop also ends once Xvfb has exited, so a server that died early is not
    // waited on for the whole time-out.
    const bool ready = E2e::WaitUntil([&] {
        FProcess.waitForReadyRead(static_cast<int>(E2e::PollInterval.count()));
        output += FProcess.readAllStandardOutput();
        return output.contains('\n') || FProcess.state() == QProcess::NotRunning;
    });
    bool ok = false;
    // The line is the number and a newline; "1\n" trims to 1 and gives the name ":1". Anything
    // else, or an exit before any digits, fails toInt and reports the raw output.
    const int number = output.trimmed().toInt(&ok);
    if (!ready || !ok) {
        AError = QStringLiteral("Xvfb gave no display number (output \"%1\")")
                     .arg(QString::fromLocal8Bit(output));
        return false;
    }
    FName = QLatin1Char(':') + QString::number(number);
    return true;
}
