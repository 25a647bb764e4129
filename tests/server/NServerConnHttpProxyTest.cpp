// The HTTP server connection through a real proxy (tinyproxy on loopback), with and without
// Basic authentication, through both back-ends.

#include "TinyProxyServer.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "http/HttpErrors.h"
#include "platform/MemIniFile.h"
#include "server/NServerConnHttp.h"
#include "support/EnvironmentGuard.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

namespace {

// The credentials tinyproxy requires when it is started with authentication, and the ones written
// into the settings.
const QString ProxyUser = QStringLiteral("updater");
const QString ProxyPassword = QStringLiteral("Pr0xy-Secret-7");

// HttpLib is written into the settings to pick the back-end; RaisesErrorStatuses selects which
// form of refusal error the refusal test expects.
struct BackEnd
{
    const char* Name;
    const char* HttpLib;
    bool RaisesErrorStatuses;
};

const BackEnd BackEnds[] = {{"Socket", "INDY", true}, {"System", "WINHTTP", false}};

class HttpConnectionProxyTest : public ::testing::TestWithParam<BackEnd>
{
protected:
    void SetUp() override
    {
        if (TinyProxyServer::ProgramPath().isEmpty())
            GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy-bin): the "
                            "proxy tests need it";
        // Proxy variables from the environment are cleared so that only the settings, or a test's
        // own variable, choose the proxy; FEnvironment puts them back afterwards.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
            FEnvironment.Unset(name);
    }

    // The application server's answer, and what it saw of the proxy.
    static TLoopbackReply Answer(const TLoopbackRequest& ARequest)
    {
        // The job_id echoes the size of the request body, so a test can confirm which body arrived
        // by comparing against the length of the expected form.
        return TLoopbackReply::Text("<answer job_id=\"" + QByteArray::number(ARequest.Body.size()) +
                                    "\"/>");
    }

    // Writes only the HTTP section with the proxy enabled; the user is always ProxyUser, while the
    // authentication text and password vary by test.
    TMemIniFile Settings(const QString& AURL, const QString& AProxyServer, int AProxyPort,
                         const QString& AAuthentication, const QString& APassword) const
    {
        TMemIniFile ini;
        const QString http = QStringLiteral("HTTP");
        ini.WriteString(http, QStringLiteral("HttpLib"), QString::fromLatin1(GetParam().HttpLib));
        ini.WriteString(http, QStringLiteral("URL"), AURL);
        ini.WriteString(http, QStringLiteral("ProxyEnable"), QStringLiteral("TRUE"));
        ini.WriteString(http, QStringLiteral("ProxyServer"), AProxyServer);
        ini.WriteString(http, QStringLiteral("ProxyPort"), QString::number(AProxyPort));
        ini.WriteString(http, QStringLiteral("ProxyAuthentication"), AAuthentication);
        ini.WriteString(http, QStringLiteral("ProxyUser"), ProxyUser);
        ini.WriteString(http, QStringLiteral("ProxyPassword"), APassword);
        return ini;
    }

    EnvironmentGuard FEnvironment;
};

// Every request reached the server through tinyproxy, which names itself in "Via".
void ExpectThroughTheProxy(const LoopbackHttpServer& AServer, std::size_t ACount)
{
    const auto requests = AServer.Requests();
    EXPECT_EQ(requests.size(), ACount);
    for (const auto& sent : requests) {
        // The server must never see Proxy-Authorization, meaning the credentials stopped at the
        // proxy.
        EXPECT_TRUE(sent.Header("Via").contains("tinyproxy")) << sent.Header("Via").toStdString();
        EXPECT_FALSE(sent.HasHeader("Proxy-Authorization"));
    }
}

} // namespace

TEST_P(HttpConnectionProxyTest, OpenProxyCarriesFormsAndCompressedTasks)
{
    TinyProxyServer proxy;
    LoopbackHttpServer server(&Answer);
    const TMemIniFile ini =
        Settings(server.Url(QStringLiteral("/app")), QStringLiteral("127.0.0.1"), proxy.Port(),
                 QString(), QString());
    // One connection object per request: a pooled connection that the proxy closes after its
    // answer is not sent a request again (one exchange per request), and which of the two ends
    // first is the machine's timing, not what this test is about.
    TfxHTTPConnection formConnection(&ini);
    formConnection.SetSessionID(42);
    // The form is percent-encoded, "_" becoming %5F, and its length (the echoed job_id) is the
    // value StartJob must return.
    EXPECT_EQ(formConnection.StartJob(QStringLiteral("<t/>")),
              QByteArray("method=job%5Fstart&sessionid=42&task=%3Ct%2F%3E").size());
    TfxHTTPConnection taskConnection(&ini);
    taskConnection.SetSessionID(42);
    QString data;
    // A 9000-character task sent compressed: method and sessionid travel as headers and the body
    // starts with "gzipv2".
    taskConnection.ProcessJob(QString(9000, QLatin1Char('x')), true, data);
    EXPECT_TRUE(data.startsWith(QStringLiteral("<answer job_id=\""))) << data.toStdString();
    ExpectThroughTheProxy(server, 2);
    const TLoopbackRequest sent = server.LastRequest();
    EXPECT_EQ(sent.Header("method"), QByteArray("job_process"));
    EXPECT_EQ(sent.Header("sessionid"), QByteArray("42"));
    EXPECT_TRUE(sent.Body.startsWith("gzipv2"));
}

