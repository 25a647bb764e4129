// The HTTP server connection against a real HTTP server on loopback: its settings, the wire form
// of every operation as the server receives it, compressed tasks and answers, failures through
// both back-ends, and overlapping requests from several threads.

#include "server/NServerConnHttp.h"
#include "GzipMember.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "http/HttpErrors.h"
#include "http/HttpLibCurl.h"
#include "http/HttpLibQt.h"
#include "platform/MemIniFile.h"
#include "runtime/AppGlobals.h"
#include "server/CompressionUtils.h"
#include "server/ConnectionSettings.h"
#include "support/EnvironmentGuard.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempFolder.h"

#include <QBuffer>
#include <QNetworkReply>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <zlib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Proxy variables that ProxyFreeTest unsets before each fixture, so a proxy configured on the test
// machine cannot sit between the connection and the loopback servers.
const char* const ProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};

// Prefix of every no-connection error; the refused-connection test appends each back-end's own
// text to it, for example this prefix followed by "Socket Error # 111\nConnection refused".
const QString NoConnection = QStringLiteral("Нет соединения с сервером приложений.\r\r");

// Builds an in-memory ini holding only the [HTTP] section, with URL written first and each extra
// key after it; key names are taken as Latin-1 and values as given.
TMemIniFile HttpSettings(const QString& AURL,
                         std::initializer_list<std::pair<const char*, QString>> AKeys = {})
{
    TMemIniFile ini;
    ini.WriteString(QStringLiteral("HTTP"), QStringLiteral("URL"), AURL);
    for (const auto& [name, value] : AKeys)
        ini.WriteString(QStringLiteral("HTTP"), QString::fromLatin1(name), value);
    return ini;
}

// The marker and one gzip member of AText, whatever its length.
QByteArray CompressedAnswer(const QByteArray& AText)
{
    // The server side of a compressed answer, built independently of CompressPayload so the
    // decoding path is tested against bytes the client did not produce itself.
    return CompressedPayloadMarker + GzipMemberOf(AText);
}

// zlib's own gzip reader: what a server does with the member after the marker.
QByteArray Gunzip(const QByteArray& AMember)
{
    // A zero-initialised stream leaves zalloc, zfree and opaque null, so zlib uses its default
    // allocator.
    z_stream stream{};
    // Adding 16 to MAX_WBITS makes zlib require a gzip header and trailer instead of a raw or
    // zlib-wrapped stream.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    // A fixed 1 MiB output buffer: a member that inflates to more than this does not reach
    // Z_STREAM_END and is reported as a failure.
    QByteArray output(1 << 20, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AMember.constData()));
    stream.avail_in = static_cast<uInt>(AMember.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    // A single inflate call with Z_FINISH, so the whole member must decode in one pass into the
    // buffer above.
    const int code = inflate(&stream, Z_FINISH);
    const qsizetype produced = output.size() - stream.avail_out;
    // Leftover input means bytes followed the end of the member, which this helper treats as a
    // failure rather than ignoring.
    const bool wholeInput = stream.avail_in == 0;
    inflateEnd(&stream);
    // Failures return a fixed non-empty text rather than an empty array, so a failed decode can
    // never compare equal to an expected payload, including an empty one.
    if (code != Z_STREAM_END || !wholeInput)
        return QByteArray("not one gzip member");
    return output.left(produced);
}

// A listener on 127.0.0.1 that never accepts: connections complete in its backlog, requests are
// never read, and no answer ever comes.
class SilentTcpServer
{
public:
    SilentTcpServer()
    {
        // The address is zeroed, so sin_port is 0 and the kernel picks a free port; getsockname
        // then reads that port back.
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // Any failing step throws, so no test runs against a socket that is not listening or whose
        // port is unknown.
        if (FListener < 0 ||
            ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(FListener, 16) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        FPort = ntohs(address.sin_port);
    }
    // Closing the listener on destruction discards the connections still waiting in its backlog;
    // copying is deleted so two objects never close the same descriptor.
    ~SilentTcpServer() { ::close(FListener); }
    SilentTcpServer(const SilentTcpServer&) = delete;
    SilentTcpServer& operator=(const SilentTcpServer&) = delete;

    // The path is fixed at /app; only the port varies between instances.
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/app").arg(FPort); }

private:
    int FListener = -1;
    int FPort = 0;
};

// Mixed into the fixtures as a second base, so its constructor clears the proxy variables before
// each test body runs.
class ProxyFreeTest
{
protected:
    ProxyFreeTest()
    {
        for (const char* name : ProxyVariables)
            FEnvironment.Unset(name);
    }

    // Kept as a member so the guard lives exactly as long as the fixture that uses it.
    EnvironmentGuard FEnvironment;
};

// ---- settings

struct BackEndChoiceCase
{
    const char* HttpLib;
    // True when HttpLib should select the system back-end rather than the socket one.
    bool System;
};

// Only "winhttp", in any letter case, selects the system back-end; an empty value, "INDY" in
// either case and "curl" all fall back to the socket back-end.
const BackEndChoiceCase BackEndChoiceCases[] = {
    {"", false},       {"INDY", false},   {"indy", false},   {"curl", false},
    {"WINHTTP", true}, {"winhttp", true}, {"WinHttp", true},
};

class HttpConnectionSettingsTest : public ::testing::Test, protected ProxyFreeTest
{
protected:
    // Restores the global ini file name and resets the cached connection parameters, so a
    // temporary ini used by one test cannot reach the tests that follow.
    ~HttpConnectionSettingsTest() override
    {
        IniFileName = FSavedIniFileName;
        ResetConnectionParams();
    }

