#pragma once

// The reference application server (tests/support harness, in-process) as the control tests use
// it: a resource description with the connection settings, the updater and the client, and the
// client's connection settings that point at it.

#include "support/InProcessRefServer.h"

#include <QByteArray>
#include <QString>
#include <memory>

// The resource description the server hands out: the connection settings (optional), the updater
// itself and the client (both required).
inline QByteArray ControlServerResources()
{
    return "<RESOURCELIST CAPTION=\"Клиент\">\n"
           "  <RESOURCE>\n"
           "    <RESOURCE NAME=\"INI\" CAPTION=\"Настройки соединения\" REQUIRED=\"0\">\n"
           "      <ITEM><ITEM PATH=\"Vyr2Clnt.ini\"/></ITEM>\n"
           "    </RESOURCE>\n"
           "    <RESOURCE NAME=\"UPDATER\" CAPTION=\"Программа обновления\" REQUIRED=\"1\">\n"
           "      <ITEM><ITEM PATH=\"updater.exe\"/></ITEM>\n"
           "    </RESOURCE>\n"
           "    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">\n"
           "      <ITEM><ITEM PATH=\"MainController.exe\"/></ITEM>\n"
           "    </RESOURCE>\n"
           "  </RESOURCE>\n"
           "</RESOURCELIST>\n";
}

// Starts the server on a free port. AResources holds the keys of section "resources" besides the
// description (update_type=2 when empty); AExtra follows them in the configuration.
inline std::unique_ptr<TInProcessRefServer> StartControlServer(const QByteArray& AResources = {},
                                                               const QByteArray& AExtra = {})
{
    auto server = std::make_unique<TInProcessRefServer>();
    server->Folder().WriteFile(QStringLiteral("resources.xml"), ControlServerResources());
    server->Start(server->WriteConfig(
        TRefServerConfigBuilder()
            .Section("server", "log=server.log\n")
            .Section("users", "nobody=\n")
            .Section("resources",
                     "description=resources.xml\n" +
                         (AResources.isEmpty() ? QByteArray("update_type=2\n") : AResources))
            .Then(AExtra)));
    return server;
}

// "[SERVER]" with the HTTP mode and "[HTTP]" with AServer's URL.
inline QByteArray ClientIniFor(const TRefServerHarness& AServer)
{
    return "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://127.0.0.1:" +
           QByteArray::number(AServer.Port()) + "/\r\n";
}

inline const QString LoginTask = QStringLiteral("SESSIONPROVIDER.login");
inline const QString ParamsTask = QStringLiteral("CLIENTUPDATE.get_resource_description");
