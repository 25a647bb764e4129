#pragma once

// A reference application server on 127.0.0.1 for the engine tests: its config, resource
// description (TestResData), distribution and request log live in a temporary folder of its own.

#include "RefServer.h"
#include "UpdateEngineFixture.h"

#include "support/TempFolder.h"

#include <QFile>
#include <memory>

class TTestServer
{
public:
    // The distribution folder, to be filled before Start.
    QString Dist() const { return FData.PathOf(QStringLiteral("dist")); }
    const TempFolder& Data() const { return FData; }

    // AExtraConfig follows the [server] section, AServerConfig goes into it (a certificate and
    // key there make the server speak https). Starts on APort, a free port when 0 (a restart on
    // the port of the last start reaches the same server address).
    void Start(const QByteArray& AExtraConfig, const QByteArray& AServerConfig = QByteArray(),
               int APort = 0)
    {
        Stop();
        // Each start logs afresh.
        QFile::remove(FData.PathOf(QStringLiteral("server.log")));
        FData.WriteFile(QStringLiteral("resources.xml"), TestResData.toUtf8());
        FData.MakeFolder(QStringLiteral("dist"));
        const QString config = FData.WriteFile(
            QStringLiteral("refserver.ini"),
            "[server]\nlog=server.log\n" + AServerConfig +
                "[users]\nnobody=\n[resources]\ndescription=resources.xml\n" + AExtraConfig);
        TRefServerConfig loaded = TRefServerConfig::Load(config);
        auto log = std::make_shared<TRefServerLog>(loaded.LogFile, false);
        FServer = std::make_unique<TRefServer>(std::move(loaded), log);
        FPort = FServer->Start(APort);
        FScheme = FServer->Core().Config().CertificateFile.isEmpty() ? QStringLiteral("http")
                                                                     : QStringLiteral("https");
    }
    void Stop() { FServer.reset(); }
    int Port() const { return FPort; }
    QString URL() const { return QStringLiteral("%1://127.0.0.1:%2/").arg(FScheme).arg(FPort); }
    // Connection settings that reach this server.
    QString Settings() const
    {
        return QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=%1\n").arg(URL());
    }

    // The log lines without their time stamps.
    QStringList LogLines() const
    {
        QStringList lines = QString::fromUtf8(FData.ReadFile(QStringLiteral("server.log")))
                                .split(u'\n', Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.mid(line.indexOf(u' ') + 1);
        return lines;
    }
    // The offsets of the get_file requests for AName, in order.
    QList<qint64> Offsets(const QString& AName) const
    {
        QList<qint64> offsets;
        const QString marker =
            QStringLiteral("task=CLIENTUPDATE.get_file file=%1 offset=").arg(AName);
        for (const QString& line : LogLines()) {
            const qsizetype at = line.indexOf(marker);
            if (at >= 0)
                offsets.append(line.mid(at + marker.size()).section(u' ', 0, 0).toLongLong());
        }
        return offsets;
    }

private:
    TempFolder FData;
    std::unique_ptr<TRefServer> FServer;
    int FPort = 0;
    QString FScheme = QStringLiteral("http");
};