    // The default member initialiser runs before any test body, so this captures the global name
    // before WithoutAnIniObject... replaces it.
    const QString FSavedIniFileName = IniFileName;
};

} // namespace

TEST_F(HttpConnectionSettingsTest, HttpLibChoosesTheBackEnd)
{
    LoopbackHttpServer server;
    for (const auto& c : BackEndChoiceCases) {
        SCOPED_TRACE(c.HttpLib);
        const TMemIniFile ini =
            HttpSettings(server.Url(QStringLiteral("/app")), {{"HttpLib", c.HttpLib}});
        // A new connection for each case, since the back-end is chosen from the ini when the
        // connection is built.
        TfxHTTPConnection connection(&ini);
        EXPECT_EQ(connection.URL(), server.Url(QStringLiteral("/app")));
        QVariant status;
        // Called only to put one request on the wire; the status it returns is not checked here.
        connection.GetJobStatus(1, status);
        // Each back-end's own mark on the request: the system one asks for no compression, the
        // socket one accepts everything.
        const TLoopbackRequest sent = server.LastRequest();
        EXPECT_EQ(sent.Path, QByteArray("/app"));
        EXPECT_EQ(sent.Header("Accept-Encoding") == "identity", c.System);
        EXPECT_EQ(sent.Header("Accept") == "*/*", !c.System);
    }
}

namespace {

// One row of the proxy table: the four ini values and the environment proxy that go in, then the
// five request settings expected to come out.
struct ProxyCase
{
    const char* Name;
    const char* Enable;
    const char* Server;
    const char* Authentication;
    const char* SystemProxy; // value of http_proxy, or null
    // Expected request settings.
    const char* ProxyServer;
    const char* ProxyPort;
    bool AutoAuth;
    const char* UserName;
    const char* Password;
};

// ProxyEnable "true" in any case enables the proxy, "FALSE" or any other text such as "yes"
// disables it even when a server is named, and an empty value enables it only when ProxyServer is
// set. With authentication empty or "auto" the proxy uses auto-auth; "manual" or "TRUE" sends user
// and password with auto-auth off; any other value such as "NTLM" sends neither.
const ProxyCase ProxyCases[] = {
    {"NoEnableNoServerIsDirect", "", "", "MANUAL", nullptr, "", "", false, "", ""},
    {"EnableOtherTextIsDirect", "yes", "proxy.local", "MANUAL", nullptr, "", "", false, "", ""},
    {"EnableFalseIsDirect", "FALSE", "proxy.local", "", "127.0.0.9:1", "", "", false, "", ""},
    {"ServerAloneEnables", "", "proxy.local", "", nullptr, "proxy.local", "3128", true, "", ""},
    {"EnableTrueUsesTheServer", "True", "proxy.local", "auto", nullptr, "proxy.local", "3128", true,
     "", ""},
    {"EnableTrueWithoutServerTakesTheSystemProxy", "true", "", "", "sysproxy:8080", "sysproxy",
     "8080", true, "", ""},
    {"EnableTrueWithoutServerOrSystemProxySetsNoServer", "TRUE", "", "", nullptr, "", "", true, "",
     ""},
    {"ManualSendsUserAndPassword", "", "proxy.local", "manual", nullptr, "proxy.local", "3128",
     false, "domain\\user", "p@ss word"},
    {"TrueSendsUserAndPassword", "TRUE", "proxy.local", "TRUE", nullptr, "proxy.local", "3128",
     false, "domain\\user", "p@ss word"},
    {"OtherAuthenticationSetsNoCredentials", "", "proxy.local", "NTLM", nullptr, "proxy.local",
     "3128", false, "", ""},
};

} // namespace

TEST_F(HttpConnectionSettingsTest, ProxySettingsConfigureTheRequest)
{
    for (const auto& c : ProxyCases) {
        SCOPED_TRACE(c.Name);
        // A fresh guard for each case, scoped to the loop body, holds the http_proxy value that
        // case sets.
        EnvironmentGuard environment;
        if (c.SystemProxy)
            environment.Set("http_proxy", QString::fromLatin1(c.SystemProxy));
        const TMemIniFile ini =
            HttpSettings(QStringLiteral("http://127.0.0.1/app"),
                         {{"ProxyEnable", QString::fromLatin1(c.Enable)},
                          {"ProxyServer", QString::fromLatin1(c.Server)},
                          {"ProxyPort", QStringLiteral("3128")},
                          {"ProxyAuthentication", QString::fromLatin1(c.Authentication)},
                          {"ProxyUser", QStringLiteral("domain\\user")},
                          {"ProxyPassword", QStringLiteral("p@ss word")}});
        // Only the settings on the request object are compared; no request is sent, so nothing has
        // to listen at the URL.
        const TfxHTTPConnection connection(&ini);
        // A const reference to the request held by the connection, so the getters below read that
        // request's own proxy settings.
        const IfxHttpRequestPtr& request = connection.HTTP();
        EXPECT_EQ(request->GetProxyServer(), QString::fromLatin1(c.ProxyServer));
        EXPECT_EQ(request->GetProxyPort(), QString::fromLatin1(c.ProxyPort));
        EXPECT_EQ(request->GetProxyAutoAuth(), c.AutoAuth);
        EXPECT_EQ(request->GetProxyUserName(), QString::fromUtf8(c.UserName));
        EXPECT_EQ(request->GetProxyPassword(), QString::fromUtf8(c.Password));
    }
}

