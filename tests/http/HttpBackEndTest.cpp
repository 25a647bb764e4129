// Both HTTP back-ends, run through the request layer against real servers on loopback: the same
// cases for each, with the differences the back-ends are meant to have spelled out in the table
// of back-ends.

#include "ProxyEnvironment.h"
#include "http/HttpClient.h"
#include "http/HttpErrors.h"
#include "http/HttpLibCurl.h"
#include "http/HttpLibQt.h"
#include "http/HttpResponse.h"
#include "support/LoopbackHttpServer.h"
#include "support/RawTcpServer.h"

#include <QByteArray>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

struct BackEnd
{
    const char* Name;
    IfxHttpLibPtr (*Create)();
    // Error statuses: raised as EfxHttpProtocolError, or returned as responses.
    bool RaisesErrorStatuses;
    // Consecutive requests travel on one kept-alive connection.
    bool ReusesConnections;
    // The message of a refused connection, with "%1" for the port where it appears.
    const char* RefusedMessage;
    // A connection reset by the server counts as error kind 901.
    bool ResetIsCannotConnect;
};

const BackEnd BackEnds[] = {
    {"Socket", &CreateSocketHttpLib, true, true, "Socket Error # 111\nConnection refused", true},
    {"System", &CreateWinHttpLib, false, false, "Connection refused\rError code: 1", false},
};

// Seeks to the start before reading, so a second call returns the whole body again wherever an
// earlier reader left the document.
QByteArray ReadBody(IfxHttpResponse& AResponse)
{
    AResponse.GetDocument().seek(0);
    return AResponse.GetDocument().readAll();
}

class HttpBackEndTest : public ::testing::TestWithParam<BackEnd>
{
protected:
    ProxyEnvironment FEnvironment;
    // FRequest's initialiser reads FLib, so FLib must stay declared above it; each test gets a
    // fresh back-end from the table's factory.
    IfxHttpLibPtr FLib = GetParam().Create();
    IfxHttpRequestPtr FRequest = CreateHttpRequest(FLib);
};

} // namespace

TEST_P(HttpBackEndTest, GetReturnsStatusReasonHeadersAndBody)
{
    LoopbackHttpServer server([](const TLoopbackRequest&) {
        TLoopbackReply reply = TLoopbackReply::Text("hello");
        reply.AddHeader("X-Reply", "value 1");
        return reply;
    });
    IfxHttpResponsePtr response;
    // An empty cookie string sends no Cookie header at all, which the last check of this test
    // confirms.
    ASSERT_TRUE(FRequest->Get(server.Url(QStringLiteral("/doc?x=1")), QString(), response));
    EXPECT_EQ(response->GetStatusCode(), 200);
    EXPECT_EQ(response->GetStatusText(), QStringLiteral("OK"));
    EXPECT_EQ(ReadBody(*response), QByteArray("hello"));
    // Read twice: readers seek to the start themselves.
    EXPECT_EQ(ReadBody(*response), QByteArray("hello"));
    // Values keep the blank after the colon (" value 1") and the name is matched in any case,
    // which is why the Content-Type check trims.
    EXPECT_EQ(HttpHeaderValue(response->GetHeaders(), QStringLiteral("x-reply")),
              QStringLiteral(" value 1"));
    EXPECT_EQ(HttpHeaderValue(response->GetHeaders(), QStringLiteral("Content-Type")).trimmed(),
              QStringLiteral("text/plain"));

    const TLoopbackRequest sent = server.LastRequest();
    EXPECT_EQ(sent.Method, QByteArray("GET"));
    EXPECT_EQ(sent.Target, QByteArray("/doc?x=1"));
    EXPECT_TRUE(sent.Body.isEmpty());
    EXPECT_FALSE(sent.HasHeader("Content-Type"));
    EXPECT_FALSE(sent.HasHeader("Cookie"));
}

TEST_P(HttpBackEndTest, PostFormSendsTheUtf8TextAsAForm)
{
    LoopbackHttpServer server;
    // The form text goes out as its UTF-8 bytes unchanged: the Cyrillic stays raw and "%5F" is not
    // decoded.
    const QString form = QStringLiteral("method=job%5Fstart&task=Отчёт");
    IfxHttpResponsePtr response;
    ASSERT_TRUE(FRequest->PostForm(server.Url(), form, QString(), response));
    EXPECT_EQ(ReadBody(*response), QByteArray("ok"));

    const TLoopbackRequest sent = server.LastRequest();
    EXPECT_EQ(sent.Method, QByteArray("POST"));
    EXPECT_EQ(sent.Body, form.toUtf8());
    EXPECT_EQ(sent.Header("Content-Type"),
              QByteArray("application/x-www-form-urlencoded;charset=utf-8"));
}

