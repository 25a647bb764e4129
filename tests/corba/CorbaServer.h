#pragma once

// The reference server with its CORBA front-end (tests/support harness, as a separate process on
// free loopback ports) as the CORBA tests use it.

#include "support/RefServerHarness.h"

#include <QByteArray>
#include <QString>

// Starts AServer with users "nobody" (no password) and "demo" (password "demo"), tasks that need
// no trust code and metadata of the provider "DEMO"; AServerLines join the section "[server]",
// AExtraConfig follows in the configuration. Empty when the server started; otherwise why not.
inline QString StartCorbaServer(TRefServerHarness& AServer, const QByteArray& AExtraConfig = {},
                                const QByteArray& AServerLines = {})
{
    AServer.Folder().WriteFile(QStringLiteral("metadata.xml"),
                               "<METADATA><FIELD name=\"ID\" type=\"integer\"/></METADATA>");
    const QString config =
        AServer.WriteConfig(TRefServerConfigBuilder()
                                .Section("server", "require_trust_code=false\n" + AServerLines)
                                .Section("users", "nobody=\ndemo=demo\n")
                                .Section("metadata", "DEMO=metadata.xml\n")
                                .Then(AExtraConfig));
    TRefServerLaunch launch;
    launch.Program = QStringLiteral(REFSERVER_EXE);
    launch.Corba = true;
    QString error;
    AServer.StartProcess(config, launch, error);
    return error;
}

// "127.0.0.1:<corba port>".
inline QString CorbaAddress(const TRefServerHarness& AServer)
{
    return QStringLiteral("127.0.0.1:%1").arg(AServer.CorbaPort());
}