TEST_F(HttpConnectionSettingsTest, WithoutAnIniObjectTheConnectionParametersAnswer)
{
    TempFolder folder;
    // The [CORBA] section also names a ProxyServer; the expectations below show that only the
    // [HTTP] section's value is used.
    IniFileName = folder.WriteFile(QStringLiteral("Vyr2Clnt.ini"),
                                   "[SERVER]\nServerMode=HTTP\n"
                                   "[HTTP]\nHttpLib=winhttp\nURL=http://127.0.0.1:1/app\n"
                                   "ProxyServer=proxy.local\nProxyPort=8080\n"
                                   "ProxyAuthentication=MANUAL\nProxyUser=u\nProxyPassword=pw\n"
                                   "[CORBA]\nProxyServer=corba.local\n");
    // The reset is needed before the connection is built so the parameters are read again from the
    // file just written rather than from an earlier one.
    ResetConnectionParams();
    // Constructed without an ini, the connection takes its URL and proxy from the global
    // connection parameters.
    const TfxHTTPConnection connection;
    EXPECT_EQ(connection.URL(), QStringLiteral("http://127.0.0.1:1/app"));
    EXPECT_EQ(connection.HTTP()->GetProxyServer(), QStringLiteral("proxy.local"));
    EXPECT_EQ(connection.HTTP()->GetProxyPort(), QStringLiteral("8080"));
    EXPECT_FALSE(connection.HTTP()->GetProxyAutoAuth());
    EXPECT_EQ(connection.HTTP()->GetProxyUserName(), QStringLiteral("u"));
    EXPECT_EQ(connection.HTTP()->GetProxyPassword(), QStringLiteral("pw"));
}

// ---- the wire form of the operations

namespace {

// A task with quotes, spaces and non-ASCII letters, so the form escaping of each kind of character
// is exercised.
const QString Task = QStringLiteral("<TASK action=\"run\" name=\"Отчёт 1\"/>");
// Each ASCII punctuation character and space is percent-escaped, while the non-ASCII letters stay
// as they are and reach the wire as raw UTF-8 once the body is encoded.
const QString EscapedTask =
    QStringLiteral("%3CTASK%20action%3D%22run%22%20name%3D%22Отчёт%201%22%2F%3E");

// Call returns its result as a QVariant, so a test can check both the value and its type.
struct OperationCase
{
    const char* Name;
    std::function<QVariant(INServerConnection&)> Call;
    QByteArray Answer;
    QString Body;
    QVariant Result;
};

// Each case is one operation with the answer its server gives, the exact form body expected on the
// wire and the result expected back.
const OperationCase OperationCases[] = {
    {"StartJob", [](INServerConnection& C) { return QVariant(C.StartJob(Task)); },
     "<answer job_id=\"17\"/>",
     QStringLiteral("method=job%5Fstart&sessionid=42&task=") + EscapedTask, QVariant(17)},
    {"StartJobTakesTheFirstJobIdWhateverSurroundsIt",
     [](INServerConnection& C) { return QVariant(C.StartJob(Task)); },
     "job started: x job_id=\"5\" ok=\"0\" job_id=\"6\"",
     QStringLiteral("method=job%5Fstart&sessionid=42&task=") + EscapedTask, QVariant(5)},
    {"ProcessJobUncompressedIsAForm",
     [](INServerConnection& C) {
         // Starting from "stale" shows that the answer replaces the output rather than being
         // appended to it.
         QString data = QStringLiteral("stale");
         C.ProcessJob(Task, false, data);
         return QVariant(data);
     },
     QStringLiteral("<answer>Готово</answer>").toUtf8(),
     QStringLiteral("method=job%5Fprocess&sessionid=42&task=") + EscapedTask,
     QVariant(QStringLiteral("<answer>Готово</answer>"))},
    {"CancelJobAccepted", [](INServerConnection& C) { return QVariant(C.CancelJob(5)); },
     "<answer ok=\"1\"/>", QStringLiteral("method=job%5Fcancel&sessionid=42&job_id=5"),
     QVariant(true)},
    {"CancelJobRefused", [](INServerConnection& C) { return QVariant(C.CancelJob(-3)); },
     "<answer ok=\"0\"/>", QStringLiteral("method=job%5Fcancel&sessionid=42&job_id=%2D3"),
     QVariant(false)},
    {"GetJobStatusIsText",
     [](INServerConnection& C) {
         // Starting as the integer 1 shows that the status comes back as text: the type check in
         // the test rejects an integer left behind.
         QVariant status = 1;
         C.GetJobStatus(7, status);
         return status;
     },
     "<job><status global_work_amount=\"10\"/></job>",
     QStringLiteral("method=job%5Fget%5Fstatus&sessionid=42&job_id=7"),
     QVariant(QStringLiteral("<job><status global_work_amount=\"10\"/></job>"))},
    {"FetchJob",
     [](INServerConnection& C) {
         QString data = QStringLiteral("stale");
         C.FetchJob(7, data);
         return QVariant(data);
     },
     "<answer result=\"done\"/>", QStringLiteral("method=job%5Ffetch&sessionid=42&job_id=7"),
     QVariant(QStringLiteral("<answer result=\"done\"/>"))},
    {"GetMetadataIsText",
     [](INServerConnection& C) {
         QVariant data;
         C.GetMetadata(QStringLiteral("DOC_LIST"), data);
         return data;
     },
     "<metadata/>", QStringLiteral("method=get%5Fmetadata&sessionid=42&provider_name=DOC%5FLIST"),
     QVariant(QStringLiteral("<metadata/>"))},
};

class HttpConnectionTest : public ::testing::Test, protected ProxyFreeTest
{};

} // namespace

