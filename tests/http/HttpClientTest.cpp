// The request layer's own work: reading bodies as text or into files, header lookup and the
// choice of back-end.

#include "http/HttpClient.h"
#include "common/Exceptions.h"
#include "http/HttpLibCurl.h"
#include "http/HttpLibFactory.h"
#include "http/HttpLibQt.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempFolder.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

namespace {

QByteArray Encoded(QStringConverter::Encoding AEncoding, const QString& AText)
{
    QStringEncoder encoder(AEncoding, QStringConverter::Flag::Stateless);
    return encoder.encode(AText);
}

struct TextCase
{
    const char* Name;
    QByteArray Body;
    QString Text;
};

} // namespace

TEST(HttpRequestTextTest, ByteOrderMarkPicksTheEncodingAndIsDropped)
{
    const QString text = QStringLiteral("Привет, мир");
    // Each body is a byte order mark followed by the text in that encoding; the mark is dropped.
    // "NoMarkIsTheSystemEncoding" expects UTF-8, so it holds only where the system encoding
    // decodes UTF-8.
    const TextCase cases[] = {
        {"Utf8Mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8(), text},
        {"Utf16LittleEndianMark", QByteArray("\xFF\xFE") + Encoded(QStringConverter::Utf16LE, text),
         text},
        {"Utf16BigEndianMark", QByteArray("\xFE\xFF") + Encoded(QStringConverter::Utf16BE, text),
         text},
        {"NoMarkIsTheSystemEncoding", text.toUtf8(), text},
        {"MarkOnly", QByteArray("\xEF\xBB\xBF"), QString()},
        {"EmptyBody", QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackHttpServer server(
            [&c](const TLoopbackRequest&) { return TLoopbackReply::Text(c.Body); });
        const IfxHttpRequestPtr request = CreateHttpRequest(CreateSocketHttpLib());
        QString received = QStringLiteral("stale");
        ASSERT_TRUE(request->GetText(server.Url(), QStringLiteral("a=1"), received));
        EXPECT_EQ(received, c.Text);
        EXPECT_EQ(server.LastRequest().Header("Cookie"), QByteArray("a=1"));
    }
}

TEST(HttpRequestFileTest, WritesTheBodyOnSuccessOnly)
{
    TempFolder folder;
    const QString path = folder.WriteFile(QStringLiteral("target.bin"), "older and longer content");
    LoopbackHttpServer* self = nullptr;
    // "/loop" redirects to itself, so it never reaches 200 and stops at the exchange limit.
    LoopbackHttpServer server([&self](const TLoopbackRequest& ARequest) {
        if (ARequest.Path == "/loop")
            return TLoopbackReply::Redirect(302, self->Url(QStringLiteral("/loop")).toUtf8());
        // Nine bytes with a NUL inside, shorter than the old content: the file must be replaced
        // byte for byte and cut to the new length.
        return TLoopbackReply::Text(QByteArray("new\0bytes", 9));
    });
    self = &server;
    const IfxHttpRequestPtr request = CreateHttpRequest(CreateSocketHttpLib());

    ASSERT_TRUE(request->GetFile(server.Url(QStringLiteral("/file")), path));
    EXPECT_EQ(folder.ReadFile(QStringLiteral("target.bin")), QByteArray("new\0bytes", 9));

    // A redirect that is not followed to a 200 leaves the file as it was.
    folder.WriteFile(QStringLiteral("target.bin"), "kept");
    // A failed download leaves an existing file as it was and creates no missing one.
    EXPECT_FALSE(request->GetFile(server.Url(QStringLiteral("/loop")), path));
    EXPECT_EQ(folder.ReadFile(QStringLiteral("target.bin")), QByteArray("kept"));
    EXPECT_FALSE(folder.Exists(QStringLiteral("missing.bin")));
    EXPECT_FALSE(request->GetFile(server.Url(QStringLiteral("/loop")),
                                  folder.PathOf(QStringLiteral("missing.bin"))));
    EXPECT_FALSE(folder.Exists(QStringLiteral("missing.bin")));
}

TEST(HttpRequestFileTest, FileThatCannotBeWrittenRaises)
{
    TempFolder folder;
    LoopbackHttpServer server;
    // The parent folders do not exist, so creating the file fails with a message that starts with
    // "Cannot create file" and the quoted path.
    const QString path = folder.PathOf(QStringLiteral("no/such/folder/file.bin"));
    try {
        CreateHttpRequest(CreateWinHttpLib())->GetFile(server.Url(), path);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(path)))
            << e.Message().toStdString();
    }
}

TEST(HttpHeaderValueTest, FindsTheFirstEntryByNameInAnyCase)
{
    const QStringList headers = {
        QStringLiteral("Content-Type: text/plain"), QStringLiteral("no separator line"),
        QStringLiteral("Location:  http://h/a "),   QStringLiteral("location: http://h/b"),
        QStringLiteral("X-Time: 12:30:00"),         QStringLiteral("X-Empty:")};
    struct THeaderCase
    {
        const char* Name;
        const char* Value;
    };
    const THeaderCase cases[] = {
        {"content-type", " text/plain"},
        {"LOCATION", "  http://h/a "},
        {"X-Time", " 12:30:00"},
        {"X-Empty", ""},
        {"Missing", ""},
        {"no separator line", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(HttpHeaderValue(headers, QString::fromLatin1(c.Name)),
                  QString::fromLatin1(c.Value));
    }
}

TEST(CreateHttpLibTest, WinHttpInAnyCaseSelectsTheSystemBackEnd)
{
    struct TChoice
    {
        const char* Setting;
        bool System;
    };
    // The match ignores case but is exact: " WINHTTP" with a leading blank, "INDY" and unknown
    // values fall back to the socket back-end.
    const TChoice choices[] = {{"", false},        {"INDY", false},   {"WINHTTP", true},
                               {"winhttp", true},  {"WinHttp", true}, {" WINHTTP", false},
                               {"anything", false}};
    for (const auto& c : choices) {
        SCOPED_TRACE(c.Setting);
        const IfxHttpLibPtr lib = CreateHttpLib(QString::fromLatin1(c.Setting));
        // Every setting must give exactly one of the two types.
        EXPECT_EQ(dynamic_cast<TfxQtHttpLib*>(lib.get()) != nullptr, c.System);
        EXPECT_EQ(dynamic_cast<TfxCurlHttpLib*>(lib.get()) != nullptr, !c.System);
    }
}
