/*
 * Starts the reference server as a child process with a configuration written into the temporary
 * folder, asking for port 0 on both front-ends. It then learns the CORBA port by polling the
 * server's standard output, which is redirected to a file. If the server exits, or 20 seconds
 * pass, without the listening line, FError holds the reason and FCorbaPort stays 0. The destructor
 * stops the process, and LogLines reads the request log the server was told to write.
 */
#include "CorbaServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

const QByteArray Metadata = "<METADATA><FIELD name=\"ID\" type=\"integer\"/></METADATA>";

TCorbaServerProcess::TCorbaServerProcess(const QByteArray& AExtraConfig)
{
    Folder.WriteFile(QStringLiteral("metadata.xml"), Metadata);
    const QString config = Folder.WriteFile(
        QStringLiteral("refserver.ini"),
        QByteArray("[server]\nrequire_trust_code=false\n[users]\nnobody=\ndemo=demo\n"
                   "[metadata]\nDEMO=metadata.xml\n") +
            AExtraConfig);
    const QString output = Folder.PathOf(QStringLiteral("stdout.txt"));
    FProcess.setStandardOutputFile(output);
    // Port 0 lets the server pick free ports, so the real CORBA port is known only from its
    // output.
    FProcess.start(QStringLiteral(REFSERVER_EXE),
                   {QStringLiteral("--config"), config, QStringLiteral("--port"),
                    QStringLiteral("0"), QStringLiteral("--corba-port"), QStringLiteral("0"),
                    QStringLiteral("--log"), Folder.PathOf(QStringLiteral("requests.log"))});
    static const QRegularExpression corba(
        QStringLiteral("^corba listening on 127\\.0\\.0\\.1:(\\d+)$"),
        QRegularExpression::MultilineOption);
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && FProcess.state() != QProcess::NotRunning) {
        QFile file(output);
        if (file.open(QIODevice::ReadOnly)) {
            // The whole file is read again on every pass, so a line written in pieces matches once
            // it is complete.
            const QRegularExpressionMatch match = corba.match(QString::fromUtf8(file.readAll()));
            if (match.hasMatch()) {
                FCorbaPort = match.captured(1).toInt();
                return;
            }
        }
        // This waits 20 ms between polls, and returns early if the server exits.
        FProcess.waitForFinished(20);
    }
    FError = QStringLiteral("refserver did not report its CORBA port: ") +
             QString::fromLocal8Bit(FProcess.readAllStandardError());
}

TCorbaServerProcess::~TCorbaServerProcess()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.terminate();
    // The server gets 10 seconds to end after terminate before it is killed.
    if (!FProcess.waitForFinished(10000)) {
        FProcess.kill();
        FProcess.waitForFinished();
    }
}

QString TCorbaServerProcess::Address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(FCorbaPort);
}

QStringList TCorbaServerProcess::LogLines() const
{
    QFile file(Folder.PathOf(QStringLiteral("requests.log")));
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
        lines << line.section(u' ', 1);
    return lines;
}