TEST_F(HttpConnectionTest, OperationsPostTheirFormsAndReadTheAnswers)
{
    for (const auto& c : OperationCases) {
        SCOPED_TRACE(c.Name);
        // A new server for each case, so Requests holds only the one request this case makes.
        LoopbackHttpServer server(
            [&c](const TLoopbackRequest&) { return TLoopbackReply::Text(c.Answer); });
        const TMemIniFile ini = HttpSettings(server.Url(QStringLiteral("/app/server")));
        TfxHTTPConnection connection(&ini);
        connection.SetSessionID(42);

        // c.Call is the only exchange with the server in this case, so it alone accounts for the
        // one request checked below.
        const QVariant result = c.Call(connection);
        EXPECT_EQ(result, c.Result);
        // Comparing type ids separates, for example, the integer 17 from the text "17", which
        // could otherwise compare equal as QVariants.
        EXPECT_EQ(result.typeId(), c.Result.typeId());

        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const TLoopbackRequest& sent = requests.front();
        EXPECT_EQ(sent.Method, QByteArray("POST"));
        EXPECT_EQ(sent.Target, QByteArray("/app/server"));
        EXPECT_EQ(sent.Body, c.Body.toUtf8());
        EXPECT_EQ(sent.Header("Content-Type"),
                  QByteArray("application/x-www-form-urlencoded;charset=utf-8"));
        // A form post carries the method and session only in its body, never as headers or a
        // cookie.
        EXPECT_FALSE(sent.HasHeader("method"));
        EXPECT_FALSE(sent.HasHeader("sessionid"));
        EXPECT_FALSE(sent.HasHeader("Cookie"));
    }
}

