// What only the socket back-end does: its connection pool, its refusals and its proxy options.

#include "http/HttpLibCurl.h"
#include "HttpLibFixture.h"
#include "http/HttpErrors.h"
#include "support/LoopbackHttpServer.h"
#include "support/RawTcpServer.h"

#include <cerrno>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using HttpLibCurlTest = HttpLibFixture<TfxCurlHttpLib>;

} // namespace

// Each refused call must throw an Exception, be kept apart from connection failures, reach no
// server and leave the single pooled connection idle; the two calls at the end show which methods
// and cases pass.
TEST_F(HttpLibCurlTest, RefusesOtherMethodsAndGetWithABody)
{
    // One refused call: the method as given, the body to send and the exact message expected.
    struct TRefusal
    {
        const char* Method;
        QByteArray Data;
        const char* Message;
    };
    // PUT, a lower-case delete with a body, and an empty method all get the invalid-method
    // message, which quotes the method as given. GET with a body gets another message, whatever
    // its letter case.
    const TRefusal refusals[] = {
        {"PUT", QByteArray(), "HTTP (INDY): invalid request method \"PUT\""},
        {"delete", "x", "HTTP (INDY): invalid request method \"delete\""},
        {"", QByteArray(), "HTTP (INDY): invalid request method \"\""},
        {"GET", "body", "not impemented"},
        {"get", "body", "not impemented"},
    };
    // The server records every request that reaches it, so the check after the loop can prove that
    // each refusal came before anything was sent.
    LoopbackHttpServer server;
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.Method);
        try {
            Send(QString::fromLatin1(c.Method), server.Url(), c.Data);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.Message));
            // A refusal is not error kind 901, so callers do not take it for an unreachable
            // server.
            EXPECT_FALSE(FLib.SameError(e, fxErrorCannotConnect));
        }
        // Five refusals in a row still leave exactly one pooled connection, and it is not marked
        // busy; a refusal leaking a busy connection would make this count grow.
        EXPECT_EQ(FLib.ConnectionCount(), 1);
        EXPECT_FALSE(FLib.Connection(0).RequestState());
    }
    EXPECT_TRUE(server.Requests().empty());

    // The method is compared without regard to case and sent in upper case.
    Send(QStringLiteral("post"), server.Url(), "x");
    // A mixed-case method also passes the case-insensitive check; the server sees it in upper
    // case.
    Send(QStringLiteral("Get"), server.Url());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, QByteArray("POST"));
    EXPECT_EQ(requests[1].Method, QByteArray("GET"));
}

TEST_F(HttpLibCurlTest, SendsHttp11WithAcceptAllAndNothingUnasked)
{
    // Every request is answered with a 302 to /next, so one exchange checks both the headers that
    // were sent and how a redirect comes back.
    LoopbackHttpServer server(
        [](const TLoopbackRequest&) { return TLoopbackReply::Redirect(302, "/next"); });
    const IfxHttpResponsePtr response = Send(QStringLiteral("POST"), server.Url(), "data");
    const TLoopbackRequest sent = server.LastRequest();
    EXPECT_EQ(sent.Version, QByteArray("HTTP/1.1"));
    EXPECT_EQ(sent.Header("Accept"), QByteArray("*/*"));
    EXPECT_FALSE(sent.HasHeader("Accept-Encoding"));
    // Neither a content encoding nor an Expect header goes out, although libcurl can add such
    // headers on its own.
    EXPECT_FALSE(sent.HasHeader("Expect"));
    // Without a content type of the request none is sent, not even libcurl's form default.
    EXPECT_FALSE(sent.HasHeader("Content-Type"));
    EXPECT_FALSE(sent.HasHeader("Cookie"));

    // A redirect comes back unfollowed and without its body.
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetStatusCode(), 302);
    EXPECT_EQ(response->GetStatusText(), QStringLiteral("Found"));
    // The expected value keeps the blank after the colon, so the header text is not trimmed on the
    // way to the response.
    EXPECT_EQ(HttpHeaderValue(response->GetHeaders(), QStringLiteral("location")),
              QStringLiteral(" /next"));
    EXPECT_TRUE(response->GetDocument().readAll().isEmpty());
    // Only one request reached the server, which shows the back-end does not follow the redirect
    // itself.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The cookie text "a=1 b=2;c=3;; lone" must go out as the three entries a=1, b=2 and c=3: empty