TEST_P(HttpBackEndTest, PostBytesSendsABinaryBodyAsOctetStream)
{
    LoopbackHttpServer server;
    // Byte i holds i*7 cut to a char; 7 is odd, so over 256 bytes every value 0..255 appears,
    // zeros included, and a body handled as a C string would be cut short.
    QByteArray body(100000, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    IfxHttpResponsePtr response;
    ASSERT_TRUE(
        FRequest->PostBytes(server.Url(QStringLiteral("/bytes")), body, QString(), response));
    const TLoopbackRequest sent = server.LastRequest();
    EXPECT_EQ(sent.Body, body);
    EXPECT_EQ(sent.Header("Content-Type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(sent.Header("Content-Length"), QByteArray::number(body.size()));
}

TEST_P(HttpBackEndTest, EmptyPostStillSendsItsLength)
{
    LoopbackHttpServer server;
    IfxHttpResponsePtr response;
    // An empty body still carries "Content-Length: 0" rather than no length header.
    ASSERT_TRUE(FRequest->PostBytes(server.Url(), QByteArray(), QString(), response));
    const TLoopbackRequest sent = server.LastRequest();
    EXPECT_EQ(sent.Method, QByteArray("POST"));
    EXPECT_EQ(sent.Header("Content-Length"), QByteArray("0"));
}

TEST_P(HttpBackEndTest, CustomHeadersGoWithEveryRequestAsTheListStands)
{
    LoopbackHttpServer server;
    // The list is taken by reference and read anew on every request; each entry is split at its
    // first "=", so "X-Note=a=b" gives header X-Note with value "a=b".
    QStringList& headers = FRequest->GetCustomHeaders();
    headers << QStringLiteral("method=job_process") << QStringLiteral("sessionid=42");
    IfxHttpResponsePtr response;
    ASSERT_TRUE(FRequest->PostBytes(server.Url(), "task", QString(), response));
    TLoopbackRequest sent = server.LastRequest();
    EXPECT_EQ(sent.Header("method"), QByteArray("job_process"));
    EXPECT_EQ(sent.Header("sessionid"), QByteArray("42"));

    // Clearing the list drops those headers from the next request: nothing of them is kept by the
    // back-end.
    headers.clear();
    headers << QStringLiteral("X-Note=a=b");
    ASSERT_TRUE(FRequest->Get(server.Url(), QString(), response));
    sent = server.LastRequest();
    EXPECT_FALSE(sent.HasHeader("method"));
    EXPECT_FALSE(sent.HasHeader("sessionid"));
    EXPECT_EQ(sent.Header("X-Note"), QByteArray("a=b"));
}

TEST_P(HttpBackEndTest, RequestContentTypeReplacesTheCallsOwn)
{
    LoopbackHttpServer server;
    // The request's content type overrides the form type PostForm would otherwise send.
    FRequest->SetContentType(QStringLiteral("text/xml; charset=utf-8"));
    IfxHttpResponsePtr response;
    ASSERT_TRUE(FRequest->PostForm(server.Url(), QStringLiteral("a=1"), QString(), response));
    EXPECT_EQ(server.LastRequest().Header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
}

namespace {

struct RedirectCase
{
    const char* Name;
    const char* Method;
    int Hops;      // redirects before the final answer
    int Status;    // status of every redirect
    bool Blanks;   // blanks around the Location value
    int Exchanges; // exchanges the request layer makes
    int FinalStatus;
    bool Result;
};

// Five exchanges at most: four hops need five and succeed; six hops or an endless loop stop after
// the fifth with its 301/302 response and false. 303 and 307 are not followed and come back after
// one exchange with false.
const RedirectCase RedirectCases[] = {
    {"OneFoundGet", "GET", 1, 302, false, 2, 200, true},
    {"OneMovedPost", "POST", 1, 301, false, 2, 200, true},
    {"FourHopsReachTheEnd", "POST", 4, 302, false, 5, 200, true},
    {"SixHopsStopAtTheFifthExchange", "GET", 6, 302, false, 5, 302, false},
    {"EndlessLoopStopsAtTheFifthExchange", "POST", 1000, 301, false, 5, 301, false},
    {"BlanksAroundLocationAreTrimmed", "GET", 1, 301, true, 2, 200, true},
    {"SeeOtherIsReturned", "POST", 1, 303, false, 1, 303, false},
    {"TemporaryRedirectIsReturned", "GET", 1, 307, false, 1, 307, false},
};

} // namespace

TEST_P(HttpBackEndTest, FollowsMovedAndFoundUpToFiveExchanges)
{
    for (const auto& c : RedirectCases) {
        SCOPED_TRACE(c.Name);
        // The handler needs the server's own URL for Location, but the server does not exist yet
        // when the lambda is made; the pointer is set right after construction, before any request
        // is sent.
        LoopbackHttpServer* self = nullptr;
        LoopbackHttpServer server([&c, &self](const TLoopbackRequest& ARequest) {
            // The path's last segment counts the hops left: "/hop/3" redirects to "/hop/2", and
            // "/hop/0" answers "arrived".
            const int left = ARequest.Path.mid(ARequest.Path.lastIndexOf('/') + 1).toInt();
            if (left == 0)
                return TLoopbackReply::Text("arrived");
            QByteArray location = self->Url(QStringLiteral("/hop/%1").arg(left - 1)).toUtf8();
            if (c.Blanks)
                location = "   " + location + "  ";
            return TLoopbackReply::Redirect(c.Status, location);
        });
        self = &server;

        // Assigned, not appended, so headers from an earlier case do not leak into this one.
        FRequest->GetCustomHeaders() = QStringList{QStringLiteral("X-Trace=kept")};
        const QString url = server.Url(QStringLiteral("/hop/%1").arg(c.Hops));
        const QByteArray body = "payload=1";
        IfxHttpResponsePtr response;
        // "sid=7" is the cookie string; every exchange must repeat it.
        const bool result = QByteArray(c.Method) == "GET"
                                ? FRequest->Get(url, QStringLiteral("sid=7"), response)
                                : FRequest->PostBytes(url, body, QStringLiteral("sid=7"), response);
        EXPECT_EQ(result, c.Result);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->GetStatusCode(), c.FinalStatus);

        const auto requests = server.Requests();
        // The server counts the exchanges: for SixHops it sees /hop/6 down to /hop/2, five
        // requests, and the final status is 302.
        ASSERT_EQ(static_cast<int>(requests.size()), c.Exchanges);
        for (int i = 0; i < c.Exchanges; ++i) {
            SCOPED_TRACE(i);
            const TLoopbackRequest& sent = requests[static_cast<std::size_t>(i)];
            // Exchange i reaches hop Hops-i; a followed 301/302 keeps the method, body, content
            // type, custom headers and cookie, so a POST stays a POST.
            EXPECT_EQ(sent.Path, QStringLiteral("/hop/%1").arg(c.Hops - i).toUtf8());
            EXPECT_EQ(sent.Method, QByteArray(c.Method));
            EXPECT_EQ(sent.Header("X-Trace"), QByteArray("kept"));
            EXPECT_EQ(sent.Header("Cookie"), QByteArray("sid=7"));
            if (QByteArray(c.Method) == "POST") {
                EXPECT_EQ(sent.Body, body);
                EXPECT_EQ(sent.Header("Content-Type"), QByteArray("application/octet-stream"));
            }
        }
        // Only a case that ends on 200 has "arrived" as its body.
        if (c.Result) {
            EXPECT_EQ(ReadBody(*response), QByteArray("arrived"));
        }
    }
}

TEST_P(HttpBackEndTest, CookiesAreSentForTheRequestAndNotKeptForTheNext)
{
    LoopbackHttpServer server([](const TLoopbackRequest&) {
        TLoopbackReply reply = TLoopbackReply::Text("ok");
        reply.AddHeader("Set-Cookie", "srv=9; Path=/");
        return reply;
    });
    IfxHttpResponsePtr response;
    // Two cookies in one string; their order and spacing on the wire may differ, hence split, trim
    // and sort.
    ASSERT_TRUE(FRequest->Get(server.Url(), QStringLiteral("a=1; b=2"), response));
    const QByteArray cookieHeader = server.LastRequest().Header("Cookie");
    QList<QByteArray> sent = cookieHeader.split(';');
    for (QByteArray& cookie : sent)
        cookie = cookie.trimmed();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (QList<QByteArray>{"a=1", "b=2"})) << cookieHeader.toStdString();

    // The flag marks the socket back-end here; its cookie result holds the request's cookies and
    // the server's, without attributes.
    if (GetParam().RaisesErrorStatuses) {
        // The socket back-end reports its whole cookie store: the request's and the server's.
        QStringList stored = response->GetCookies().split(QStringLiteral("; "));
        stored.sort();
        EXPECT_EQ(stored, (QStringList{"a=1", "b=2", "srv=9"}));
    } else {
        // The system back-end hands back the Set-Cookie value as received, attributes included.
        EXPECT_EQ(response->GetCookies(), QStringLiteral("srv=9; Path=/"));
    }

    // The server's cookie is not sent back on its own: every request carries just its cookies.
    ASSERT_TRUE(FRequest->Get(server.Url(), QString(), response));
    EXPECT_FALSE(server.LastRequest().HasHeader("Cookie"));
    ASSERT_TRUE(FRequest->Get(server.Url(), QStringLiteral("c=3"), response));
    EXPECT_EQ(server.LastRequest().Header("Cookie"), QByteArray("c=3"));
}

TEST_P(HttpBackEndTest, PostFormTextReturnsTextAndCookiesOnSuccessOnly)
{
    LoopbackHttpServer server([](const TLoopbackRequest& ARequest) {
        // "/ok" answers 200; any other path answers 302 with a relative Location.
        TLoopbackReply reply = TLoopbackReply::Text("answer", ARequest.Path == "/ok" ? 200 : 302);
        reply.AddHeader("Set-Cookie", "srv=9");
        if (reply.Status == 302)
            reply.AddHeader("Location", "/ok"); // relative: passed on, not resolved
        return reply;
    });
    QString text = QStringLiteral("stale");
    QString cookies = QStringLiteral("stale");
    // Both calls target "/ok" and so get 200; the "stale" values show the out parameters are
    // overwritten, cookies included.
    ASSERT_TRUE(FRequest->PostFormText(server.Url(QStringLiteral("/ok")), "a=1", text, cookies));
    EXPECT_EQ(text, QStringLiteral("answer"));
    EXPECT_TRUE(cookies.contains(QStringLiteral("srv=9"))) << cookies.toStdString();

    text = QStringLiteral("stale");
    ASSERT_TRUE(FRequest->PostFormText(server.Url(QStringLiteral("/ok")), "a=1", text));
    EXPECT_EQ(text, QStringLiteral("answer"));
}

TEST_P(HttpBackEndTest, RelativeLocationIsPassedOnAndFails)
{
    // The relative "/elsewhere" is not resolved against the server; using it as the next URL
    // raises Exception, so the server sees one request only.
    LoopbackHttpServer server(
        [](const TLoopbackRequest&) { return TLoopbackReply::Redirect(302, "/elsewhere"); });
    IfxHttpResponsePtr response;
    EXPECT_THROW(FRequest->Get(server.Url(), QString(), response), Exception);
    EXPECT_EQ(server.Requests().size(), 1u);
}

namespace {

struct ErrorStatusCase
{
    int Status;
    const char* Reason;
};

const ErrorStatusCase ErrorStatusCases[] = {
    {400, "Bad Request"},
    {404, "Not Found"},
    {500, "Internal Server Error"},
    {503, "Service Unavailable"},
};

} // namespace

TEST_P(HttpBackEndTest, ErrorStatusesAreRaisedOrReturnedAsTheBackEndDoes)
{
    for (const auto& c : ErrorStatusCases) {
        SCOPED_TRACE(c.Status);
        LoopbackHttpServer server(
            [&c](const TLoopbackRequest&) { return TLoopbackReply::Text("details", c.Status); });
        IfxHttpResponsePtr response;
        QString text = QStringLiteral("stale");
        // The socket back-end raises EfxHttpProtocolError with the status as code, a message like
        // "HTTP/1.1 404 Not Found", and the body kept as ErrorBody; it is not a connect failure.
        if (GetParam().RaisesErrorStatuses) {
            try {
                FRequest->GetText(server.Url(), text);
                ADD_FAILURE() << "no exception";
            } catch (const EfxHttpProtocolError& e) {
                EXPECT_EQ(e.ErrorCode(), c.Status);
                EXPECT_EQ(e.Message(),
                          QStringLiteral("HTTP/1.1 %1 %2").arg(c.Status).arg(c.Reason));
                EXPECT_EQ(e.ErrorBody(), QByteArray("details"));
                EXPECT_FALSE(FRequest->SameError(e, fxErrorCannotConnect));
            }
        } else {
            // The system back-end returns false from both calls but still hands out the response
            // with status, reason and body.
            EXPECT_FALSE(FRequest->GetText(server.Url(), text));
            EXPECT_FALSE(FRequest->Get(server.Url(), QString(), response));
            ASSERT_TRUE(response);
            EXPECT_EQ(response->GetStatusCode(), c.Status);
            EXPECT_EQ(response->GetStatusText(), QString::fromLatin1(c.Reason));
            EXPECT_EQ(ReadBody(*response), QByteArray("details"));
        }
        // Either way the text out parameter is cleared: "stale" must not survive a failed call.
        EXPECT_TRUE(text.isEmpty());
    }
}

TEST_P(HttpBackEndTest, RefusedConnectionIsErrorKind901)
{
    // Nothing listens on this port, so the connect is refused.
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(UnusedLoopbackPort());
    // Out parameters are cleared on entry, also when the call then fails.
    IfxHttpResponsePtr response =
        std::make_shared<TfxHttpResponse>(200, "OK", QStringList(), QString(), QByteArray());
    try {
        FRequest->Get(url, QString(), response);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        // The message is the back-end's own text from the table, compared exactly.
        EXPECT_EQ(ExceptionMessage(e), QString::fromLatin1(GetParam().RefusedMessage));
        EXPECT_TRUE(FRequest->SameError(e, fxErrorCannotConnect));
        EXPECT_TRUE(FLib->SameError(e, 901));
        EXPECT_FALSE(FRequest->SameError(e, 900));
    }
    // The response was set before the call; the call clears it although it then throws.
    EXPECT_FALSE(response);
    // Matching words are not enough: a plain Exception with the same text and a std::runtime_error
    // are not kind 901.
    EXPECT_FALSE(FRequest->SameError(Exception(QStringLiteral("Connection refused")), 901));
    EXPECT_FALSE(FRequest->SameError(std::runtime_error("refused"), 901));
}

TEST_P(HttpBackEndTest, ResetConnectionIsErrorKind901OnlyOnTheSocketBackEnd)
{
    // The server accepts, sends nothing and resets the connection.
    RawTcpServer server(QByteArray(), RawTcpServer::TEnding::Reset);
    IfxHttpResponsePtr response;
    try {
        FRequest->Get(server.Url(), QString(), response);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        // Only the socket back-end counts the reset as a failed connect.
        EXPECT_EQ(FRequest->SameError(e, fxErrorCannotConnect), GetParam().ResetIsCannotConnect)
            << ExceptionMessage(e).toStdString();
    }
}

TEST_P(HttpBackEndTest, TruncatedReplyIsAFailureNotASuccess)
{
    // The header promises 100 bytes but only 10 arrive before the close; this must raise, not
    // count as a refused connect, and leave no response.
    RawTcpServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b",
                        RawTcpServer::TEnding::Close);
    IfxHttpResponsePtr response;
    try {
        FRequest->Get(server.Url(), QString(), response);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_FALSE(FRequest->SameError(e, fxErrorCannotConnect))
            << ExceptionMessage(e).toStdString();
    }
    EXPECT_FALSE(response);
}

TEST_P(HttpBackEndTest, WorksFromAWorkerThread)
{
    LoopbackHttpServer server;
    QString text;
    bool result = false;
    QString failure;
    Qt::HANDLE workerThread = nullptr;
    // The worker records its thread id so the test can show the request ran off the main thread;
    // exceptions are caught inside, since one escaping a std::thread ends the process.
    std::thread worker([&] {
        try {
            workerThread = QThread::currentThreadId();
            result = FRequest->GetText(server.Url(), text);
        } catch (const std::exception& e) {
            failure = ExceptionMessage(e);
        }
    });
    worker.join();
    EXPECT_NE(workerThread, QThread::currentThreadId());
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_TRUE(result);
    EXPECT_EQ(text, QStringLiteral("ok"));
}

TEST_P(HttpBackEndTest, ConcurrentRequestsFromSeveralThreadsKeepTheirOwnHeadersAndCookies)
{
    // Echoes path and cookie, so each reply shows which request it answers.
    LoopbackHttpServer server([](const TLoopbackRequest& ARequest) {
        return TLoopbackReply::Text(ARequest.Path + ' ' + ARequest.Header("Cookie"));
    });
    constexpr int Threads = 4;
    constexpr int RequestsPerThread = 6;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        // Failures are swallowed here; a failed request only goes missing from the count checked
        // after the join.
        workers.emplace_back([&, t] {
            // A request object per thread: the back-end is what the threads share.
            const IfxHttpRequestPtr request = CreateHttpRequest(FLib);
            request->GetCustomHeaders() << QStringLiteral("X-Thread=%1").arg(t);
            for (int i = 0; i < RequestsPerThread; ++i) {
                try {
                    const QString path = QStringLiteral("/t%1/r%2").arg(t).arg(i);
                    QString text;
                    // 4 threads times 6 requests is 24; thread 2's last request must get back
                    // "/t2/r5 t=2".
                    if (request->GetText(server.Url(path), QStringLiteral("t=%1").arg(t), text) &&
                        text == path + QStringLiteral(" t=%1").arg(t))
                        ++succeeded;
                } catch (...) {
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(succeeded.load(), Threads * RequestsPerThread);
    const auto requests = server.Requests();
    ASSERT_EQ(static_cast<int>(requests.size()), Threads * RequestsPerThread);
    // Each request's X-Thread value matches its cookie, so headers and cookies did not cross
    // between threads sharing FLib.
    for (const auto& sent : requests)
        EXPECT_EQ("t=" + sent.Header("X-Thread"), sent.Header("Cookie"));
}

TEST_P(HttpBackEndTest, ConsecutiveRequestsReuseOneConnectionOnlyWhenPooled)
{
    LoopbackHttpServer server;
    IfxHttpResponsePtr response;
    // Four rounds of two requests make 8: the socket back-end uses one connection for all, the
    // system back-end one per request.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(FRequest->Get(server.Url(), QString(), response));
        ASSERT_TRUE(FRequest->PostBytes(server.Url(), "x", QString(), response));
    }
    EXPECT_EQ(server.ConnectionCount(), GetParam().ReusesConnections ? 1 : 8);
}

namespace {

struct SystemProxyForm
{
    const char* Name;
    const char* Variable;
    const char* Value; // "%1": the proxy's port
};

const SystemProxyForm SystemProxyForms[] = {
    {"HostAndPort", "http_proxy", "127.0.0.1:%1"},
    {"UpperCaseUrl", "HTTP_PROXY", "http://127.0.0.1:%1/"},
    {"HttpsVariable", "https_proxy", " 127.0.0.1 : %1 "},
};

// A stand-in proxy: answers every request itself, after the credentials check when asked to.
TLoopbackReply ProxyReply(const TLoopbackRequest& ARequest, const QByteArray& ACredentials)
{
    // With no credentials every request passes. Otherwise the header must equal "Basic " plus
    // base64 of "user:password", else the answer is 407 with a Basic challenge.
    if (!ACredentials.isEmpty() &&
        ARequest.Header("Proxy-Authorization") != "Basic " + ACredentials.toBase64()) {
        TLoopbackReply reply = TLoopbackReply::Text("who are you", 407);
        reply.AddHeader("Proxy-Authenticate", "Basic realm=\"loopback\"");
        return reply;
    }
    // Through a proxy the target is the absolute URL, which the tests compare against.
    return TLoopbackReply::Text("via proxy " + ARequest.Target);
}

} // namespace

TEST_P(HttpBackEndTest, SystemProxyFromTheEnvironmentCarriesTheRequests)
{
    // Nothing listens at the target: only the proxy can answer.
    const QString target = QStringLiteral("http://127.0.0.1:%1/through").arg(UnusedLoopbackPort());
    for (const auto& form : SystemProxyForms) {
        SCOPED_TRACE(form.Name);
        LoopbackHttpServer proxy(
            [](const TLoopbackRequest& ARequest) { return ProxyReply(ARequest, QByteArray()); });
        ProxyEnvironment environment;
        qputenv(form.Variable, QString::fromLatin1(form.Value).arg(proxy.Port()).toUtf8());

        // The request is made after the variable is set; UseSystemProxy must find the proxy and
        // fill in server and port.
        const IfxHttpRequestPtr request = CreateHttpRequest(FLib);
        ASSERT_TRUE(request->UseSystemProxy());
        EXPECT_EQ(request->GetProxyServer(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(request->GetProxyPort(), QString::number(proxy.Port()));
        QString text;
        ASSERT_TRUE(request->GetText(target, text));
        EXPECT_EQ(text, QStringLiteral("via proxy ") + target);
        EXPECT_EQ(proxy.LastRequest().Target, target.toUtf8());
    }
}

TEST_P(HttpBackEndTest, ProxyWithExplicitCredentialsAuthenticatesWhenAsked)
{
    // The user name holds a blank and the password a colon; Basic joins them at "user:" giving
    // "proxy user:pa:ss".
    const QByteArray credentials = "proxy user:pa:ss";
    LoopbackHttpServer proxy(
        [&](const TLoopbackRequest& ARequest) { return ProxyReply(ARequest, credentials); });
    const QString target = QStringLiteral("http://127.0.0.1:%1/secret").arg(UnusedLoopbackPort());
    FRequest->SetProxyServer(QStringLiteral("127.0.0.1"));
    FRequest->SetProxyPort(QString::number(proxy.Port()));
    // Automatic authentication off, so the explicit name and password are used.
    FRequest->SetProxyAutoAuth(false);
    FRequest->SetProxyUserName(QStringLiteral("proxy user"));
    FRequest->SetProxyPassword(QStringLiteral("pa:ss"));

    IfxHttpResponsePtr response;
    ASSERT_TRUE(FRequest->PostBytes(target, "body", QString(), response));
    EXPECT_EQ(ReadBody(*response), "via proxy " + target.toUtf8());
    const auto requests = proxy.Requests();
    // The last request carries the body once the challenge is answered; the first goes out without
    // credentials.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Body, QByteArray("body"));
    // The password goes out only after the proxy asked for it.
    EXPECT_FALSE(requests.front().HasHeader("Proxy-Authorization"));
}

TEST_P(HttpBackEndTest, ProxyWithWrongOrNegotiatedCredentialsIsRefusedByABasicProxy)
{
    LoopbackHttpServer proxy(
        [](const TLoopbackRequest& ARequest) { return ProxyReply(ARequest, "right:secret"); });
    const QString target = QStringLiteral("http://127.0.0.1:%1/").arg(UnusedLoopbackPort());
    FRequest->SetProxyServer(QStringLiteral("127.0.0.1"));
    FRequest->SetProxyPort(QString::number(proxy.Port()));

    struct TAuthCase
    {
        const char* Name;
        bool AutoAuth;
        const char* User;
    };
    // Negotiated authentication never falls back to sending a password in the clear.
    const TAuthCase cases[] = {{"Negotiated", true, "right"}, {"WrongPassword", false, "wrong"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FRequest->SetProxyAutoAuth(c.AutoAuth);
        FRequest->SetProxyUserName(QString::fromLatin1(c.User));
        FRequest->SetProxyPassword(QStringLiteral("secret") + (c.AutoAuth ? "" : "?"));
        IfxHttpResponsePtr response;
        if (GetParam().RaisesErrorStatuses) {
            try {
                FRequest->Get(target, QString(), response);
                ADD_FAILURE() << "no exception";
            } catch (const EfxHttpProtocolError& e) {
                EXPECT_EQ(e.ErrorCode(), 407);
            }
        } else {
            EXPECT_FALSE(FRequest->Get(target, QString(), response));
            ASSERT_TRUE(response);
            EXPECT_EQ(response->GetStatusCode(), 407);
        }
        // The proxy's log spans every request so far; none from the negotiated case may carry
        // Basic credentials.
        if (c.AutoAuth) {
            for (const auto& sent : proxy.Requests())
                EXPECT_FALSE(sent.Header("Proxy-Authorization").startsWith("Basic"));
        }
    }
}

// The name generator puts "Socket" or "System" into each test's name.
INSTANTIATE_TEST_SUITE_P(BackEnds, HttpBackEndTest, ::testing::ValuesIn(BackEnds),
                         [](const ::testing::TestParamInfo<BackEnd>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });
