// The file tasks of the reference server, compare_files and get_file, over loopback HTTP against a
// distribution folder of the test's making, with the part faults the client tests rely on.

#include "RefServerClient.h"
#include "RefServerSessions.h"
#include "support/InProcessRefServer.h"

#include "common/DateTime.h"
#include "common/XmlHelpers.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"
#include "update/FileInventory.h"

#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The CLIENT resource's masks are "MainController.exe", "*.dll", "lib\*.so" and "*.DLL", and INI's
// mask is "*.ini". readme.txt matches none of them, and no test expects it in an answer.
const QByteArray Resources =
    "<RESOURCELIST CAPTION=\"R\"><RESOURCE>"
    "<RESOURCE NAME=\"INI\" CAPTION=\"I\"><ITEM><ITEM PATH=\"*.ini\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"C\" REQUIRED=\"1\"><ITEM>"
    "<ITEM PATH=\"MainController.exe\"/><ITEM PATH=\"*.dll\"/><ITEM PATH=\"lib\\*.so\"/>"
    "<ITEM PATH=\"*.DLL\"/></ITEM></RESOURCE>"
    "</RESOURCE></RESOURCELIST>";

// 250000 bytes that differ from part to part, so a part from the wrong offset shows.
QByteArray BigContent()
{
    // Byte i is (7i + i/1000) & 0xFF. For example, i = 1000 gives 7001 & 0xFF = 89, while offset 0
    // holds 0 and offset 100000 holds 700100 & 0xFF = 196. A part taken from the wrong offset
    // therefore fails the comparison.
    QByteArray data(250000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 1000) & 0xFF);
    return data;
}

// Gives the zlib CRC-32 of the data as an unsigned decimal, the form the expected answers carry in
// their CRC attributes.
QString CrcText(const QByteArray& AData)
{
    return QString::number(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(AData.constData()), uInt(AData.size()))));
}

class RefServerFileTasksTest : public ::testing::Test
{
protected:
    // Builds the distribution under dist: the two named CLIENT files, a 250000-byte library under
    // lib, an INI file and a file that no mask covers.
    RefServerFileTasksTest()
    {
        FFolder.WriteFile(QStringLiteral("resources.xml"), Resources);
        FFolder.WriteFile(QStringLiteral("dist/MainController.exe"), "client v2");
        FFolder.WriteFile(QStringLiteral("dist/servintf.dll"), "interface v2");
        FFolder.WriteFile(QStringLiteral("dist/lib/core.so"), BigContent());
        FFolder.WriteFile(QStringLiteral("dist/client.ini"), "[COMMON]\n");
        FFolder.WriteFile(QStringLiteral("dist/readme.txt"), "in no mask");
        // The library's modification time is pinned, milliseconds included, so get_file's time
        // attribute can be compared exactly. setFileTime works on an open file, hence the
        // ReadWrite open.
        QFile file(FFolder.PathOf(QStringLiteral("dist/lib/core.so")));
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(14, 30, 7, 250)),
                                     QFileDevice::FileModificationTime));
    }

    // Writes the configuration and starts the in-process server, then logs in as nobody with the
    // digest of an empty password on session 0. ADistribution replaces the whole [distribution]
    // body, so passing an empty one leaves the distribution unset.
    void StartServer(const QByteArray& ADistribution = "folder=dist\n")
    {
        const QString config =
            FFolder.WriteFile(QStringLiteral("refserver.ini"),
                              "[server]\nlog=server.log\n[users]\nnobody=\n"
                              "[resources]\ndescription=resources.xml\n[distribution]\n" +
                                  ADistribution);
        FPort = FServer.Start(config);
        const THttpAnswer login =
            Process(NewTask("SESSIONPROVIDER", "login",
                            {{"LOGIN", "nobody"}, {"PASSWORD", TRefSessions::PasswordDigest("")}}),
                    0);
        // toLongLong gives 0 when SESSION_ID is missing or not a number, which the next assertion
        // catches.
        FSession = LoadXMLNode(login.Text()).Attribute(QStringLiteral("SESSION_ID")).toLongLong();
        // An ASSERT in a void helper returns from StartServer only, not from the test, but the
        // failure still fails the test.
        ASSERT_GT(FSession, 0) << login.Text().toStdString();
    }

    // A negative ASession means the session from StartServer. Callers pass 0 explicitly to send a
    // task without a session, as the login and the session check do.
    THttpAnswer Process(const TXMLNode& ATask, qint64 ASession = -1)
    {
        return Post(FPort, {{"method", "job_process"},
                            {"sessionid", QString::number(ASession < 0 ? FSession : ASession)},
                            {"task", ATask.XML()}});
    }

    // compare_files for the resources with the client's files (NAME, CRC; an empty CRC is left
    // out).
    QString CompareFiles(const QStringList& AResources,
                         const QList<QPair<QString, QString>>& AFiles)
    {
        // The client's files go under one FILE element and the requested resources under one
        // RESOURCE element. SIZE and TIME are the same for every file, so only names and CRCs vary
        // between cases.
        const TXMLNode task = NewTask("CLIENTUPDATE", "compare_files");
        const TXMLNode files = task.AddChild(QStringLiteral("FILE"));
        for (const auto& [name, crc] : AFiles) {
            const TXMLNode file = files.AddChild(QStringLiteral("FILE"));
            file.SetAttribute(QStringLiteral("NAME"), name);
            file.SetAttribute(QStringLiteral("SIZE"), QStringLiteral("1"));
            file.SetAttribute(QStringLiteral("TIME"), QStringLiteral("2024-01-01"));
            if (!crc.isEmpty())
                file.SetAttribute(QStringLiteral("CRC"), crc);
        }
        const TXMLNode resources = task.AddChild(QStringLiteral("RESOURCE"));
        for (const QString& name : AResources)
            resources.AddChild(QStringLiteral("RESOURCE"))
                .SetAttribute(QStringLiteral("NAME"), name);
        return Process(task).Text();
    }

    // max_size defaults to 100000, the part size that the offset tests step by.
    QString GetFile(const QString& AName, const QString& AOffset,
                    const QString& AMaxSize = QStringLiteral("100000"))
    {
        return Process(NewTask("CLIENTUPDATE", "get_file",
                               {{"file_name", AName}, {"max_size", AMaxSize}, {"offset", AOffset}}))
            .Text();
    }

    QStringList LogLines() const { return FServer.LogLines(); }

    // FFolder is declared before FServer, so the server is destroyed first, while its folder still
    // exists.
    TempFolder FFolder;
    TInProcessRefServer FServer;
    int FPort = 0;
    qint64 FSession = 0;
};

// The resource is requested in lower case and still matches. MainController.exe has the same CRC
// and gets no entry. "LIB\CORE.SO" matches case-insensitively and comes back in the server's
// spelling with the server's CRC. Copies precede deletions, and every name gains a leading
// backslash.
TEST_F(RefServerFileTasksTest, CompareFilesAnswersCopiesThenDeletionsByCRC)
{
    StartServer();
    const QString answer =
        CompareFiles({"client"}, {
                                     // same content: no change
                                     {"MainController.exe", CrcText("client v2")},
                                     // other letter case, other content: copy
                                     {"LIB\\CORE.SO", "12345"},
                                     // matched by a mask, not served: delete
                                     {"old.dll", "1"},
                                     {"lib\\gone.so", "2"},
                                     // in no mask of the resource: the server's business
                                     // only when its resource is requested
                                     {"client.ini", "3"},
                                     {"notes.txt", "4"},
                                 });
    EXPECT_EQ(answer, "<CLIENTUPDATE><FILES>"
                      "<FILE action=\"copy\" NAME=\"\\lib\\core.so\" CRC=\"" +
                          CrcText(BigContent()) +
                          "\"/>"
                          "<FILE action=\"copy\" NAME=\"\\servintf.dll\" CRC=\"" +
                          CrcText("interface v2") +
                          "\"/>"
                          "<FILE action=\"delete\" NAME=\"\\lib\\gone.so\"/>"
                          "<FILE action=\"delete\" NAME=\"\\old.dll\"/>"
                          "</FILES></CLIENTUPDATE>");
    // The log entry gives the session and task and then sums the answer up as counts of copies and
    // deletions.
    EXPECT_EQ(LogLines().last(), QStringLiteral("job_process session=%1 "
                                                "task=CLIENTUPDATE.compare_files copy=2 "
                                                "delete=2 -> ok")
                                     .arg(FSession));
}

TEST_F(RefServerFileTasksTest, CompareFilesEdgeCases)
{
    StartServer();
    struct TCase
    {
        const char* Name;
        QStringList Resources;
        QList<QPair<QString, QString>> Files;
        QString Answer;
    };
    const QString crc = CrcText("client v2");
    // In the first case every file but MainController.exe matches by CRC, so only that file is
    // copied. The signed case sends the CRC cast to qint32: a CRC of 3000000000 would go out as
    // -1294967296 and must still count as equal.
    const TCase cases[] = {
        {"a client file without CRC is copied",
         {"CLIENT", "INI"},
         {{"MainController.exe", ""},
          {"servintf.dll", CrcText("interface v2")},
          {"lib\\core.so", CrcText(BigContent())},
          {"client.ini", CrcText("[COMMON]\n")}},
         "<FILE action=\"copy\" NAME=\"\\MainController.exe\" CRC=\"" + crc + "\"/>"},
        {"a signed CRC spelling counts as its low 32 bits",
         {"INI"},
         {{"client.ini", QString::number(qint32(CrcText("[COMMON]\n").toUInt()))}},
         ""},
        {"an unknown resource serves and deletes nothing", {"OTHER"}, {{"old.dll", "1"}}, ""},
        {"a NAME with a leading backslash is the same file",
         {"INI"},
         {{"\\client.ini", CrcText("[COMMON]\n")}},
         ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // An empty expected answer stands for a FILES element with no entries, which the server
        // writes as a self-closing tag.
        EXPECT_EQ(CompareFiles(test.Resources, test.Files),
                  test.Answer.isEmpty()
                      ? QStringLiteral("<CLIENTUPDATE><FILES/></CLIENTUPDATE>")
                      : "<CLIENTUPDATE><FILES>" + test.Answer + "</FILES></CLIENTUPDATE>");
    }
}

TEST_F(RefServerFileTasksTest, CompareFilesWithoutCRCAndWithInjectedEntries)
{
    // send_crc=false drops the CRC attributes. inject appends its action:NAME entries after the
    // computed copy of client.ini, with the names kept as written, ".." included.
    StartServer("folder=dist\nsend_crc=false\ninject=copy:..\\outside.txt|delete:..\\victim\n");
    EXPECT_EQ(CompareFiles({"INI"}, {}), "<CLIENTUPDATE><FILES>"
                                         "<FILE action=\"copy\" NAME=\"\\client.ini\"/>"
                                         "<FILE action=\"copy\" NAME=\"..\\outside.txt\"/>"
                                         "<FILE action=\"delete\" NAME=\"..\\victim\"/>"
                                         "</FILES></CLIENTUPDATE>");
}

TEST_F(RefServerFileTasksTest, GetFileHandsOutPartsFromTheOffset)
{
    StartServer();
    const QByteArray content = BigContent();
    // The expected time is the pinned modification time in ISO form with milliseconds. It is
    // checked before the loop so a conversion problem fails once instead of in every part.
    const QString time =
        DateTimeToISO(QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 30, 7, 250))));
    ASSERT_EQ(time, "2024-03-05T14:30:07.250");
    struct TPart
    {
        const char* Offset;
        qsizetype Size;
        const char* Finished;
    };
    // With 100000-byte parts, 250000 bytes give two full parts and a final 50000-byte part that
    // finishes. An offset of exactly 250000, the end of the file, is accepted and gives an empty
    // part that is also finished.
    const TPart parts[] = {{"0", 100000, "false"},
                           {"100000", 100000, "false"},
                           {"200000", 50000, "true"},
                           {"250000", 0, "true"}};
    for (const TPart& part : parts) {
        SCOPED_TRACE(part.Offset);
        // The name as the server sent it, in another letter case and with "/" as well.
        const TXMLNode answer = LoadXMLNode(GetFile("\\LIB/core.so", part.Offset));
        EXPECT_EQ(answer.Attribute("part_size").toString(), QString::number(part.Size));
        EXPECT_EQ(answer.Attribute("finished").toString(), part.Finished);
        EXPECT_EQ(answer.Attribute("time").toString(), time);
        const QByteArray data =
            QByteArray::fromBase64(GetChildNode(answer, "FILE").Text().toLatin1());
        // The FILE text is the part in base64. mid(offset, size) cuts the expected slice, which is
        // empty for the last case.
        EXPECT_EQ(data, content.mid(QString(part.Offset).toInt(), part.Size));
    }
    // A max_size of 4 on the 9-byte "client v2" gives "clie" with finished="false". The attribute
    // order part_size, finished, time is part of the expected text.
    EXPECT_EQ(GetFile("MainController.exe", "0", "4"),
              "<CLIENTUPDATE part_size=\"4\" finished=\"false\" time=\"" +
                  DateTimeToISO(QDateTimeToDateTime(
                      QFileInfo(FFolder.PathOf("dist/MainController.exe")).lastModified())) +
                  "\"><FILE>" + QString::fromLatin1(QByteArray("clie").toBase64()) +
                  "</FILE></CLIENTUPDATE>");
    const QStringList log = LogLines();
    // The six entries are the login, the four parts and the MainController.exe request. Entries 1
    // to 4 keep the file name exactly as the client sent it.
    ASSERT_EQ(log.size(), 6);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(log.at(i + 1), QStringLiteral("job_process session=%1 task=CLIENTUPDATE.get_file "
                                                "file=\\LIB/core.so offset=%2 -> ok")
                                     .arg(FSession)
                                     .arg(parts[i].Offset));
}

TEST_F(RefServerFileTasksTest, GetFileRefusals)
{
    // secret.txt lies in the test folder, one level above dist, which is where the climbing names
    // below point.
    FFolder.WriteFile(QStringLiteral("secret.txt"), "beside the distribution");
    StartServer();
    struct TCase
    {
        const char* Name;
        QString FileName;
        QString Offset;
        QString MaxSize;
        QString Answer;
    };
    // Code 15 answers every name that does not lead to a file inside the distribution (climbing
    // names, folders and the empty name included), quoting the name as it was sent.
    const auto notFound = [](const QString& AName) {
        return ErrorText(15, QStringLiteral("Файл '%1' не найден в дистрибутиве.").arg(AName));
    };
    // servintf.dll is 12 bytes, so offset 13 lies past the end. max_size must be a positive
    // number, and an empty one is refused like 0.
    const TCase cases[] = {
        {"a name climbing out", "..\\secret.txt", "0", "100000", notFound("..\\secret.txt")},
        {"a name climbing out inside", "lib\\..\\..\\secret.txt", "0", "100000",
         notFound("lib\\..\\..\\secret.txt")},
        {"no such file", "missing.dll", "0", "100000", notFound("missing.dll")},
        {"a folder", "lib", "0", "100000", notFound("lib")},
        {"an empty name", "", "0", "100000", notFound("")},
        {"offset not a number", "servintf.dll", "x", "100000",
         ErrorText(16, QStringLiteral("Неверный параметр offset запроса файла."))},
        {"negative offset", "servintf.dll", "-1", "100000",
         ErrorText(16, QStringLiteral("Неверный параметр offset запроса файла."))},
        {"offset beyond the end", "servintf.dll", "13", "100000",
         ErrorText(16, QStringLiteral("Смещение 13 за концом файла 'servintf.dll'."))},
        {"max_size 0", "servintf.dll", "0", "0",
         ErrorText(16, QStringLiteral("Неверный параметр max_size запроса файла."))},
        {"max_size missing", "servintf.dll", "0", "",
         ErrorText(16, QStringLiteral("Неверный параметр max_size запроса файла."))},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        EXPECT_EQ(GetFile(test.FileName, test.Offset, test.MaxSize), test.Answer);
    }
    // A refused get_file is still logged, ending with its error code instead of ok.
    EXPECT_EQ(LogLines().last(), QStringLiteral("job_process session=%1 task=CLIENTUPDATE.get_file "
                                                "file=servintf.dll offset=0 -> error code=16")
                                     .arg(FSession));
}

TEST_F(RefServerFileTasksTest, WithoutDistributionBothTasksRefuse)
{
    // An empty [distribution] body leaves no folder configured, so both file tasks answer with
    // code 14 even when a session is open.
    StartServer("");
    const QString refused =
        ErrorText(14, QStringLiteral("Дистрибутив клиента на сервере не настроен."));
    EXPECT_EQ(CompareFiles({"CLIENT"}, {}), refused);
    EXPECT_EQ(GetFile("servintf.dll", "0"), refused);
    // Both need a session.
    EXPECT_EQ(Process(NewTask("CLIENTUPDATE", "get_file"), 0).Text(),
              ErrorText(5, QStringLiteral("Сессия не открыта.")));
}

TEST_F(RefServerFileTasksTest, PartFaultsHitTheChosenPartOnly)
{
    // partOne is the untouched second part. spoiled is the same part with its first byte XORed,
    // which is what the bytes case expects to receive.
    const QByteArray content = BigContent();
    const QString partOne = QString::fromLatin1(content.mid(100000, 100000).toBase64());
    QByteArray spoiled = content.mid(100000, 100000);
    spoiled[0] = char(spoiled.at(0) ^ 0x5A);
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        // The answer at offset 100000: part_size, finished, the FILE element's text ("-": none)
        QString PartSize;
        QString Finished;
        QString Data;
    };
    // Per case: part_size reports one byte more than it sends, bytes alters the first byte,
    // no_file drops the FILE element, and no_data reports size 0 with an empty FILE element.
    const TCase cases[] = {
        {"part_size", "corrupt=part_size\n", "100001", "false", partOne},
        {"bytes", "corrupt=bytes\n", "100000", "false", QString::fromLatin1(spoiled.toBase64())},
        {"no_file", "corrupt=no_file\n", "100000", "false", "-"},
        {"no_data", "corrupt=no_data\n", "0", "false", ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // One fixture server serves all four cases, so Reset is called before each StartServer
        // with that case's configuration.
        FServer.Reset();
        // corrupt_file is written in another letter case than the requests, so the fault has to
        // match names the way get_file does.
        StartServer("folder=dist\ncorrupt_file=\\Lib\\Core.so\ncorrupt_offset=100000\n" +
                    test.Config);
        // Other offsets and other files pass untouched.
        EXPECT_EQ(LoadXMLNode(GetFile("lib\\core.so", "0")).Attribute("part_size").toString(),
                  "100000");
        EXPECT_EQ(LoadXMLNode(GetFile("servintf.dll", "0")).Attribute("part_size").toString(),
                  "12");
        const TXMLNode answer = LoadXMLNode(GetFile("lib\\core.so", "100000"));
        EXPECT_EQ(answer.Attribute("part_size").toString(), test.PartSize);
        EXPECT_EQ(answer.Attribute("finished").toString(), test.Finished);
        TXMLNode file;
        // Whether a FILE element is found must agree with whether one is expected, and its text is
        // compared only when one was found.
        EXPECT_EQ(FindChildNode(answer, "FILE", file), test.Data != u"-");
        if (file) {
            EXPECT_EQ(file.Text(), test.Data);
        }
        // The log marks the faulted request with "(corrupted)", yet its outcome stays ok.
        EXPECT_TRUE(LogLines().last().endsWith(u"offset=100000 (corrupted) -> ok"))
            << LogLines().last().toStdString();
    }
}

// No server starts here: each case writes bad.ini and loads it directly. A missing folder is
// reported with its full path, resolved beside the configuration.
TEST_F(RefServerFileTasksTest, MalformedDistributionSettings)
{
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        QString Message;
    };
    const TCase cases[] = {
        {"missing folder", "folder=nowhere\n",
         "[distribution] folder: not a folder: " + FFolder.PathOf("nowhere")},
        {"unknown fault", "corrupt=everything\n",
         "[distribution] corrupt: must be part_size, bytes, no_file or no_data, not everything"},
        {"inject without action", "inject=..\\x\n",
         "[distribution] inject: an entry is action:NAME, not ..\\x"},
        {"offset not a number", "corrupt_offset=x\n",
         "[distribution] corrupt_offset: not a "
         "number: x"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const QString config =
            FFolder.WriteFile(QStringLiteral("bad.ini"), "[distribution]\n" + test.Config);
        EXPECT_EQ(MessageOf([&] { TRefServerConfig::Load(config); }), test.Message);
    }
}

} // namespace