TEST_P(HttpConnectionProxyTest, BasicAuthenticationWithTheConfiguredUserAndPassword)
{
    TinyProxyServer proxy(ProxyUser, ProxyPassword);
    LoopbackHttpServer server(&Answer);
    // Both "MANUAL" and "true" must send the configured user and password.
    for (const char* authentication : {"MANUAL", "true"}) {
        SCOPED_TRACE(authentication);
        const TMemIniFile ini =
            Settings(server.Url(QStringLiteral("/app")), QStringLiteral("127.0.0.1"), proxy.Port(),
                     QString::fromLatin1(authentication), ProxyPassword);
        TfxHTTPConnection connection(&ini);
        QVariant status;
        connection.GetJobStatus(9, status);
        // The session ID is 0 here because SetSessionID is never called.
        EXPECT_EQ(status.toString(),
                  QStringLiteral("<answer job_id=\"%1\"/>")
                      .arg(QByteArray("method=job%5Fget%5Fstatus&sessionid=0&job_id=9").size()));
    }
    ExpectThroughTheProxy(server, 2);
}

TEST_P(HttpConnectionProxyTest, SystemProxyWhenEnabledWithoutAServer)
{
    TinyProxyServer proxy(ProxyUser, ProxyPassword);
    LoopbackHttpServer server(&Answer);
    // The settings name no proxy server and port 1, so the proxy must come from this variable, and
    // the port reported is tinyproxy's.
    FEnvironment.Set("http_proxy", QStringLiteral("127.0.0.1:%1").arg(proxy.Port()));
    const TMemIniFile ini = Settings(server.Url(QStringLiteral("/app")), QString(), 1,
                                     QStringLiteral("MANUAL"), ProxyPassword);
    TfxHTTPConnection connection(&ini);
    EXPECT_EQ(connection.HTTP()->GetProxyPort(), QString::number(proxy.Port()));
    QString data;
    connection.FetchJob(1, data);
    EXPECT_FALSE(data.isEmpty());
    ExpectThroughTheProxy(server, 1);
}

// Each refusal must surface as an exception carrying the proxy's status, and no password may
// appear in it.
TEST_P(HttpConnectionProxyTest, RefusedProxyCredentialsAreAnErrorThatNamesNoPassword)
{
    TinyProxyServer proxy(ProxyUser, ProxyPassword);
    LoopbackHttpServer server(&Answer);
    struct TRefusalCase
    {
        const char* Name;
        const char* Authentication;
        QString Password;
        // tinyproxy answers 407 to a request without credentials and 401 to wrong ones.
        int SocketStatus;
        int SystemStatus;
    };
    // Negotiation as the logged-on user never falls back to a password sent in the clear; with
    // an unknown authentication setting no credentials are configured, which the socket back-end
    // offers as an empty user and password and the system back-end does not offer at all.
    const TRefusalCase cases[] = {
        {"WrongPassword", "MANUAL", QStringLiteral("Wrong-Secret-9"), 401, 401},
        {"Negotiated", "AUTO", ProxyPassword, 407, 407},
        {"NoCredentialsForOtherText", "BASIC", ProxyPassword, 401, 407},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TMemIniFile ini =
            Settings(server.Url(QStringLiteral("/app")), QStringLiteral("127.0.0.1"), proxy.Port(),
                     QString::fromLatin1(c.Authentication), c.Password);
        TfxHTTPConnection connection(&ini);
        try {
            connection.StartJob(QStringLiteral("<t/>"));
            ADD_FAILURE() << "no exception";
        } catch (const ENError& e) {
            ADD_FAILURE() << "became the no-connection error: " << e.Message().toStdString();
        } catch (const Exception& e) {
            // For example, "BASIC" expects 401 from the socket back-end but 407 from the system
            // back-end.
            const int status = GetParam().RaisesErrorStatuses ? c.SocketStatus : c.SystemStatus;
            const QString reason = status == 401 ? QStringLiteral("Unauthorized")
                                                 : QStringLiteral("Proxy Authentication Required");
            if (GetParam().RaisesErrorStatuses) {
                const auto* protocolError = dynamic_cast<const EfxHttpProtocolError*>(&e);
                ASSERT_TRUE(protocolError) << e.ClassName().toStdString();
                EXPECT_EQ(protocolError->ErrorCode(), status);
                // The socket back-end reports the proxy's status line, e.g. "HTTP/1.0 407 Proxy
                // Authentication Required".
                EXPECT_EQ(e.Message(), QStringLiteral("HTTP/1.0 %1 ").arg(status) + reason);
                EXPECT_FALSE(protocolError->ErrorBody().contains(c.Password.toUtf8()));
            } else {
                EXPECT_EQ(e.Message(), reason);
            }
            // Checks both the password sent in this case and the configured one.
            EXPECT_FALSE(e.Message().contains(c.Password));
            EXPECT_FALSE(e.Message().contains(ProxyPassword));
        }
    }
    // No refused request may have reached the application server.
    EXPECT_TRUE(server.Requests().empty());
}

// Runs every test once per back-end, naming the instances Socket and System.
INSTANTIATE_TEST_SUITE_P(BackEnds, HttpConnectionProxyTest, ::testing::ValuesIn(BackEnds),
                         [](const ::testing::TestParamInfo<BackEnd>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });
