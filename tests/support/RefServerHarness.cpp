/*
 * Runs the reference server as a child process and learns its ports from the server's standard
 * output. Launch starts the server with the config and launch options, waits for one or two ready
 * lines, and parses the port numbers from them. StartProcess, Restart and the destructor each stop
 * any running process first, and Restart relaunches on the port the last start reported. The log
 * readers parse the server's log file after the fact.
 */
#include "RefServerHarness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

namespace {

constexpr int StartWaitMs = 20000;
constexpr int StopWaitMs = 10000;

} // namespace

TRefServerConfigBuilder& TRefServerConfigBuilder::First(const QByteArray& AText)
{
    // The text is prepended, so it comes before every section added earlier.
    FText.prepend(AText);
    return *this;
}

TRefServerConfigBuilder& TRefServerConfigBuilder::Section(const QByteArray& AName,
                                                          const QByteArray& ALines)
{
    // The next section starts right after ALines, so ALines needs its own final newline:
    // Section("a", "x=1\n") adds "[a]\nx=1\n".
    FText += '[' + AName + "]\n" + ALines;
    return *this;
}

TRefServerConfigBuilder& TRefServerConfigBuilder::Then(const QByteArray& AText)
{
    FText += AText;
    return *this;
}

TRefServerHarness::~TRefServerHarness()
{
    // Ends the server process so that it does not outlive the harness.
    TRefServerHarness::Stop();
}

QString TRefServerHarness::WriteConfig(const QByteArray& AConfig) const
{
    return FFolder.WriteFile(QStringLiteral("refserver.ini"), AConfig);
}

QString TRefServerHarness::WriteConfig(const TRefServerConfigBuilder& AConfig) const
{
    return WriteConfig(AConfig.Text());
}

bool TRefServerHarness::StartProcess(const QString& AConfigFile, const TRefServerLaunch& ALaunch,
                                     QString& AError)
{
    Stop();
    FConfigFile = AConfigFile;
    FLaunch = ALaunch;
    // Without a log file, the server writes its log into the harness folder as server.log.
    if (FLaunch.LogFile.isEmpty())
        FLaunch.LogFile = FFolder.PathOf(QStringLiteral("server.log"));
    FLogFile = FLaunch.LogFile;
    return Launch(AError);
}

bool TRefServerHarness::Launch(QString& AError)
{
    // The ports are cleared first so that a failed launch leaves no port from an earlier run.
    FPort = 0;
    FCorbaPort = 0;
    QStringList arguments{QStringLiteral("--config"), FConfigFile,
                          QStringLiteral("--port"),   QString::number(FLaunch.Port),
                          QStringLiteral("--log"),    FLaunch.LogFile};
    // A CORBA port of 0 lets the server choose; the chosen port is read from the server's output,
    // like the main one.
    if (FLaunch.Corba)
        arguments << QStringLiteral("--corba-port") << QStringLiteral("0");
    // A pipe that nobody empties would stop the server once it is full: a file instead.
    const QString outputFile = FLaunch.LogFile + QStringLiteral(".stdout");
    FProcess.setStandardOutputFile(outputFile);
    FProcess.start(FLaunch.Program, arguments);
    if (!FProcess.waitForStarted(StartWaitMs)) {
        AError = QStringLiteral("refserver did not start: ") + FProcess.errorString();
        return false;
    }
    // The server writes its ready lines at once, the CORBA one second.
    const int lines = FLaunch.Corba ? 2 : 1;
    QByteArray output;
    const QDeadlineTimer deadline(StartWaitMs);
    // The file is reread whole on each pass, until it holds enough lines or the deadline passes.
    while (output.count('\n') < lines && !deadline.hasExpired()) {
        QFile file(outputFile);
        if (file.open(QIODevice::ReadOnly))
            output = file.readAll();
        // waitForFinished notices an early end without an event loop.
        if (output.count('\n') < lines && FProcess.waitForFinished(20))
            break;
    }
    static const QRegularExpression listening(
        QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression corba(
        QStringLiteral("^corba listening on 127\\.0\\.0\\.1:(\\d+)$"),
        QRegularExpression::MultilineOption);
    const QString text = QString::fromUtf8(output);
    const QRegularExpressionMatch match = listening.match(text);
    const QRegularExpressionMatch corbaMatch = corba.match(text);
    // A missing port line also covers a server that exited early; its standard error is appended
    // to help show why.
    if (!match.hasMatch() || (FLaunch.Corba && !corbaMatch.hasMatch())) {
        AError = QStringLiteral("refserver did not report its port: ") + text +
                 QString::fromLocal8Bit(FProcess.readAllStandardError());
        Stop();
        return false;
    }
    FPort = match.captured(1).toInt();
    FCorbaPort = corbaMatch.hasMatch() ? corbaMatch.captured(1).toInt() : 0;
    return true;
}

void TRefServerHarness::Stop()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.terminate();
    if (!FProcess.waitForFinished(StopWaitMs)) {
        FProcess.kill();
        FProcess.waitForFinished(-1);
    }
}

bool TRefServerHarness::Restart(QString& AError)
{
    // FPort stays 0 until a launch succeeds, so this check also refuses a harness whose last
    // launch failed.
    if (FConfigFile.isEmpty() || FPort == 0) {
        AError = QStringLiteral("no server was started");
        return false;
    }
    Stop();
    const int port = FPort;
    // Asking for the same port keeps the URLs a test built before the restart valid.
    FLaunch.Port = port;
    if (!Launch(AError))
        return false;
    if (FPort != port) {
        AError =
            QStringLiteral("refserver came back on port %1 instead of %2").arg(FPort).arg(port);
        return false;
    }
    return true;
}

namespace {

QStringList ReadRawLog(const QString& ALogFile)
{
    QFile file(ALogFile);
    if (ALogFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

QStringList TRefServerHarness::RawLogLines() const
{
    return ReadRawLog(FLogFile);
}

QStringList TRefServerHarness::ReadLog(const QString& ALogFile)
{
    QStringList lines = ReadRawLog(ALogFile);
    for (QString& line : lines)
        line = line.mid(line.indexOf(u' ') + 1);
    return lines;
}

QStringList TRefServerHarness::LogLines() const
{
    return ReadLog(FLogFile);
}

int TRefServerHarness::TaskCount(const QString& ATask) const
{
    // The spaces on both sides keep task=A from matching task=AB.
    const QString marker = QStringLiteral(" task=") + ATask + u' ';
    int count = 0;
    for (const QString& line : RawLogLines())
        count += line.contains(marker) ? 1 : 0;
    return count;
}

QList<qint64> GetFileOffsets(const QStringList& ALogLines, const QString& AName)
{
    QList<qint64> offsets;
    const QString marker =
        QStringLiteral("task=CLIENTUPDATE.get_file file=") + AName + QStringLiteral(" offset=");
    for (const QString& line : ALogLines) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0)
            offsets.append(line.mid(at + marker.size()).section(u' ', 0, 0).toLongLong());
    }
    return offsets;
}
