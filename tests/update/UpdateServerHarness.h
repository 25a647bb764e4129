#pragma once

// The reference application server (tests/support harness, in-process) as the engine tests use
// it: its configuration, resource description (TestResData), distribution ("dist") and request
// log live in the harness's folder.

#include "UpdateEngineFixture.h"

#include "support/InProcessRefServer.h"

#include <QList>
#include <QString>

// Starts AServer anew, with an empty log. AExtraConfig follows the [server] section,
// AServerConfig goes into it (a certificate and key there make the server speak https). On APort,
// a free port when 0 (a restart on the port of the last start reaches the same server address).
inline void StartUpdateServer(TInProcessRefServer& AServer, const QByteArray& AExtraConfig,
                              const QByteArray& AServerConfig = QByteArray(), int APort = 0)
{
    AServer.Reset();
    AServer.Folder().WriteFile(QStringLiteral("resources.xml"), TestResData.toUtf8());
    AServer.Folder().MakeFolder(QStringLiteral("dist"));
    AServer.Start(AServer.WriteConfig(TRefServerConfigBuilder()
                                          .Section("server", "log=server.log\n" + AServerConfig)
                                          .Section("users", "nobody=\n")
                                          .Section("resources", "description=resources.xml\n")
                                          .Then(AExtraConfig)),
                  APort);
}

// The distribution folder, to be filled before the start.
inline QString DistOf(const TInProcessRefServer& AServer)
{
    return AServer.Folder().PathOf(QStringLiteral("dist"));
}

inline QString UrlOf(TInProcessRefServer& AServer)
{
    const bool https = !AServer.Server().Core().Config().CertificateFile.isEmpty();
    return QStringLiteral("%1://127.0.0.1:%2/")
        .arg(https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(AServer.Port());
}

// Connection settings that reach AServer.
inline QString SettingsOf(TInProcessRefServer& AServer)
{
    return QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=%1\n").arg(UrlOf(AServer));
}

// The offsets of the get_file requests for AName, in order.
inline QList<qint64> RequestedOffsets(const TRefServerHarness& AServer, const QString& AName)
{
    return GetFileOffsets(AServer.LogLines(), AName);
}
