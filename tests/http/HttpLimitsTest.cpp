// The bounds both HTTP back-ends keep against a peer that misbehaves: a body past the answer
// limit, a peer that accepts and never answers, the end of the session during a transfer, and
// redirects that would carry the request elsewhere.

#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "common/SessionEndRequest.h"
#include "http/HttpClient.h"
#include "http/HttpLibCurl.h"
#include "http/HttpLibQt.h"
#include "http/HttpResponse.h"
#include "support/LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct BackEnd
{
    const char* Name;
    IfxHttpLibPtr (*Create)();
};

const BackEnd BackEnds[] = {
    {"Socket", &CreateSocketHttpLib},
    {"System", &CreateWinHttpLib},
};

// A listening socket on 127.0.0.1 that never accepts: the kernel completes the handshake, and
// then nothing is ever read or written.
class TSilentListener
{
public:
    explicit TSilentListener(int ABacklog = 8)
    {
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FAddress.sin_family = AF_INET;
        FAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof FAddress;
        if (bind(FSocket, reinterpret_cast<sockaddr*>(&FAddress), size) != 0 ||
            listen(FSocket, ABacklog) != 0 ||
            getsockname(FSocket, reinterpret_cast<sockaddr*>(&FAddress), &size) != 0)
            ADD_FAILURE() << "cannot listen";
    }
    ~TSilentListener() { close(FSocket); }
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;

    QString Url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(FAddress.sin_port));
    }
    const sockaddr_in& Address() const { return FAddress; }

private:
    int FSocket = -1;
    sockaddr_in FAddress = {};
};

// A listener on 127.0.0.1 whose backlog is full: a new connection's handshake is never answered,
// so connecting to it hangs as it does towards a host that drops packets.
class TFullBacklogListener
{
public:
    TFullBacklogListener() : FListener(0)
    {
        // Connections that complete fill the queue of the never-accepting listener; the first
        // that does not complete shows it is full.
        const sockaddr_in& address = FListener.Address();
        for (int i = 0; i < 8; ++i) {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            FClients.push_back(client);
            if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                continue;
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(client, &writable);
            timeval wait = {0, 300000};
            if (select(client + 1, nullptr, &writable, nullptr, &wait) == 0)
                return;
        }
        ADD_FAILURE() << "the backlog never filled";
    }
    ~TFullBacklogListener()
    {
        for (const int client : FClients)
            close(client);
    }
    TFullBacklogListener(const TFullBacklogListener&) = delete;
    TFullBacklogListener& operator=(const TFullBacklogListener&) = delete;

    QString Url() const { return FListener.Url(); }

private:
    TSilentListener FListener;
    std::vector<int> FClients;
};

class HttpLimitsTest : public ::testing::TestWithParam<BackEnd>
{
protected:
    ~HttpLimitsTest() override
    {
        SetInputLimits(TInputLimits());
        ClearSessionEndRequest();
    }

    QString FailureOf(const QString& AURL)
    {
        try {
            IfxHttpResponsePtr response;
            FRequest->PostBytes(AURL, "task", QString(), response);
        } catch (const Exception& e) {
            return e.ClassName() + u' ' + e.Message();
        }
        return QString();
    }

    IfxHttpRequestPtr FRequest = CreateHttpRequest(GetParam().Create());
};

} // namespace

TEST_P(HttpLimitsTest, ABodyPastTheLimitIsRefusedWhileItArrives)
{
    TInputLimits limits;
    limits.MaxAnswerSize = 100000;
    SetInputLimits(limits);
    LoopbackHttpServer server([](const TLoopbackRequest& ARequest) {
        return TLoopbackReply::Text(QByteArray(ARequest.Path == "/at" ? 100000 : 100001, 'x'));
    });
    IfxHttpResponsePtr response;
    ASSERT_TRUE(
        FRequest->PostBytes(server.Url(QStringLiteral("/at")), "task", QString(), response));
    response->GetDocument().seek(0);
    EXPECT_EQ(response->GetDocument().readAll().size(), 100000);
    const QString failure = FailureOf(server.Url(QStringLiteral("/past")));
    EXPECT_TRUE(
        failure.contains(QStringLiteral("The server's answer exceeds the limit of 100000 bytes.")))
        << failure.toStdString();
}

TEST_P(HttpLimitsTest, APeerThatNeverAnswersRunsIntoTheStallTimeOut)
{
    TInputLimits limits;
    limits.StallTimeoutSeconds = 1;
    SetInputLimits(limits);
    const TSilentListener silent;
    QElapsedTimer clock;
    clock.start();
    const QString failure = FailureOf(silent.Url());
    EXPECT_TRUE(failure.contains(QStringLiteral("timed out"))) << failure.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
}

// The connect time-out acts on its own, long before the stall time-out.
TEST_P(HttpLimitsTest, AConnectionThatIsNeverMadeRunsIntoTheConnectTimeOut)
{
    TInputLimits limits;
    limits.ConnectTimeoutSeconds = 1;
    limits.StallTimeoutSeconds = 60;
    SetInputLimits(limits);
    const TFullBacklogListener full;
    QElapsedTimer clock;
    clock.start();
    const QString failure = FailureOf(full.Url());
    const qint64 elapsed = clock.elapsed();
    EXPECT_TRUE(failure.contains(QStringLiteral("timed out"), Qt::CaseInsensitive))
        << failure.toStdString();
    EXPECT_GE(elapsed, 900);
    // Generous for a loaded machine, and far below the stall time-out.
    EXPECT_LT(elapsed, 15000);
}

