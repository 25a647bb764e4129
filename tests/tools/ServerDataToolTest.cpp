// The data tool as built, against an in-process reference server: its tables of metadata and
// pages, and its exit status and messages when something is wrong.

#include "support/InProcessRefServer.h"

#include "support/TempFolder.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Configuration for the reference server. The `nobody` user has an empty password; the tool
// connects as this user when no --user is given, as the first line of PrintsMetadataAndEveryPage
// shows. In the GOODS field list each entry is name:type[:length[:scale]], and the metadata table
// expected below maps it: type 2 shows as dtLong, type 0 with length 20 as dtString of length 20,
// and type 3 with scale 2 as dtCurrency of scale 2. `version=4` is the data version every page
// reports. EMPTY has no rows file and asks for the array form of metadata.
const QByteArray ServerConfig = "[server]\n"
                                "log=server.log\n"
                                "[users]\n"
                                "nobody=\n"
                                "anna=Пароль1\n"
                                "[dataset GOODS]\n"
                                "fields=ID:2|NAME:0:20|PRICE:3:0:2\n"
                                "rows=goods.txt\n"
                                "header=TITLE:0:60\n"
                                "header_values=Прайс\n"
                                "params=ID:2\n"
                                "version=4\n"
                                "deleted=9@3\n"
                                "[dataset EMPTY]\n"
                                "fields=CODE:0:4\n"
                                "metadata_form=array\n"
                                "[dataset HOSTILE]\n"
                                "fields=TEXT:0:60\n"
                                "rows=hostile.txt\n";

// Outcome of one run of the tool. ExitCode stays -1 when the tool had to be killed for running too
// long, and is -2 when it ended abnormally, so neither case can pass a check for 0, 1 or 2.
struct TRun
{
    int ExitCode = -1;
    QString Out;
    QString Err;
};

class ServerDataToolTest : public ::testing::Test
{
protected:
    // The server starts before the client settings are written, because the port they must name is
    // only known once Start returns.
    void SetUp() override
    {
        // Fields are split on ';'. The C++ text `\\;` puts a backslash before a semicolon, which
        // keeps it inside the field, so the second name prints as one cell holding a ';'.
        FFolder.WriteFile(QStringLiteral("goods.txt"),
                          "1;Хлеб;45.5\n2;Молоко\\;свежее;80\n3;Сыр;500\n");
        // Escape sequences that would colour the terminal and move its cursor, a C1 control.
        FFolder.WriteFile(QStringLiteral("hostile.txt"),
                          "\x1b[31mred\x1b[0m\n\x1b[2Aup\bover\n\xc2\x9b"
                          "31mcsi\n");
        const QString config = FFolder.WriteFile(QStringLiteral("refserver.ini"), ServerConfig);
        const int port = FServer.Start(config);
        FRuntime = FFolder.MakeFolder(QStringLiteral("runtime"));
        // Owner-only permissions on the runtime folder keep Qt from warning on standard error,
        // which the failure cases read.
        QFile::setPermissions(FRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The tool runs from this client folder and connects over HTTP to the loopback port the
        // server took.
        FFolder.WriteFile(QStringLiteral("client/Vyr2Clnt.ini"),
                          QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\n"
                                         "URL=http://127.0.0.1:%1/\n")
                              .arg(port)
                              .toUtf8());
    }

    // Runs the tool in the client folder with AArguments, AInput on its standard input.
    TRun Run(const QStringList& AArguments, const QByteArray& AInput = {}) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
            environment.remove(QString::fromLatin1(name));
        // The offscreen platform lets the tool start with no display present.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Qt complains on standard error about a missing runtime folder.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), FRuntime);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(FFolder.PathOf(QStringLiteral("client")));
        process.start(QStringLiteral(SERVERDATA_EXE), AArguments);
        // The input is written and the write channel closed at once, so a tool reading its
        // password gets the line and then end of input, instead of waiting forever.
        process.write(AInput);
        process.closeWriteChannel();
        TRun run;
        // After the 30 s limit the tool is killed and reaped, so no process outlives the test, and
        // the run returns with ExitCode still -1.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "the tool did not end";
            return run;
        }
        // A crash is mapped to -2, because exitCode() means nothing unless the exit was normal.
        run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        // Both streams are read only after the tool has ended, so they hold all of its output.
        // They are decoded as UTF-8 because the server's texts are Cyrillic.
        run.Out = QString::fromUtf8(process.readAllStandardOutput());
        run.Err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    TempFolder FFolder;
    QString FRuntime;
    TInProcessRefServer FServer;
};

} // namespace