// entries and the entry without '=' are dropped.
TEST_F(HttpLibCurlTest, CookieEntriesAreSplitAtSemicolonsAndBlanks)
{
    LoopbackHttpServer server;
    const IfxHttpResponsePtr response = Send(QStringLiteral("GET"), server.Url(), QByteArray(),
                                             QStringLiteral("a=1 b=2;c=3;; lone"));
    // Entries are split at ';' and trimmed, because the header separates them with "; ".
    QList<QByteArray> sent = server.LastRequest().Header("Cookie").split(';');
    for (QByteArray& cookie : sent)
        cookie = cookie.trimmed();
    // Sorting leaves the order out of the comparison; only the set of entries is checked.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (QList<QByteArray>{"a=1", "b=2", "c=3"}));
    // The response's cookie text, joined with "; ", lists the same three entries.
    QStringList stored = response->GetCookies().split(QStringLiteral("; "));
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"a=1", "b=2", "c=3"}));
}

// Two requests held open at once must each get a pooled connection of their own; a third request
// after them must reuse the connection that was added last rather than open a new one.
TEST_F(HttpLibCurlTest, OverlappingRequestsUseTwoConnectionsAndTheNextReusesTheLast)
{
    // The state below is shared by the server's handler threads and is only touched under this
    // lock.
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    int mostAtOnce = 0;
    LoopbackHttpServer server([&](const TLoopbackRequest& ARequest) {
        if (ARequest.Path == "/together") {
            std::unique_lock<std::mutex> guard(lock);
            ++waiting;
            // mostAtOnce keeps the peak number of requests held at the same time; a value of 2
            // proves the requests overlapped.
            mostAtOnce = std::max(mostAtOnce, waiting);
            changed.notify_all();
            // Both requests are held here until the other one has arrived too.
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return mostAtOnce >= 2; });
            --waiting;
        }
        return TLoopbackReply::Text("ok");
    });

    std::vector<std::thread> clients;
    // This is atomic because both client threads may increment it.
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 2; ++i) {
        clients.emplace_back([&] {
            try {
                // Any exception is swallowed here, so a failed request shows up only as a count
                // below 2.
                if (Send(QStringLiteral("GET"), server.Url(QStringLiteral("/together")))
                        ->GetStatusCode() == 200)
                    ++succeeded;
            } catch (...) {
            }
        });
    }
    // Joining both threads first makes their results visible to the checks that follow.
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(succeeded.load(), 2);
    EXPECT_EQ(mostAtOnce, 2);
    ASSERT_EQ(FLib.ConnectionCount(), 2);
    EXPECT_FALSE(FLib.Connection(0).RequestState());
    EXPECT_FALSE(FLib.Connection(1).RequestState());
    // The server saw two separate TCP connections.
    EXPECT_EQ(server.ConnectionCount(), 2);

    Send(QStringLiteral("GET"), server.Url(QStringLiteral("/after")));
    EXPECT_EQ(FLib.ConnectionCount(), 2);
    EXPECT_EQ(server.ConnectionCount(), 2);
    // The server's view of the last request has the local port of pooled connection 1, so that
    // connection was reused and the server still counts only two TCP connections.
    EXPECT_EQ(server.LastRequest().RemotePort, FLib.Connection(1).LocalPort());
}

// A 500 answer raises a protocol error and leaves the pooled connection disconnected but idle. The
// next request reconnects that same pool entry on a new socket.
TEST_F(HttpLibCurlTest, FailedExchangeLeavesItsConnectionIdleAndDisconnected)
{
    LoopbackHttpServer server([](const TLoopbackRequest& ARequest) {
        // /fail is answered with 500 and any other path with 200, both with a body.
        return TLoopbackReply::Text("body", ARequest.Path == "/fail" ? 500 : 200);
    });
    Send(QStringLiteral("GET"), server.Url(QStringLiteral("/ok")));
    ASSERT_EQ(FLib.ConnectionCount(), 1);
    TfxHttpConnection& connection = FLib.Connection(0);
    EXPECT_TRUE(connection.Connected());
    // The first local port tells the old socket apart from a new one later.
    const int firstPort = connection.LocalPort();

    EXPECT_THROW(Send(QStringLiteral("GET"), server.Url(QStringLiteral("/fail"))),
                 EfxHttpProtocolError);
    ASSERT_EQ(FLib.ConnectionCount(), 1);
    EXPECT_FALSE(connection.RequestState());
    EXPECT_FALSE(connection.Connected());

    // The same pooled connection reconnects for the next request.
    EXPECT_EQ(Send(QStringLiteral("GET"), server.Url(QStringLiteral("/ok")))->GetStatusCode(), 200);
    EXPECT_EQ(FLib.ConnectionCount(), 1);
    EXPECT_TRUE(connection.Connected());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].RemotePort, firstPort);
    // The failing request still used the kept-alive first socket.
    EXPECT_EQ(requests[1].RemotePort, firstPort);
    // After the failure the pool entry opened a new socket, so the port differs and matches the
    // entry's current local port.
    EXPECT_NE(requests[2].RemotePort, firstPort);
    EXPECT_EQ(requests[2].RemotePort, connection.LocalPort());
}