TEST_F(HttpConnectionTest, SessionNumberTravelsFromSetSessionIdUntilDisconnect)
{
    LoopbackHttpServer server(
        [](const TLoopbackRequest&) { return TLoopbackReply::Text("<a job_id=\"1\"/>"); });
    const TMemIniFile ini = HttpSettings(server.Url(QStringLiteral("/app")));
    TfxHTTPConnection connection(&ini);
    QString mode;
    // The mode query, Connect and PrepareLogout are all answered locally; the empty request list
    // below proves none of them reaches the server.
    connection.GetConnectionMode(mode);
    EXPECT_EQ(mode, QStringLiteral("HTTP"));
    connection.Connect(QStringLiteral("nobody"), false);
    connection.PrepareLogout();
    EXPECT_TRUE(server.Requests().empty());

    struct TStep
    {
        const char* Name;
        std::function<void()> Change;
        const char* SessionId;
    };
    // Sessions start at 0, a 64-bit id such as 9000000000123 is sent whole, a negative id is
    // escaped to %2D2 in the body, and Disconnect sets it back to 0.
    const TStep steps[] = {
        {"New", [] {}, "0"},
        {"Set", [&] { connection.SetSessionID(Q_INT64_C(9000000000123)); }, "9000000000123"},
        {"Negative", [&] { connection.SetSessionID(-2); }, "%2D2"},
        {"Disconnected", [&] { connection.Disconnect(); }, "0"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Change();
        // Each step sends the same StartJob, so the body shows only the session id as it stands
        // after that step's change.
        connection.StartJob(QStringLiteral("t"));
        EXPECT_EQ(server.LastRequest().Body,
                  "method=job%5Fstart&sessionid=" + QByteArray(step.SessionId) + "&task=t");
        QString data;
        // A compressed ProcessJob with a small task still goes as bytes, and there the session id
        // travels as a header.
        connection.ProcessJob(QStringLiteral("t"), true, data);
        // Headers carry the minus sign unescaped, so the expected body text is turned back into
        // "-2" for this comparison.
        EXPECT_EQ(server.LastRequest().Header("sessionid"),
                  QByteArray(step.SessionId).replace("%2D", "-"));
    }
}

namespace {

// A task of exactly ABytes UTF-8 bytes; with ACyrillic mostly two-byte letters.
QString TaskOfBytes(int ABytes, bool ACyrillic)
{
    // Head and tail are 12 and 3 ASCII characters, so they add 15 bytes and the fill supplies the
    // rest.
    const QString head = QStringLiteral("<TASK data=\"");
    const QString tail = QStringLiteral("\"/>");
    int fill = ABytes - static_cast<int>(head.size() + tail.size());
    QString body;
    if (ACyrillic) {
        // Each of these letters is two UTF-8 bytes; an odd fill leaves one byte for a single 'x'.
        // For 8194 bytes: fill is 8179, giving 4089 letters and one 'x', 4105 characters in all.
        body = QString(fill / 2, QChar(u'Ж'));
        fill %= 2;
    }
    body += QString(fill, QLatin1Char('x'));
    const QString task = head + body + tail;
    // Checks the arithmetic above, so a wrong task size fails here rather than as a puzzling
    // threshold result.
    EXPECT_EQ(task.toUtf8().size(), ABytes);
    return task;
}

struct CompressionCase
{
    const char* Name;
    int Bytes;
    bool Cyrillic;
    bool Compressed;
};

// Tasks of up to 8192 UTF-8 bytes are posted as they are, while 8193 and above are compressed; the
// Cyrillic case is 8194 bytes but only 4105 characters, so the limit counts bytes, not letters.
const CompressionCase CompressionCases[] = {
    {"6000BytesGoAsTheyAre", 6000, false, false},  {"8192BytesGoAsTheyAre", 8192, false, false},
    {"8193BytesAreCompressed", 8193, false, true}, {"9000BytesAreCompressed", 9000, false, true},
    {"BytesNotLettersCount", 8194, true, true},
};

} // namespace

TEST_F(HttpConnectionTest, CompressedProcessJobPostsBytesWithTheTwoHeaders)
{
    for (const auto& c : CompressionCases) {
        SCOPED_TRACE(c.Name);
        const QString task = TaskOfBytes(c.Bytes, c.Cyrillic);
        if (c.Cyrillic) {
            // Proves the Cyrillic task is under the limit when counted in characters, so only a
            // byte count can explain its compression.
            ASSERT_LT(task.size(), 8192);
        }
        // The answer is compressed in every case, so decompression of the reply is tested whether
        // the request was compressed or not.
        LoopbackHttpServer server([](const TLoopbackRequest&) {
            return TLoopbackReply::Text(CompressedAnswer("<answer>Принято</answer>"));
        });
        const TMemIniFile ini = HttpSettings(server.Url(QStringLiteral("/app")));
        TfxHTTPConnection connection(&ini);
        connection.SetSessionID(42);
        QString data;
        connection.ProcessJob(task, true, data);
        EXPECT_EQ(data, QStringLiteral("<answer>Принято</answer>"));

        const TLoopbackRequest sent = server.LastRequest();
        EXPECT_EQ(sent.Method, QByteArray("POST"));
        // Both headers and the octet-stream type are expected whether or not the body was
        // compressed.
        EXPECT_EQ(sent.Header("Content-Type"), QByteArray("application/octet-stream"));
        EXPECT_EQ(sent.Header("method"), QByteArray("job_process"));
        EXPECT_EQ(sent.Header("sessionid"), QByteArray("42"));
        const QByteArray utf8 = task.toUtf8();
        if (c.Compressed) {
            // The marker takes the first six bytes, and the gzip member starts right after it.
            ASSERT_TRUE(sent.Body.startsWith("gzipv2"));
            // A plain gzip member: magic, deflate, no flags, time 0, no extra flags, OS 0.
            EXPECT_EQ(sent.Body.mid(6, 10), QByteArray::fromHex("1f8b0800000000000000"));
            // Decoded by zlib itself, the member must give back exactly the task's UTF-8 bytes.
            EXPECT_EQ(Gunzip(sent.Body.mid(6)), utf8);
            // The repeated fill compresses far below a quarter of its size, which shows real
            // compression took place.
            EXPECT_LT(sent.Body.size(), utf8.size() / 4);
            QByteArray expected = utf8;
            // The body must also match CompressPayload's output byte for byte.
            CompressPayload(expected);
            EXPECT_EQ(sent.Body, expected);
        } else {
            EXPECT_EQ(sent.Body, utf8);
        }
    }
}

TEST_F(HttpConnectionTest, CompressedAnswersAreDecompressedAndOthersTakenWhole)
{
    struct TAnswerCase
    {
        const char* Name;
        QByteArray Body;
        QString Text;
    };
    // 20000 two-byte letters make an answer of just over 40000 bytes, so a large member is decoded
    // as well.
    const QByteArray large =
        QStringLiteral("<answer>%1</answer>").arg(QString(20000, QChar(u'ё'))).toUtf8();
    // Only an answer that starts with the marker in lower case is decompressed; the marker inside
    // the text or in upper case leaves the answer as it is, and an empty answer gives an empty
    // string.
    const TAnswerCase cases[] = {
        {"Compressed", CompressedAnswer("<answer ok=\"1\"/>"),
         QStringLiteral("<answer ok=\"1\"/>")},
        {"CompressedLarge", CompressedAnswer(large), QString::fromUtf8(large)},
        {"Plain", "<answer>gzipv2 inside</answer>",
         QStringLiteral("<answer>gzipv2 inside</answer>")},
        {"MarkerInAnotherCase", "GZIPV2 not a payload", QStringLiteral("GZIPV2 not a payload")},
        {"Empty", QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackHttpServer server(
            [&c](const TLoopbackRequest&) { return TLoopbackReply::Text(c.Body); });
        const TMemIniFile ini = HttpSettings(server.Url(QStringLiteral("/app")));
        TfxHTTPConnection connection(&ini);
        QString fetched;
        // The same answer goes through three operations, and each one must decode it the same way.
        connection.FetchJob(1, fetched);
        EXPECT_EQ(fetched, c.Text);
        QString processed;
        connection.ProcessJob(QStringLiteral("<t/>"), false, processed);
        EXPECT_EQ(processed, c.Text);
        QVariant status;
        connection.GetJobStatus(1, status);
        EXPECT_EQ(status, QVariant(c.Text));
    }
}

TEST_F(HttpConnectionTest, UnreadableCompressedAnswerRaisesTheDecompressionError)
{
    QByteArray broken = CompressedAnswer("<answer job_id=\"3\"/>");
    // Byte 20 lies past the six-byte marker and the ten-byte gzip header, so the XOR damages the
    // deflate data itself, not the header.
    broken[20] = static_cast<char>(broken[20] ^ 0x55);
    LoopbackHttpServer server(
        [&broken](const TLoopbackRequest&) { return TLoopbackReply::Text(broken); });
    const TMemIniFile ini = HttpSettings(server.Url(QStringLiteral("/app")));
    TfxHTTPConnection connection(&ini);
    try {
        connection.StartJob(QStringLiteral("<t/>"));
        ADD_FAILURE() << "no exception";
    } catch (const EZDecompressionError& e) {
        // The error carries the text "data error" rather than a generic message.
        EXPECT_EQ(e.Message(), QStringLiteral("data error"));
    }
}

TEST_F(HttpConnectionTest, MalformedJobAnswersRaise)
{
    struct TMalformedCase
    {
        const char* Name;
        bool Cancel;
        QByteArray Answer;
        const char* ClassName;
        const char* Message;
    };
    // StartJob needs job_id=" followed by a closing quote, and CancelJob needs ok=" (a job_id
    // alone does not satisfy it); a missing marker or quote raises Exception, while a value that
    // is not a number, including an empty one, raises EConvertError.
    const TMalformedCase cases[] = {
        {"StartWithoutMarker", false, "<answer/>", "Exception",
         "XMLPr.ExtractVal:\rXML format error!"},
        {"StartWithoutClosingQuote", false, "<answer job_id=\"17", "Exception",
         "XMLPr.ExtractVal:\rXML format error!"},
        {"StartNotANumber", false, "<answer job_id=\"x1\"/>", "EConvertError",
         "'x1' is not a valid integer value"},
        {"CancelWithoutMarker", true, "<answer job_id=\"1\"/>", "Exception",
         "XMLPr.ExtractVal:\rXML format error!"},
        {"CancelEmptyValue", true, "<answer ok=\"\"/>", "EConvertError",
         "'' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackHttpServer server(
            [&c](const TLoopbackRequest&) { return TLoopbackReply::Text(c.Answer); });
        const TMemIniFile ini = HttpSettings(server.Url(QStringLiteral("/app")));
        TfxHTTPConnection connection(&ini);
        try {
            if (c.Cancel)
                connection.CancelJob(1);
            else
                connection.StartJob(QStringLiteral("<t/>"));
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.ClassName(), QString::fromLatin1(c.ClassName));
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.Message));
        }
    }
}

