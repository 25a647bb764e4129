/*
 * Prepares the reference application server that the end-to-end tests talk to and gives the tests
 * what they need to reach it. StartServer writes the resource list, the update settings, a
 * metadata file and the server configuration into the fixture's folder. It then starts either a
 * separate server program over CORBA, with its own log, or an in-process server. ClientSettings
 * and Connection build client settings for the back-end in GetParam(), and LogLines reads the
 * server's request log so tests can check which requests were sent. The message helpers give the
 * connection errors as each back-end words them, and SignedTask builds a task element carrying a
 * trust code.
 */
#include "RefServerFixture.h"

#include "RefServerCore.h"

#include "common/XmlHelpers.h"

#include <QFile>
#include <QFileInfo>

// The resource list the configuration names as "description"; a resource description request
// answers with it.
const QByteArray ServerResources = "<RESOURCELIST CAPTION=\"Клиент\">\n"
                                   "  <RESOURCE>\n"
                                   "    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиент\" "
                                   "REQUIRED=\"1\">\n"
                                   "      <ITEM><ITEM PATH=\"MainController.exe\"/></ITEM>\n"
                                   "    </RESOURCE>\n"
                                   "  </RESOURCE>\n"
                                   "</RESOURCELIST>\n";

// Written as update.ini and named by update_server_ini in the configuration.
const QByteArray UpdateServerIni = "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://127.0.0.1:1/\n";

// In [users] a "ver3:" value is a digest the server compares directly, and any other value is a
// password the server digests itself. "nobody" has an empty password.
const QByteArray BaseServerConfig = "[server]\n"
                                    "log=server.log\n"
                                    "[users]\n"
                                    "nobody=\n"
                                    "demo=ver3:FE01CE2A7FBAC8FAFAED7C982A04E229\n"
                                    "alice=s3cret\n"
                                    "[resources]\n"
                                    "description=resources.xml\n"
                                    "update_type=2\n"
                                    "share_folder=\\\\srv\\client\n"
                                    "pathes_list=\\\\srv\\a;\\\\srv\\b\n"
                                    "update_server_ini=update.ini\n"
                                    "[metadata]\n"
                                    "DEMO=meta.xml\n";

// The environment changes are held in FEnvironment for the fixture's lifetime.
RefServerFixture::RefServerFixture()
{
    // Requests to 127.0.0.1 must not go through a proxy of the machine.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
        FEnvironment.Unset(name);
    // The CORBA connection finds the server-interface library in the design folder, as on a
    // developer's machine.
    if (IsCorba())
        FEnvironment.Set("UPDATER_DESIGN_FOLDER", QFileInfo(QStringLiteral(CORBA_SERVINTF)).path());
}

RefServerFixture::~RefServerFixture() = default;

// Every test must call this before opening a session; AExtraConfig may be empty, and then the base
// configuration is used as it is.
void RefServerFixture::StartServer(const QByteArray& AExtraConfig)
{
    FFolder.WriteFile(QStringLiteral("resources.xml"), ServerResources);
    FFolder.WriteFile(QStringLiteral("update.ini"), UpdateServerIni);
    FFolder.WriteFile(QStringLiteral("meta.xml"), "<M><fields/><header/><params/></M>");
    // TMemIniFile keeps the first of two equal keys; the extra lines come first so that they
    // override the base configuration.
    const QString file = FFolder.WriteFile(
        QStringLiteral("refserver.ini"),
        TRefServerConfigBuilder().Then(BaseServerConfig).First(AExtraConfig + "\n").Text());
    // The CORBA back-end runs the server as a separate program. A failed ASSERT here leaves only
    // this function, so the calling test carries on with no server.
    if (IsCorba()) {
        // A new server starts a new log.
        const QString logFile = FFolder.PathOf(QStringLiteral("server.log"));
        QFile::remove(logFile);
        TRefServerLaunch launch;
        launch.Program = QStringLiteral(REFSERVER_EXE);
        launch.LogFile = logFile;
        launch.Corba = true;
        QString error;
        ASSERT_TRUE(FProcess.StartProcess(file, launch, error)) << error.toStdString();
        ASSERT_GT(FProcess.CorbaPort(), 0);
        return;
    }
    // Every other back-end uses the in-process server, and only that one can be stopped and
    // restarted by the two functions below.
    FServer.Start(file);
}

