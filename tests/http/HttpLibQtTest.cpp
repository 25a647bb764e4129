// What only the system back-end does: any method with its body, its request settings and proxy.

#include "http/HttpLibQt.h"
#include "HttpLibFixture.h"
#include "http/HttpClient.h"
#include "http/HttpErrors.h"
#include "support/LoopbackHttpServer.h"
#include "support/RawTcpServer.h"
#include "support/TempFolder.h"

#include <QNetworkReply>
#include <gtest/gtest.h>
#include <utility>

namespace {

using HttpLibQtTest = HttpLibFixture<TfxQtHttpLib>;

} // namespace

// Any method goes out as given and with its body, GET included. Content-Length always matches the
// body, so an empty DELETE body is declared as "0".
TEST_F(HttpLibQtTest, SendsAnyMethodWithItsBody)
{
    struct TMethodCase
    {
        const char* Method;
        QByteArray Data;
    };
    const TMethodCase cases[] = {
        {"PUT", "put body"}, {"GET", "get body"}, {"DELETE", QByteArray()}, {"PATCH", "p"}};
    LoopbackHttpServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method);
        EXPECT_EQ(Send(QString::fromLatin1(c.Method), server.Url(), c.Data)->GetStatusCode(), 200);
        const TLoopbackRequest sent = server.LastRequest();
        EXPECT_EQ(sent.Method, QByteArray(c.Method));
        // The length checks for GET that the body was sent, even though the server does not read
        // it.
        EXPECT_EQ(sent.Header("Content-Length"), QByteArray::number(c.Data.size()));
        // The test server reads no body of a GET; the length above shows it was sent.
        if (QByteArray(c.Method) != "GET") {
            EXPECT_EQ(sent.Body, c.Data);
        }
    }
}

// A POST with no content type or cookies set goes out without those headers. It asks for the body
// to come back unencoded.
TEST_F(HttpLibQtTest, AsksForUncompressedBodiesAndSendsOnlyWhatItIsGiven)
{
    LoopbackHttpServer server;
    Send(QStringLiteral("POST"), server.Url(), "data");
    const TLoopbackRequest sent = server.LastRequest();
    EXPECT_EQ(sent.Version, QByteArray("HTTP/1.1"));
    // Asking for identity keeps the body exactly as the server sends it.
    EXPECT_EQ(sent.Header("Accept-Encoding"), QByteArray("identity"));
    EXPECT_FALSE(sent.HasHeader("Content-Type"));
    EXPECT_FALSE(sent.HasHeader("Cookie"));
}

// GetCookies returns the raw Set-Cookie values with their attributes, one per line, and an empty
// string when there are none.
TEST_F(HttpLibQtTest, CookiesAreTheSetCookieHeaderOfTheResponse)
{
    struct TCookieCase
    {
        const char* Name;
        QList<QByteArray> SetCookies;
        const char* Cookies;
    };
    const TCookieCase cases[] = {
        {"NoSetCookieHeader", {}, ""},
        {"OneSetCookie", {"sid=1; Path=/"}, "sid=1; Path=/"},
        {"SeveralSetCookiesOnePerLine", {"a=1", "b=2"}, "a=1\nb=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new server per case, capturing the case by reference; it lives only for that
        // iteration.
        LoopbackHttpServer server([&c](const TLoopbackRequest&) {
            TLoopbackReply reply = TLoopbackReply::Text("ok");
            for (const QByteArray& cookie : c.SetCookies)
                reply.AddHeader("Set-Cookie", cookie);
            return reply;
        });
        EXPECT_EQ(Send(QStringLiteral("GET"), server.Url())->GetCookies(),
                  QString::fromLatin1(c.Cookies));
    }
}

// Unlike the socket back-end, the cookie text is not split or rebuilt; it goes out byte for byte
// as one Cookie header.
TEST_F(HttpLibQtTest, CookiesAreSentUnchangedAsOneHeader)
{
    LoopbackHttpServer server;
    Send(QStringLiteral("GET"), server.Url(), QByteArray(), QStringLiteral("a=1;b=2 c"));
    EXPECT_EQ(server.LastRequest().Header("Cookie"), QByteArray("a=1;b=2 c"));
}

// Local file, qrc and relative addresses are refused with ProtocolUnknownError, whose value is the
// code in the message. The refusal is not error kind 901. A redirect to a file address is also
// refused.
TEST_F(HttpLibQtTest, FetchesNothingButHttp)
{
    // The file has content, so any fetch of it would show up in the result.
    TempFolder folder;
    const QString file = folder.WriteFile(QStringLiteral("secret.txt"), "local secret");
    struct TUrlCase
    {
        QString Url;
        const char* Message;
    };
    const TUrlCase cases[] = {
        {QUrl::fromLocalFile(file).toString(), "Protocol \"file\" is unknown\rError code: 301"},
        {QStringLiteral("qrc:/x"), "Protocol \"qrc\" is unknown\rError code: 301"},
        {QStringLiteral("/relative"), "Protocol \"\" is unknown\rError code: 301"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url.toStdString());
        try {
            Send(QStringLiteral("GET"), c.Url);
            ADD_FAILURE() << "no exception";
        } catch (const EfxNetworkError& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.Message));
            EXPECT_EQ(e.ErrorCode(), QNetworkReply::ProtocolUnknownError);
            EXPECT_FALSE(FLib.SameError(e, fxErrorCannotConnect));
        }
    }

    // Nor through a redirect: the request layer refuses it before the back-end sees it.
    LoopbackHttpServer server([&](const TLoopbackRequest&) {
        return TLoopbackReply::Redirect(302, QUrl::fromLocalFile(file).toEncoded());
    });
    QString text;
    // The system back-end is used through the full request layer here; it throws, and the text
    // stays empty, so the file's content never comes back.
    EXPECT_THROW(CreateHttpRequest(CreateWinHttpLib())->GetText(server.Url(), text), Exception);
    EXPECT_TRUE(text.isEmpty());
}

