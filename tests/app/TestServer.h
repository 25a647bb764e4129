#pragma once

// The reference application server (tools/refserver) on 127.0.0.1 for one test, with its request
// log, and the client's connection settings that point at it.

#include "RefServer.h"
#include "support/TempFolder.h"

#include <QByteArray>
#include <QStringList>
#include <memory>

class TTestServer final
{
public:
    // The resource description the server hands out: the connection settings (optional), the
    // updater itself and the client (both required).
    static QByteArray ResourcesXml()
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

    // Starts the server on a free port. AResources holds the keys of section "resources" besides
    // the description (update_type=2 when empty); AExtra is appended to the configuration.
    explicit TTestServer(const QByteArray& AResources = {}, const QByteArray& AExtra = {})
    {
        FFolder.WriteFile(QStringLiteral("resources.xml"), ResourcesXml());
        const QByteArray config =
            "[server]\nlog=server.log\n[users]\nnobody=\n[resources]\n"
            "description=resources.xml\n" +
            (AResources.isEmpty() ? QByteArray("update_type=2\n") : AResources) + AExtra;
        const QString file = FFolder.WriteFile(QStringLiteral("refserver.ini"), config);
        TRefServerConfig parsed = TRefServerConfig::Load(file);
        auto log = std::make_shared<TRefServerLog>(parsed.LogFile, false);
        FServer = std::make_unique<TRefServer>(std::move(parsed), log);
        FPort = FServer->Start(0);
    }

    int Port() const noexcept { return FPort; }
    // Stops listening: the port refuses connections afterwards.
    void Stop() { FServer->Stop(); }

    // "[SERVER]" with the HTTP mode and "[HTTP]" with this server's URL.
    QByteArray ClientIni() const
    {
        return "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://127.0.0.1:" +
               QByteArray::number(FPort) + "/\r\n";
    }

    QStringList LogLines() const
    {
        return QString::fromUtf8(FFolder.ReadFile(QStringLiteral("server.log")))
            .split(u'\n', Qt::SkipEmptyParts);
    }

    // How many requests carried the task "PROVIDER.action".
    int TaskCount(const QString& ATaskName) const
    {
        const QString marker = QStringLiteral(" task=") + ATaskName + u' ';
        int count = 0;
        for (const QString& line : LogLines())
            count += line.contains(marker) ? 1 : 0;
        return count;
    }
    int LoginCount() const { return TaskCount(QStringLiteral("SESSIONPROVIDER.login")); }
    int ParamsCount() const
    {
        return TaskCount(QStringLiteral("CLIENTUPDATE.get_resource_description"));
    }

private:
    TempFolder FFolder;
    std::unique_ptr<TRefServer> FServer;
    int FPort = 0;
};