TEST_F(HttpLibCurlTest, ErrorAnswerCutShortByAResetIsStillTheErrorStatus)
{
    struct TCutCase
    {
        const char* Name;
        QByteArray Reply;
        int Status; // 0: a socket error is expected
    };
    // A proxy that refuses credentials answers and closes with the request body unread, which
    // resets the connection while the answer's body, delimited by the close, is read.
    const TCutCase cases[] = {
        {"RefusedThenReset",
         "HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n<html>refused</html>", 401},
        {"SuccessCutShortStaysAFailure", "HTTP/1.0 200 OK\r\n\r\npartial", 0},
        {"ResetBeforeTheHeadersEnd",
         "HTTP/1.0 407 Proxy Authentication Required\r\nContent-Type: text/html\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The server sends the raw reply as it is and then resets the connection.
        RawTcpServer server(c.Reply, RawTcpServer::TEnding::Reset);
        try {
            Send(QStringLiteral("GET"), server.Url());
            ADD_FAILURE() << "no exception";
        } catch (const EfxHttpProtocolError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Status);
            EXPECT_EQ(e.Message(), QStringLiteral("HTTP/1.0 401 Unauthorized"));
            EXPECT_EQ(e.ErrorBody(), QByteArray("<html>refused</html>"));
            EXPECT_FALSE(FLib.SameError(e, fxErrorCannotConnect));
        } catch (const EfxSocketError& e) {
            EXPECT_EQ(c.Status, 0) << e.Message().toStdString();
            EXPECT_EQ(e.LastError(), ECONNRESET);
        }
        // After every case, whatever the outcome, the pooled connection is idle again.
        EXPECT_FALSE(FLib.Connection(0).RequestState());
    }
}

// libcurl sends a request again on a fresh connection when a reused connection ends before any
// byte of the answer. The server may have run the request already, so the back-end makes one
// exchange per DoRequest: the lost connection is reported (as error kind 901), the request is not
// sent twice, and the pool still reuses its connection for the next request.
TEST_F(HttpLibCurlTest, ARequestWhoseReusedConnectionDiesUnansweredIsNotSentAgain)
{
    // The server ends the reused connection either by a clean close or by a reset.
    const struct
    {
        const char* Name;
        RawTcpServer::TEnding Ending;
    } cases[] = {{"closed", RawTcpServer::TEnding::Close}, {"reset", RawTcpServer::TEnding::Reset}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The Content-Length lets the client keep this connection open for the second POST.
        RawTcpServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", c.Ending, true);
        EXPECT_EQ(Send(QStringLiteral("POST"), server.Url(), "task=first")->GetStatusCode(), 200);
        try {
            Send(QStringLiteral("POST"), server.Url(), "task=second");
            ADD_FAILURE() << "no exception";
        } catch (const EfxSocketError& e) {
            // The unanswered request on the dead connection is reported as error kind 901.
            EXPECT_TRUE(FLib.SameError(e, fxErrorCannotConnect)) << e.Message().toStdString();
        }
        // libcurl may have opened its fresh connection already; no request went out on it.
        EXPECT_EQ(server.RequestCount(), 2) << "the unanswered request went out once";

        // The next request reconnects and is answered.
        EXPECT_EQ(Send(QStringLiteral("POST"), server.Url(), "task=third")->GetStatusCode(), 200);
        EXPECT_EQ(server.RequestCount(), 3);
        // The reconnect reuses the pooled entry instead of adding a second one.
        EXPECT_EQ(FLib.ConnectionCount(), 1);
    }
}