// Error kind 901 (the server cannot be reached) is every failure to make the connection: refused,
// host or network unreachable (Qt's unknown network error), a time-out while connecting. A failed
// name lookup, and a connection closed or reset after it was made, are other failures.
TEST_F(HttpLibQtTest, ErrorKind901IsEveryFailureToMakeTheConnection)
{
    // BeforeRequest tells whether the error came before the request went out. The same Qt code,
    // such as UnknownNetworkError or TimeoutError, counts as 901 only when it did, and
    // OperationCanceledError before the request counts too.
    const struct
    {
        const char* Name;
        QNetworkReply::NetworkError Code;
        bool BeforeRequest;
        bool Same;
    } cases[] = {
        {"refused", QNetworkReply::ConnectionRefusedError, true, true},
        {"unreachable", QNetworkReply::UnknownNetworkError, true, true},
        {"connect time-out", QNetworkReply::TimeoutError, true, true},
        {"connect time-out of the transfer limit", QNetworkReply::OperationCanceledError, true,
         true},
        {"name lookup", QNetworkReply::HostNotFoundError, true, false},
        {"closed after connecting", QNetworkReply::RemoteHostClosedError, false, false},
        {"network error after connecting", QNetworkReply::UnknownNetworkError, false, false},
        {"time-out after connecting", QNetworkReply::TimeoutError, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const EfxNetworkError error(QStringLiteral("x"), c.Code, c.BeforeRequest);
        EXPECT_EQ(FLib.SameError(error, fxErrorCannotConnect), c.Same);
        // These errors never match kind 902.
        EXPECT_FALSE(FLib.SameError(error, 902));
    }

    // Real failures: a closed port is refused before the request; a peer that resets the
    // connection after reading the request is not kind 901.
    RawTcpServer resetting(QByteArray(), RawTcpServer::TEnding::Reset);
    // The port of a server that has already been destroyed, so a connection there is expected to
    // be refused.
    const int closedPort = [] {
        const RawTcpServer gone(QByteArray(), RawTcpServer::TEnding::Close);
        return gone.Port();
    }();
    // Each address is paired with whether its real failure must count as 901.
    for (const auto& [url, same] :
         {std::pair{QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), true},
          std::pair{resetting.Url(), false}}) {
        SCOPED_TRACE(url.toStdString());
        try {
            Send(QStringLiteral("POST"), url, "task=1");
            ADD_FAILURE() << "no exception";
        } catch (const EfxNetworkError& e) {
            EXPECT_EQ(FLib.SameError(e, fxErrorCannotConnect), same) << e.Message().toStdString();
        }
    }
}