void RefServerFixture::StopServer()
{
    ASSERT_TRUE(FServer.IsStarted()) << "no in-process server";
    FServer.Stop();
}

void RefServerFixture::RestartServer()
{
    QString error;
    ASSERT_TRUE(FServer.Restart(error)) << error.toStdString();
}

// Port() gives the port the server is listening on.
QString RefServerFixture::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1/app").arg(Port());
}

// ACompression sets both the client and the server compression flags to the same value. CORBA
// settings get only the server address and return early, and HTTP settings get the URL and the
// HTTP library of the current parameter.
TMemIniFile RefServerFixture::ClientSettings(bool ACompression) const
{
    TMemIniFile ini;
    const QString flag = ACompression ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    ini.WriteString(QStringLiteral("SERVER"), QStringLiteral("ServerMode"),
                    IsCorba() ? QStringLiteral("CORBA") : QStringLiteral("HTTP"));
    ini.WriteString(QStringLiteral("SERVER"), QStringLiteral("ClientCompression"), flag);
    ini.WriteString(QStringLiteral("SERVER"), QStringLiteral("ServerCompression"), flag);
    if (IsCorba()) {
        ini.WriteString(QStringLiteral("CORBA"), QStringLiteral("Server"),
                        QStringLiteral("127.0.0.1:%1").arg(FProcess.CorbaPort()));
        return ini;
    }
    ini.WriteString(QStringLiteral("HTTP"), QStringLiteral("URL"), Url());
    ini.WriteString(QStringLiteral("HTTP"), QStringLiteral("HttpLib"),
                    QString::fromLatin1(GetParam().HttpLib));
    return ini;
}

// Uses the default settings, so the connection has no compression.
std::shared_ptr<TfxHTTPConnection> RefServerFixture::Connection() const
{
    const TMemIniFile ini = ClientSettings();
    return std::make_shared<TfxHTTPConnection>(&ini);
}

// The back-end named "Curl" and the other one word a refused connection differently, and tests
// compare against the exact text.
QString RefServerFixture::RefusedMessage() const
{
    return QString::fromLatin1(GetParam().Name) == u"Curl"
               ? QStringLiteral("Socket Error # 111\nConnection refused")
               : QStringLiteral("Connection refused\rError code: 1");
}

QString RefServerFixture::Status503Message() const
{
    // The socket back-end raises its own error with the status line for an error status; the
    // system back-end gives the reason phrase.
    return QString::fromLatin1(GetParam().Name) == u"Curl"
               ? QStringLiteral("HTTP/1.1 503 Service Unavailable")
               : QStringLiteral("Service Unavailable");
}

QStringList RefServerFixture::LogLines() const
{
    return Harness().LogLines();
}

// The method name must be followed by a space, so a longer name that only starts with AMethod does
// not match.
QStringList RefServerFixture::LogLines(const QString& AMethod) const
{
    QStringList lines;
    for (const QString& line : LogLines())
        if (line.startsWith(AMethod + u' '))
            lines << line;
    return lines;
}

// The trust code is computed from the element as it is at that point, after the action and the
// given attributes are set. zip_result is added later, so it is not part of what the code was made
// from.
TXMLNode SignedTask(const QString& AProvider, const QString& AAction,
                    const QList<QPair<QString, QString>>& AAttributes, bool AZip)
{
    const TXMLNode task = NewXMLNode(AProvider);
    task.SetAttribute(QStringLiteral("action"), AAction);
    for (const auto& [name, value] : AAttributes)
        task.SetAttribute(name, value);
    task.SetAttribute(QStringLiteral("TRUST_CODE"), RefServerTrustCode(task));
    task.SetAttribute(QStringLiteral("zip_result"), AZip ? "1" : "0");
    return task;
}