// With 3 records and --max-rows 2, the tool prints two pages, of 2 rows and 1 row. With --pages 0
// it fetches until the last page. Column widths are worked out per page: NAME is 13 wide on page
// 1, the length of the longest name there, and 4 wide on page 2, the length of its header. Only
// page 1 lists deleted record 9.
TEST_F(ServerDataToolTest, PrintsMetadataAndEveryPage)
{
    const TRun run = Run({"--max-rows", "2", "--pages", "0", "GOODS"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QString expected = QStringLiteral("Metadata of GOODS\n"
                                            "Fields:\n"
                                            "  Name   Type        Length  Scale\n"
                                            "  -----  ----------  ------  -----\n"
                                            "  ID     dtLong      0       0\n"
                                            "  NAME   dtString    20      0\n"
                                            "  PRICE  dtCurrency  0       2\n"
                                            "Header:\n"
                                            "  Name   Type      Length  Scale\n"
                                            "  -----  --------  ------  -----\n"
                                            "  TITLE  dtString  60      0\n"
                                            "Params:\n"
                                            "  Name  Type    Length  Scale\n"
                                            "  ----  ------  ------  -----\n"
                                            "  ID    dtLong  0       0\n"
                                            "\n"
                                            "Page 1: 2 of 3 records, data version 4\n"
                                            "Header: TITLE=Прайс\n"
                                            "Deleted: 9\n"
                                            "  ID  NAME           PRICE\n"
                                            "  --  -------------  -----\n"
                                            "  1   Хлеб           45.5\n"
                                            "  2   Молоко;свежее  80\n"
                                            "\n"
                                            "Page 2: 1 of 3 records, data version 4, last page\n"
                                            "Header: TITLE=Прайс\n"
                                            "Deleted: none\n"
                                            "  ID  NAME  PRICE\n"
                                            "  --  ----  -----\n"
                                            "  3   Сыр   500\n");
    // The first line names the session, whose number the server chose.
    EXPECT_TRUE(run.Out.startsWith("Connected (HTTP) as nobody, session "))
        << run.Out.toStdString();
    // section(u'\n', 2) keeps everything after the second newline. That drops the line with the
    // server-chosen session number and the line after it, and the rest is compared exactly.
    EXPECT_EQ(run.Out.section(u'\n', 2), expected);
}

// --param ID=3 narrows the result to one record, and --fields NAME to one column. The page reports
// the server's data version 4 even though 3 was requested.
TEST_F(ServerDataToolTest, ChosenFieldsParametersAndThePasswordFromStandardInput)
{
    const TRun run = Run({"--user", "anna", "--password-stdin", "--fields", "NAME", "--param",
                          "ID=3", "--data-version", "3", "GOODS"},
                         "Пароль1\n");
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.contains("as anna, session")) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.endsWith("Page 1: 1 of 1 records, data version 4, last page\n"
                                 "Header: TITLE=Прайс\n"
                                 "Deleted: none\n"
                                 "  NAME\n"
                                 "  ----\n"
                                 "  Сыр\n"))
        << run.Out.toStdString();
}

TEST_F(ServerDataToolTest, MetadataOnlyInTheArrayForm)
{
    // The provider is named in lower case, yet EMPTY is found. The heading echoes the name as
    // typed. With --metadata-only the output ends after the metadata, and absent header and params
    // print as "none".
    const TRun run = Run({"--metadata-only", "empty"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.endsWith("Metadata of empty\n"
                                 "Fields:\n"
                                 "  Name  Type      Length  Scale\n"
                                 "  ----  --------  ------  -----\n"
                                 "  CODE  dtString  4       0\n"
                                 "Header: none\n"
                                 "Params: none\n"))
        << run.Out.toStdString();
}

// Exit code 1 marks failures from the server, from the settings, or from checks on the fetched
// data. Exit code 2 marks command-line errors, whose message may be followed by the usage text.
// Only the start of standard error is compared, because some messages continue, for example with a
// file path.
TEST_F(ServerDataToolTest, FailuresEndWithTheirMessage)
{
    struct TCase
    {
        const char* Name;
        QStringList Arguments;
        int ExitCode;
        QString ErrStart;
    };
    // The server's Russian messages pass through after the `serverdata: ` prefix. In the wrong
    // password case no --password-stdin is given, so anna is tried without her password.
    const TCase cases[] = {
        {"unknown provider", {"NONE"}, 1, "serverdata: Поставщик данных 'NONE' не найден.\n"},
        {"wrong password",
         {"--user", "anna", "GOODS"},
         1,
         "serverdata: Неверное имя пользователя или пароль."},
        {"index field not fetched",
         {"--fields", "NAME", "--index-field", "ID", "GOODS"},
         1,
         "serverdata: The index field ID is not among the fields fetched\n"},
        {"no settings",
         {"--ini", "missing.ini", "GOODS"},
         1,
         "serverdata: No connection settings file "},
        {"no provider", {"--pages", "2"}, 2, "serverdata: no provider given\nUsage: "},
        {"bad number",
         {"--max-rows", "x", "GOODS"},
         2,
         "serverdata: --max-rows takes a number from 0, not \"x\"\n"},
        {"unknown option", {"--verbose", "GOODS"}, 2, "serverdata: unknown option --verbose\n"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TRun run = Run(test.Arguments);
        EXPECT_EQ(run.ExitCode, test.ExitCode);
        EXPECT_TRUE(run.Err.startsWith(test.ErrStart)) << run.Err.toStdString();
    }

    // --help is not an error. It exits 0 and prints the usage on standard output.
    const TRun help = Run({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.startsWith("Usage: serverdata [options] <provider>\n"));
    EXPECT_TRUE(help.Out.contains("--password-stdin"));
}

// The server's texts reach the terminal with their control characters escaped.
TEST_F(ServerDataToolTest, ControlCharactersOfTheServersTextsAreShownEscaped)
{
    const TRun run = Run({"HOSTILE"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    // Neither the raw ESC, the backspace nor the C1 character U+009B (UTF-8 C2 9B in hostile.txt)
    // may reach the output.
    for (const QChar raw : {QChar(0x1b), QChar(0x08), QChar(0x9b)})
        EXPECT_FALSE(run.Out.contains(raw)) << run.Out.toStdString();
    for (const char* shown : {"\\x1B[31mred\\x1B[0m", "\\x1B[2Aup\\x08over", "\\u009B31mcsi"})
        EXPECT_TRUE(run.Out.contains(QLatin1String(shown))) << shown << "\n"
                                                            << run.Out.toStdString();
}