// ---- failures through each back-end

namespace {

struct BackEnd
{
    // Name is the instance label shown in the test names; HttpLib is the ini value that selects
    // this back-end.
    const char* Name;
    const char* HttpLib;
    // A back-end of this kind whose exchanges give up after AMilliseconds.
    IfxHttpLibPtr (*CreateTimed)(int AMilliseconds);
    // The text this back-end puts after the no-connection prefix when a connection is refused.
    const char* RefusedMessage;
    // Whether this back-end raises EfxHttpProtocolError for some error statuses instead of a plain
    // Exception.
    bool RaisesErrorStatuses;
};

// An empty HttpLib selects the socket back-end, built on TfxCurlHttpLib; "WinHttp" selects the
// system one, built on TfxQtHttpLib.
const BackEnd BackEnds[] = {
    {"Socket", "",
     [](int AMilliseconds) -> IfxHttpLibPtr {
         auto lib = std::make_shared<TfxCurlHttpLib>();
         lib->SetTimeout(AMilliseconds);
         return lib;
     },
     "Socket Error # 111\nConnection refused", true},
    {"System", "WinHttp",
     [](int AMilliseconds) -> IfxHttpLibPtr {
         auto lib = std::make_shared<TfxQtHttpLib>();
         lib->SetTimeout(AMilliseconds);
         return lib;
     },
     "Connection refused\rError code: 1", false},
};

class HttpConnectionBackEndTest : public ::testing::TestWithParam<BackEnd>, protected ProxyFreeTest
{
protected:
    std::shared_ptr<TfxHTTPConnection> Connection(const QString& AURL) const
    {
        const TMemIniFile ini = HttpSettings(AURL, {{"HttpLib", GetParam().HttpLib}});
        // The ini ends with this call while the connection is used long afterwards, so the
        // connection must read all its settings during construction; the shared pointer lets
        // several threads use one connection.
        auto connection = std::make_shared<TfxHTTPConnection>(&ini);
        connection->SetSessionID(42);
        return connection;
    }
};

struct CallCase
{
    const char* Name;
    std::function<void(INServerConnection&)> Call;
};

// Covers a form post, a compressed byte post (9000 characters is above the 8192-byte limit) and a
// status query, so each failure is seen on each way a request is sent.
const CallCase CallCases[] = {
    {"StartJob", [](INServerConnection& C) { C.StartJob(QStringLiteral("<t/>")); }},
    {"ProcessJobForm",
     [](INServerConnection& C) {
         QString data;
         C.ProcessJob(QStringLiteral("<t/>"), false, data);
     }},
    {"ProcessJobBytes",
     [](INServerConnection& C) {
         QString data;
         C.ProcessJob(QString(9000, QLatin1Char('t')), true, data);
     }},
    {"GetJobStatus",
     [](INServerConnection& C) {
         QVariant status;
         C.GetJobStatus(1, status);
     }},
};

} // namespace

