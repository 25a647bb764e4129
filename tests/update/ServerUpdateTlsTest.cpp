// The server update over https through both HTTP back-ends, against the reference server with
// certificates made for the test: an authority trusted through the environment (SSL_CERT_FILE)
// lets the update run; a certificate nobody trusts, or a redirect from https to plain http, ends
// it with a clear error and the program folder exactly as before.

#include "update/UpdateFromServer.h"

#include "UpdateEngineFixture.h"
#include "UpdateServerHarness.h"
#include "common/HResult.h"
#include "common/NError.h"
#include "platform/MemIniFile.h"
#include "server/NServer.h"
#include "server/NServerError.h"

#include "support/FolderSnapshot.h"
#include "support/TestCertificates.h"

namespace {

const QStringList ClientResource{QStringLiteral("CLIENT")};
// Every https case runs through both HTTP back-ends.
const QString HttpLibs[] = {QStringLiteral("INDY"), QStringLiteral("WINHTTP")};

class ServerUpdateTlsTest : public UpdateEngineFixture
{
protected:
    ServerUpdateTlsTest()
    {
        // The test certificates are made in a folder of their own.
        Certificates = MakeTestCertificates(CertificateFolder.Path());
        App = Client.MakeFolder(QStringLiteral("app"));
        // The engine updates this app folder as its program folder.
        TUpdateEngine::SetExePath(App);
        // Saved here and put back in the destructor.
        FSavedDefaultHandler = TNServerErrorHandlers::DefaultErrorHandler;
        TNServerErrorHandlers::DefaultErrorHandler = nullptr;
        TNServerErrorHandlers::UnregisterHandler(8);
        TNServerErrorHandlers::UnregisterHandler(static_cast<qint64>(E_ABORT));
        // Only the authority a test names through SSL_CERT_FILE is then given by the environment.
        Environment.Variables.Unset("SSL_CERT_DIR");
        WriteAt(Server.Folder(), QStringLiteral("dist/b.dll"), "b v2", 1);
        // The distribution holds a new b.dll and a 250000-byte file in a subfolder.
        WriteAt(Server.Folder(), QStringLiteral("dist/lib/core.so"), QByteArray(250000, 'c'), 2);
    }
    ~ServerUpdateTlsTest() override
    {
        // FSavedGlobal was taken when the fixture was made, before its constructor body ran.
        SetGlobalServer(FSavedGlobal);
        TNServerErrorHandlers::DefaultErrorHandler = FSavedDefaultHandler;
    }

    // The [server] lines that make the reference server speak https with this certificate and key.
    QByteArray ServerSection(const QString& ACertificate, const QString& AKey) const
    {
        return "certificate=" + QFile::encodeName(ACertificate) +
               "\nprivate_key=" + QFile::encodeName(AKey) + '\n';
    }

    // Logs in through AHttpLib and runs the update; the error's whole text, empty on success.
    QString RunServerUpdate(const QString& AHttpLib)
    {
        // Each run starts from the saved global server and a closed session, so runs through
        // different back-ends share no login.
        SetGlobalServer(FSavedGlobal);
        Session.Done();
        try {
            TMemIniFile ini;
            // HttpLib picks the back-end; the rest of the settings lead to Server.
            ini.SetStrings(SettingsOf(Server) + QStringLiteral("HttpLib=") + AHttpLib + u'\n');
            Session.Init(&ini);
            Session.OpenNoBody();
            // Set before the engine is made, so the engine works through this session.
            SetGlobalServer(&Session);
            TUpdateFromServer engine;
            engine.Prepare();
            engine.Update(ClientResource);
            engine.Finish();
        } catch (const ENError& e) {
            // An ENError gives its message and info joined by a newline; any other exception gives
            // its class name and message; an empty result means success.
            return e.Msg() + u'\n' + e.Info();
        } catch (const Exception& e) {
            return e.ClassName() + u' ' + e.Message();
        }
        return QString();
    }