// With the libcurl code fixed at CURLE_COULDNT_CONNECT, the system error alone decides: refused,
// reset and aborted count as 901. A time-out, an unreachable host or no system error do not, and
// kind 902 never matches.
TEST_F(HttpLibCurlTest, ErrorKind901IsARefusedResetOrAbortedConnection)
{
    struct TErrorCase
    {
        const char* Name;
        int LastError;
        int Kind;
        bool Same;
    };
    const TErrorCase cases[] = {
        {"Refused", ECONNREFUSED, 901, true},      {"Reset", ECONNRESET, 901, true},
        {"Aborted", ECONNABORTED, 901, true},      {"TimedOut", ETIMEDOUT, 901, false},
        {"Unreachable", EHOSTUNREACH, 901, false}, {"NoSystemError", 0, 901, false},
        {"OtherKind", ECONNREFUSED, 902, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(
            FLib.SameError(EfxSocketError(QStringLiteral("x"), CURLE_COULDNT_CONNECT, c.LastError),
                           c.Kind),
            c.Same);
    }
    // An HTTP status error never counts as 901, not even a 503.
    EXPECT_FALSE(FLib.SameError(EfxHttpProtocolError(503, QStringLiteral("x"), QByteArray()), 901));
}

namespace {

// Proxy settings to feed in, with the libcurl options expected back.
struct CurlProxyCase
{
    const char* Name;
    const char* Server;
    const char* Port;
    bool AutoAuth;
    TfxCurlProxyOptions Expected;
};

// An empty server yields all-empty options without credentials. Automatic authentication gives
// Negotiate with no name or password, yet HasCredentials is set. Explicit authentication offers
// Basic, Digest and NTLM with the given user. A non-numeric or empty port becomes 80.
const CurlProxyCase CurlProxyCases[] = {
    {"NoProxyServerMeansDirect", "", "3128", true, {"", 0, 0, "", "", false}},
    {"NegotiatedAsTheLoggedOnUser",
     "proxy.local",
     "3128",
     true,
     {"proxy.local", 3128, CURLAUTH_NEGOTIATE, "", "", true}},
    {"ExplicitUserAndPassword",
     "proxy.local",
     "8080",
     false,
     {"proxy.local", 8080, CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM, "user", "secret",
      true}},
    {"PortNotANumberIs80",
     "proxy.local",
     "http",
     false,
     {"proxy.local", 80, CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM, "user", "secret", true}},
    {"EmptyPortIs80",
     "proxy.local",
     "",
     true,
     {"proxy.local", 80, CURLAUTH_NEGOTIATE, "", "", true}},
};

} // namespace

TEST(CurlProxyOptionsTest, HandsLibcurlTheProxyAndItsAuthentication)
{
    for (const auto& c : CurlProxyCases) {
        SCOPED_TRACE(c.Name);
        TfxHttpRequestParams params;
        params.Init(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1/"));
        params.ProxyServer = QString::fromLatin1(c.Server);
        params.ProxyPort = QString::fromLatin1(c.Port);
        params.ProxyAutoAuth = c.AutoAuth;
        params.ProxyUserName = QStringLiteral("user");
        params.ProxyPassword = QStringLiteral("secret");
        // CurlProxyOptions is computed from the parameters alone, so no server is needed; every
        // case sets user and secret, and the automatic cases must drop them.
        const TfxCurlProxyOptions options = CurlProxyOptions(params);
        EXPECT_EQ(options.Proxy, c.Expected.Proxy);
        EXPECT_EQ(options.Port, c.Expected.Port);
        EXPECT_EQ(options.Auth, c.Expected.Auth);
        EXPECT_EQ(options.UserName, c.Expected.UserName);
        EXPECT_EQ(options.Password, c.Expected.Password);
        EXPECT_EQ(options.HasCredentials, c.Expected.HasCredentials);
    }
}

TEST_F(HttpLibCurlTest, TheEnvironmentsProxyIsNotUsedUnlessAsked)
{
    LoopbackHttpServer proxy(
        [](const TLoopbackRequest&) { return TLoopbackReply::Text("from the proxy"); });
    LoopbackHttpServer server;
    // Both spellings point at a loopback proxy, so a request routed through either one would be
    // seen there.
    qputenv("http_proxy", QStringLiteral("127.0.0.1:%1").arg(proxy.Port()).toUtf8());
    qputenv("HTTP_PROXY", QStringLiteral("127.0.0.1:%1").arg(proxy.Port()).toUtf8());
    const IfxHttpResponsePtr response = Send(QStringLiteral("GET"), server.Url());
    EXPECT_EQ(response->GetDocument().readAll(), QByteArray("ok"));
    // The answer came from the target server and the proxy received nothing.
    EXPECT_TRUE(proxy.Requests().empty());
}