TEST_P(HttpConnectionBackEndTest, RefusedConnectionIsTheNoConnectionError)
{
    // Nothing listens on an unused loopback port, so every call is refused at connect time.
    const auto connection =
        Connection(QStringLiteral("http://127.0.0.1:%1/app").arg(UnusedLoopbackPort()));
    for (const auto& c : CallCases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Call(*connection);
            ADD_FAILURE() << "no exception";
        } catch (const ENError& e) {
            // The message is the prefix followed by the back-end's own text, Msg holds the same
            // text, the code is E_ABORT, and the error marks the server connection as invalid.
            EXPECT_EQ(e.Message(), NoConnection + QString::fromLatin1(GetParam().RefusedMessage));
            EXPECT_EQ(e.Msg(), e.Message());
            EXPECT_EQ(e.Code(), E_ABORT);
            EXPECT_TRUE(e.IsServerConnectionInvalid());
        }
    }
}

TEST_P(HttpConnectionBackEndTest, TimeOutIsNotTheNoConnectionError)
{
    // The silent server completes the TCP handshake in its backlog, so the connection is not
    // refused and the request simply gets no answer until the time-out.
    SilentTcpServer server;
    const TMemIniFile ini = HttpSettings(server.Url());
    // A back-end with a 300 ms time-out keeps this test short; the ini is passed as well, so the
    // URL comes from the ini.
    TfxHTTPConnection connection(GetParam().CreateTimed(300), &ini);
    try {
        QVariant status;
        connection.GetJobStatus(1, status);
        ADD_FAILURE() << "no exception";
    } catch (const ENError& e) {
        // A time-out must not be reported as the no-connection error.
        ADD_FAILURE() << "a time-out became " << e.Message().toStdString();
    } catch (const std::exception& e) {
        // SameError must not classify a time-out as a failure to connect.
        EXPECT_FALSE(connection.HTTP()->SameError(e, fxErrorCannotConnect));
        if (const auto* socketError = dynamic_cast<const EfxSocketError*>(&e)) {
            // The socket back-end reports ETIMEDOUT; the system back-end reports the time-out as a
            // cancelled operation.
            EXPECT_EQ(socketError->LastError(), ETIMEDOUT);
            EXPECT_EQ(socketError->Message(),
                      QStringLiteral("Socket Error # 110\nConnection timed out"));
        } else if (const auto* networkError = dynamic_cast<const EfxNetworkError*>(&e)) {
            EXPECT_EQ(networkError->ErrorCode(), QNetworkReply::OperationCanceledError);
        } else {
            ADD_FAILURE() << "unexpected " << ExceptionClassName(e).toStdString() << ": "
                          << ExceptionMessage(e).toStdString();
        }
    }
}