// QtRequestFor turns redirects, Qt's transfer time-out and HTTP/2 off, asks for unencoded bodies
// and passes cookies through. The "Name=value" custom headers are applied last, in order, each
// replacing any earlier header of that name.
TEST(QtRequestForTest, DisablesRedirectsAndTimeOutsAndSetsHeadersInOrder)
{
    const QStringList custom = {QStringLiteral("X-One=1"), QStringLiteral("Content-Type=x/custom"),
                                QStringLiteral("X-Empty="), QStringLiteral("X-One=again")};
    TfxHttpRequestParams params;
    params.Init(QStringLiteral("POST"), QStringLiteral("http://127.0.0.1:1/path"));
    params.ContentType = QStringLiteral("text/plain");
    params.Cookies = QStringLiteral("a=1");
    params.CustomHeaders = &custom;
    const QNetworkRequest request = QtRequestFor(params);

    EXPECT_EQ(request.url(), QUrl(QStringLiteral("http://127.0.0.1:1/path")));
    EXPECT_EQ(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              QNetworkRequest::ManualRedirectPolicy);
    // Zero switches Qt's own transfer time-out off.
    EXPECT_EQ(request.transferTimeout(), 0);
    EXPECT_FALSE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool());
    EXPECT_EQ(request.rawHeader("Accept-Encoding"), QByteArray("identity"));
    EXPECT_EQ(request.rawHeader("Cookie"), QByteArray("a=1"));
    // Custom headers come last and replace earlier ones of the same name.
    EXPECT_EQ(request.rawHeader("Content-Type"), QByteArray("x/custom"));
    EXPECT_EQ(request.rawHeader("X-One"), QByteArray("again"));
    // "X-Empty=" keeps the header with an empty value rather than dropping it.
    EXPECT_TRUE(request.hasRawHeader("X-Empty"));
    EXPECT_EQ(request.rawHeader("X-Empty"), QByteArray());
}

namespace {

// Proxy settings to feed in, with the proxy type, port and credentials expected from QtProxyFor.
struct QtProxyCase
{
    const char* Name;
    const char* Server;
    const char* Port;
    bool AutoAuth;
    QNetworkProxy::ProxyType Type;
    quint16 ExpectedPort;
    const char* User;
    const char* Password;
};

// An empty server means no proxy. Automatic authentication gives an HTTP proxy with empty
// credentials, although every case sets user and secret; explicit authentication passes them on. A
// port of "x" or "" becomes 80.
const QtProxyCase QtProxyCases[] = {
    {"NoProxyServer", "", "3128", false, QNetworkProxy::NoProxy, 0, "", ""},
    {"LogonCredentials", "proxy.local", "3128", true, QNetworkProxy::HttpProxy, 3128, "", ""},
    {"ExplicitCredentials", "proxy.local", "8080", false, QNetworkProxy::HttpProxy, 8080, "user",
     "secret"},
    {"PortNotANumberIs80", "proxy.local", "x", false, QNetworkProxy::HttpProxy, 80, "user",
     "secret"},
    {"EmptyPortIs80", "proxy.local", "", true, QNetworkProxy::HttpProxy, 80, "", ""},
};

} // namespace

TEST(QtProxyForTest, HandsQtTheProxyAndItsCredentials)
{
    for (const auto& c : QtProxyCases) {
        SCOPED_TRACE(c.Name);
        TfxHttpRequestParams params;
        params.Init(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1/"));
        params.ProxyServer = QString::fromLatin1(c.Server);
        params.ProxyPort = QString::fromLatin1(c.Port);
        params.ProxyAutoAuth = c.AutoAuth;
        params.ProxyUserName = QStringLiteral("user");
        params.ProxyPassword = QStringLiteral("secret");
        const QNetworkProxy proxy = QtProxyFor(params);
        EXPECT_EQ(proxy.type(), c.Type);
        // For no proxy, the host, port and credentials are not compared.
        if (c.Type == QNetworkProxy::NoProxy)
            continue;
        EXPECT_EQ(proxy.hostName(), QString::fromLatin1(c.Server));
        EXPECT_EQ(proxy.port(), c.ExpectedPort);
        EXPECT_EQ(proxy.user(), QString::fromLatin1(c.User));
        EXPECT_EQ(proxy.password(), QString::fromLatin1(c.Password));
    }
}

// Explicit authentication with no user or password set still gives an HTTP proxy, whose
// credentials are empty.
TEST(QtProxyForTest, ExplicitAuthenticationWithEmptyCredentialsStillUsesThem)
{
    TfxHttpRequestParams params;
    params.Init(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1/"));
    params.ProxyServer = QStringLiteral("proxy.local");
    params.ProxyPort = QStringLiteral("3128");
    params.ProxyAutoAuth = false;
    const QNetworkProxy proxy = QtProxyFor(params);
    EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy);
    EXPECT_TRUE(proxy.user().isEmpty());
    EXPECT_TRUE(proxy.password().isEmpty());
}