    TempFolder CertificateFolder;
    TTestCertificates Certificates;
    QString App;
    TInProcessRefServer Server;
    TInProcessRefServer PlainServer;
    TNServer Session;

private:
    TNServer* FSavedGlobal = GlobalServer();
    TNServerResultHandlerProc FSavedDefaultHandler;
};

TEST_F(ServerUpdateTlsTest, TheUpdateRunsOverHttpsWithAnAuthorityTrustedThroughTheEnvironment)
{
    Environment.Variables.Set("SSL_CERT_FILE", Certificates.AuthorityFile);
    StartUpdateServer(Server, "[distribution]\nfolder=dist\n",
                      ServerSection(Certificates.ServerCertificate, Certificates.ServerKey));
    ASSERT_TRUE(UrlOf(Server).startsWith(QStringLiteral("https://")));
    for (const QString& lib : HttpLibs) {
        SCOPED_TRACE(lib.toStdString());
        // The client is reset before each back-end, so each one must download both files.
        WriteAt(Client, QStringLiteral("app/b.dll"), "b v1", 3);
        QFile::remove(Client.PathOf(QStringLiteral("app/lib/core.so")));
        EXPECT_EQ(RunServerUpdate(lib), QString());
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/b.dll")), "b v2");
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/lib/core.so")), QByteArray(250000, 'c'));
    }
}

TEST_F(ServerUpdateTlsTest, AnUntrustedServerOrADowngradeEndsTheUpdateAndChangesNothing)
{
    WriteAt(Client, QStringLiteral("app/b.dll"), "b v1", 3);
    WriteAt(Client, QStringLiteral("app/old.dll"), "old", 4);
    // The target of the downgrade: were the redirect followed, the update would succeed there.
    StartUpdateServer(PlainServer, "[distribution]\nfolder=dist\n");
    WriteAt(PlainServer.Folder(), QStringLiteral("dist/b.dll"), "b v2", 1);
    struct TCase
    {
        const char* Name;
        // Whether SSL_CERT_FILE names the test authority.
        bool Trusted; // the authority named in SSL_CERT_FILE
        // Whether Server presents the certificate that no authority here signed.
        bool Untrusted;
        QByteArray ExtraServerConfig;
        QString Error; // a part of the error's text, case ignored
    };
    const TCase cases[] = {
        {"a certificate signed by nobody trusted", true, true, "", QStringLiteral("certificate")},
        {"the authority not named in the environment", false, false, "",
         QStringLiteral("certificate")},
        {"a redirect from https to http", true, false,
         "redirect=" + UrlOf(PlainServer).toUtf8() + '\n',
         QStringLiteral("is refused: from https to http.")},
    };
    for (const TCase& test : cases) {
        if (test.Trusted)
            Environment.Variables.Set("SSL_CERT_FILE", Certificates.AuthorityFile);
        else
            Environment.Variables.Set("SSL_CERT_FILE", Certificates.UntrustedCertificate +
                                                           QStringLiteral(".missing"));
        // Restarted for each case with that case's certificate, key and extra lines.
        StartUpdateServer(
            Server, "[distribution]\nfolder=dist\n",
            ServerSection(test.Untrusted ? Certificates.UntrustedCertificate
                                         : Certificates.ServerCertificate,
                          test.Untrusted ? Certificates.UntrustedKey : Certificates.ServerKey) +
                test.ExtraServerConfig);
        for (const QString& lib : HttpLibs) {
            SCOPED_TRACE(lib.toStdString() + ": " + test.Name);
            // An empty list of differences means the folder is unchanged, old.dll and the old
            // b.dll included.
            const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
            const QString failure = RunServerUpdate(lib);
            EXPECT_TRUE(failure.contains(test.Error, Qt::CaseInsensitive)) << failure.toStdString();
            EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())),
                      QStringList());
            // A failed update leaves no updater transaction behind.
            EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
        }
    }
    // No request reached the plain server.
    EXPECT_EQ(PlainServer.LogLines(), QStringList());
}

} // namespace