TEST_P(HttpLimitsTest, TheEndOfTheSessionAbortsATransferWithinASecond)
{
    const TSilentListener silent;
    std::thread signal([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RequestSessionEnd();
    });
    QElapsedTimer clock;
    clock.start();
    const QString failure = FailureOf(silent.Url());
    const qint64 elapsed = clock.elapsed();
    signal.join();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("ESessionEnd"))) << failure.toStdString();
    // The request comes 200 ms in; the transfer notices it within a second of that. Generous
    // for a loaded machine.
    EXPECT_LT(elapsed, 5000);
}

TEST_P(HttpLimitsTest, RedirectsStayOnTheSchemeHostAndPort)
{
    struct TCase
    {
        const char* Name;
        QByteArray Location; // "%1" stands for the server's port, "%2" for another server's
        QString Failure;     // the end of the error; empty = followed
    };
    const TCase cases[] = {
        {"same host, other path", "http://127.0.0.1:%1/end", QString()},
        {"same host, other port", "http://127.0.0.1:%2/end",
         QStringLiteral("The server's redirect to \"http://127.0.0.1:%2/end\" is refused: another "
                        "port.")},
        {"same host and port, https", "https://127.0.0.1:%1/end",
         QStringLiteral("The server's redirect to \"https://127.0.0.1:%1/end\" is refused: "
                        "another scheme.")},
        {"another host name", "http://localhost:%1/end",
         QStringLiteral("The server's redirect to \"http://localhost:%1/end\" is refused: another "
                        "host.")},
        {"another scheme", "ftp://127.0.0.1:%1/end",
         QStringLiteral("The server's redirect to \"ftp://127.0.0.1:%1/end\" is refused: not an "
                        "HTTP address.")},
    };
    // What a redirect to another port would reach: nothing may come there.
    LoopbackHttpServer other(
        [](const TLoopbackRequest&) { return TLoopbackReply::Text("another service"); });
    // The ports put in for "%1" and "%2".
    const auto withPorts = [&other](QString AText, int APort) {
        return AText.replace(QLatin1String("%1"), QString::number(APort))
            .replace(QLatin1String("%2"), QString::number(other.Port()));
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        int port = 0;
        LoopbackHttpServer server([&port, &test, &withPorts](const TLoopbackRequest& ARequest) {
            if (ARequest.Path == "/end")
                return TLoopbackReply::Text("arrived");
            return TLoopbackReply::Redirect(
                302, withPorts(QString::fromLatin1(test.Location), port).toLatin1());
        });
        port = server.Port();
        const QString failure = FailureOf(server.Url(QStringLiteral("/start")));
        if (test.Failure.isEmpty()) {
            EXPECT_EQ(failure, QString());
            EXPECT_EQ(server.Requests().size(), 2u);
        } else {
            EXPECT_TRUE(failure.contains(withPorts(test.Failure, port))) << failure.toStdString();
            EXPECT_EQ(server.Requests().size(), 1u);
        }
    }
    EXPECT_TRUE(other.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, HttpLimitsTest, ::testing::ValuesIn(BackEnds),
                         [](const ::testing::TestParamInfo<BackEnd>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

namespace {

// A back-end that answers every exchange with a redirect to one address: the request layer's
// decision, without a TLS server.
class TRedirectingLib final : public IfxHttpLib
{
public:
    explicit TRedirectingLib(QString ALocation) : FLocation(std::move(ALocation)) {}
    void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) override
    {
        URLs.append(AParams.URL);
        AResponse = std::make_shared<TfxHttpResponse>(
            302, QStringLiteral("Found"), QStringList{QStringLiteral("Location: ") + FLocation},
            QString(), QByteArray());
    }
    bool SameError(const std::exception&, int) override { return false; }

    QStringList URLs;

private:
    QString FLocation;
};

} // namespace

TEST(HttpRedirectTest, OnlyToTheSameSchemeHostAndPort)
{
    struct TCase
    {
        const char* Name;
        QString From;
        QString Location;
        bool Followed;
        const char* Reason; // why it is refused
    };
    const TCase cases[] = {
        {"https to http", "https://srv/a", "http://srv/b", false, "from https to http"},
        {"https to https", "https://srv/a", "https://srv/b", true, ""},
        {"http to https", "http://srv/a", "https://srv/b", false, "another scheme"},
        {"host in another letter case", "http://srv/a", "http://SRV/b", true, ""},
        {"the scheme's own port written out", "https://srv/a", "https://srv:443/b", true, ""},
        {"another port", "https://srv/a", "https://srv:8443/b", false, "another port"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const auto lib = std::make_shared<TRedirectingLib>(test.Location);
        IfxHttpResponsePtr response;
        try {
            CreateHttpRequest(lib)->Get(test.From, QString(), response);
            EXPECT_TRUE(test.Followed);
            EXPECT_EQ(lib->URLs.size(), 5);
            EXPECT_EQ(lib->URLs.value(1), test.Location);
        } catch (const Exception& e) {
            EXPECT_FALSE(test.Followed);
            EXPECT_EQ(e.Message(), QStringLiteral("The server's redirect to \"%1\" is refused: %2.")
                                       .arg(test.Location, QLatin1String(test.Reason)));
            EXPECT_EQ(lib->URLs, QStringList{test.From});
        }
    }
}