TEST_P(HttpConnectionBackEndTest, StatusOtherThan200IsAnErrorWithTheReasonPhrase)
{
    struct TStatusCase
    {
        int Status;
        const char* Reason;
        bool RaisedByTheSocketBackEnd;
    };
    // 500 and 404 raise EfxHttpProtocolError with the status line on the socket back-end; 204, 303
    // and every status on the system back-end raise a plain Exception carrying the reason phrase.
    const TStatusCase cases[] = {
        {500, "Internal Server Error", true},
        {404, "Not Found", true},
        {204, "No Content", false},
        {303, "See Other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        // No body with 204: a kept-alive client would read it as the next answer.
        LoopbackHttpServer server([&c](const TLoopbackRequest&) {
            return TLoopbackReply::Text(c.Status == 204 ? "" : "<error>details</error>", c.Status);
        });
        // One connection serves every call for a given status, so the error path is also taken on
        // requests that follow an earlier failure.
        const auto connection = Connection(server.Url(QStringLiteral("/app")));
        for (const auto& call : CallCases) {
            SCOPED_TRACE(call.Name);
            try {
                call.Call(*connection);
                ADD_FAILURE() << "no exception";
            } catch (const ENError& e) {
                ADD_FAILURE() << "became the no-connection error: " << e.Message().toStdString();
            } catch (const EfxHttpProtocolError& e) {
                // Only the socket back-end, and only for the statuses marked for it, may reach
                // this branch.
                EXPECT_TRUE(GetParam().RaisesErrorStatuses && c.RaisedByTheSocketBackEnd);
                EXPECT_EQ(e.ErrorCode(), c.Status);
                EXPECT_EQ(e.Message(),
                          QStringLiteral("HTTP/1.1 %1 %2").arg(c.Status).arg(c.Reason));
            } catch (const Exception& e) {
                EXPECT_FALSE(GetParam().RaisesErrorStatuses && c.RaisedByTheSocketBackEnd);
                EXPECT_EQ(e.ClassName(), QStringLiteral("Exception"));
                EXPECT_EQ(e.Message(), QString::fromLatin1(c.Reason));
            }
        }
    }
}

TEST_P(HttpConnectionBackEndTest, OverlappingRequestsKeepTheirOwnHeadersAcrossRedirects)
{
    // Both requests are held at the first address until both have arrived, so each has set up
    // its headers before either follows the redirect and sends them again; the request layer
    // reads the header list anew for the second exchange.
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    // The handler needs the server's own URL for the redirect, but the server does not exist yet
    // when the handler is made; it is set before any request is sent.
    LoopbackHttpServer* self = nullptr;
    LoopbackHttpServer server([&](const TLoopbackRequest& ARequest) {
        if (ARequest.Path == "/app") {
            std::unique_lock<std::mutex> guard(lock);
            ++arrived;
            changed.notify_all();
            // The 20-second bound stops a lone request from waiting forever; the test then fails
            // on the arrival count instead of hanging.
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return arrived >= 2; });
            // Both requests are sent on to /moved on the same server.
            return TLoopbackReply::Redirect(302, self->Url(QStringLiteral("/moved")).toUtf8());
        }
        // The second hop reports whether the method header came along, followed by the body, so
        // each thread's result shows how its request arrived after the redirect.
        return TLoopbackReply::Text((ARequest.HasHeader("method") ? "bytes " : "form ") +
                                    ARequest.Body);
    });
    self = &server;
    const auto connection = Connection(server.Url(QStringLiteral("/app")));

    const QString task = QStringLiteral("<task n=\"1\"/>");
    QString processed;
    QVariant status;
    // Each thread stores an exception's message in its result, so a failure ends up in the
    // comparisons below rather than escaping the thread.
    std::thread processing([&] {
        try {
            // A small task with compression on goes as bytes with the method and session headers.
            connection->ProcessJob(task, true, processed);
        } catch (const std::exception& e) {
            processed = ExceptionMessage(e);
        }
    });
    std::thread polling([&] {
        try {
            connection->GetJobStatus(8, status);
        } catch (const std::exception& e) {
            status = ExceptionMessage(e);
        }
    });
    processing.join();
    polling.join();
    EXPECT_EQ(arrived, 2);
    EXPECT_EQ(processed, QStringLiteral("bytes ") + task);
    EXPECT_EQ(status,
              QVariant(QStringLiteral("form method=job%5Fget%5Fstatus&sessionid=42&job_id=8")));

    const auto requests = server.Requests();
    // Two requests at /app and two at /moved.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& sent : requests) {
        SCOPED_TRACE(sent.Path.toStdString() + " " + sent.Body.toStdString());
        if (sent.Body.startsWith("method=")) {
            EXPECT_FALSE(sent.HasHeader("method"));
            EXPECT_FALSE(sent.HasHeader("sessionid"));
        } else {
            // Exactly one value each: across the redirect the headers are neither repeated nor
            // taken over from the other thread's request.
            EXPECT_EQ(sent.HeaderValues("method"), QList<QByteArray>{"job_process"});
            EXPECT_EQ(sent.HeaderValues("sessionid"), QList<QByteArray>{"42"});
            EXPECT_EQ(sent.Header("Content-Type"), QByteArray("application/octet-stream"));
        }
    }
}

// Names each instance after the back-end, "Socket" or "System".
INSTANTIATE_TEST_SUITE_P(BackEnds, HttpConnectionBackEndTest, ::testing::ValuesIn(BackEnds),
                         [](const ::testing::TestParamInfo<BackEnd>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

// ---- overlapping requests on the socket back-end's pool

TEST_F(HttpConnectionTest, OverlappingCancelAndStatusUseTwoPooledConnectionsAndTheNextReusesOne)
{
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    // The cancellation and the status request each wait until both have arrived, so the two are in
    // flight at once; the fetch that follows gets its answer at once.
    LoopbackHttpServer server([&](const TLoopbackRequest& ARequest) {
        if (ARequest.Body.startsWith("method=job%5Fcancel")) {
            // The cancellation is held until the status request has arrived beside it.
            std::unique_lock<std::mutex> guard(lock);
            ++arrived;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return arrived >= 2; });
            return TLoopbackReply::Text("<answer ok=\"1\"/>");
        }
        if (ARequest.Body.startsWith("method=job%5Fget%5Fstatus")) {
            std::unique_lock<std::mutex> guard(lock);
            ++arrived;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return arrived >= 2; });
        }
        return TLoopbackReply::Text("<status/>");
    });
    // The socket back-end is built here and kept so its connection pool can be inspected
    // afterwards.
    const auto lib = std::make_shared<TfxCurlHttpLib>();
    const TMemIniFile ini = HttpSettings(server.Url(QStringLiteral("/app")));
    TfxHTTPConnection connection(lib, &ini);

    bool cancelled = false;
    QVariant status;
    std::thread canceller([&] {
        try {
            // Exceptions are swallowed; a failed call shows up in the result checks below.
            cancelled = connection.CancelJob(3);
        } catch (...) {
        }
    });
    std::thread poller([&] {
        try {
            connection.GetJobStatus(3, status);
        } catch (...) {
        }
    });
    canceller.join();
    poller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(status, QVariant(QStringLiteral("<status/>")));
    EXPECT_EQ(arrived, 2);
    // Two requests in flight at once need two pooled connections, and the server saw exactly two.
    ASSERT_EQ(lib->ConnectionCount(), 2);
    EXPECT_EQ(server.ConnectionCount(), 2);

    QString data;
    // A later request with nothing else in flight opens no new connection: both counts stay at 2.
    connection.FetchJob(3, data);
    EXPECT_EQ(lib->ConnectionCount(), 2);
    EXPECT_EQ(server.ConnectionCount(), 2);
    // The fetch arrived from the local port of the pool's connection at index 1, so that existing
    // connection was reused.
    EXPECT_EQ(server.LastRequest().RemotePort, lib->Connection(1).LocalPort());
}
