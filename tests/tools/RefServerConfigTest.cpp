// The reference server's configuration reader: comments after values, and the README's example
// configuration, which must load as it is printed there.

#include "RefServerConfig.h"

#include "common/Exceptions.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Each case passes a line or two through StripTrailingComments. A ';' preceded by blanks starts a
// comment and takes those blanks with it. A ';' with no blank before it, or at the start of a
// line, stays. Trailing blanks without a comment stay, and the CR of a CR LF line survives behind
// the cut.
TEST(RefServerConfigTest, CommentsAfterValuesAreLeftOut)
{
    const struct
    {
        const char* Name;
        QString Text;
        QString Expected;
    } cases[] = {
        {"after a value", "port=0 ; 0 = a free port", "port=0"},
        {"after a tab", "port=0\t; free", "port=0"},
        {"after a section name", "[resources]   ; the answer", "[resources]"},
        {"inside a value", "fault_ignore=77:A;77:B", "fault_ignore=77:A;77:B"},
        {"empty value", "pathes_list=    ; none", "pathes_list="},
        {"comment line", "; a comment", "; a comment"},
        {"blanks of a value without a comment", "fault_message= text ", "fault_message= text "},
        {"CR LF line", "log=a.log  ; file\r", "log=a.log\r"},
        {"several lines", "a=1 ; x\nb=2;3\n", "a=1\nb=2;3\n"},
    };
    // All cases share one EXPECT, so SCOPED_TRACE tags a failure with the case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(StripTrailingComments(c.Text), c.Expected);
    }
}

// The indented block that follows "The configuration is an ini file" in the README.
QByteArray ReadmeExample()
{
    // README_FILE is a path given at build time. An unreadable README yields an empty example,
    // which the "[server]" assertion in the test then reports.
    QFile readme(QStringLiteral(README_FILE));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = readme.readAll().split('\n');
    QByteArray example;
    bool inExample = false;
    for (const QByteArray& line : lines) {
        // Collecting starts after the introducing sentence. Lines indented by four spaces are kept
        // with the indent cut off, and blank lines before or inside the block are skipped. The
        // first non-blank, unindented line after some collected text ends the block.
        if (line.startsWith("The configuration is an ini file")) {
            inExample = true;
            continue;
        }
        if (!inExample)
            continue;
        if (line.startsWith("    "))
            example += line.mid(4) + '\n';
        else if (!example.isEmpty() && !line.trimmed().isEmpty())
            break;
    }
    return example;
}

TEST(RefServerConfigTest, TheReadmeExampleLoadsAsPrinted)
{
    const QByteArray example = ReadmeExample();
    // This confirms that the extraction found the block, and prints the extracted text when it did
    // not.
    ASSERT_TRUE(example.contains("[server]")) << example.toStdString();
    TempFolder folder;
    // The files the example names, beside it.
    folder.WriteFile(QStringLiteral("resources.xml"), "<RESOURCELIST><RESOURCE/></RESOURCELIST>");
    folder.WriteFile(QStringLiteral("update.ini"), "[SERVER]\nServerMode=HTTP\n");
    folder.WriteFile(QStringLiteral("metadata.xml"), "<M/>");
    // Cells are split at ';', and "\;" escapes one. Row 2's second cell therefore holds a literal
    // semicolon, which the Rows expectation checks.
    folder.WriteFile(QStringLiteral("goods.txt"), "1;Хлеб;45.5;1\n2;Молоко\\;свежее;80;1\n");
    folder.MakeFolder(QStringLiteral("dist"));
    // Only their presence is checked when the configuration loads.
    folder.WriteFile(QStringLiteral("server.crt"), "certificate");
    folder.WriteFile(QStringLiteral("server.key"), "key");
    const QString file = folder.WriteFile(QStringLiteral("refserver.ini"), example);

    // config is declared outside the try so the expectations can read it. An Exception becomes a
    // reported failure with its message, and FAIL() returns from the test before the expectations
    // run.
    TRefServerConfig config;
    try {
        config = TRefServerConfig::Load(file);
    } catch (const Exception& E) {
        FAIL() << E.Message().toStdString();
    }
    EXPECT_EQ(config.Port, 8090);
    EXPECT_EQ(config.UpdateType, QStringLiteral("2"));
    EXPECT_EQ(config.ShareFolder, QStringLiteral("\\\\srv\\client"));
    EXPECT_TRUE(config.PathesList.isEmpty());
    EXPECT_TRUE(config.RequireTrustCode);
    EXPECT_EQ(config.Users.value(QStringLiteral("nobody")), QString());
    EXPECT_EQ(config.Distribution.CorruptOffset, 100000);
    EXPECT_EQ(config.CertificateFile, folder.PathOf(QStringLiteral("server.crt")));
    EXPECT_EQ(config.PrivateKeyFile, folder.PathOf(QStringLiteral("server.key")));
    EXPECT_EQ(config.RedirectURL, QStringLiteral("http://127.0.0.1:8091/"));
    // FindTask returns nullptr when no task matches, hence the ASSERT before the dereference.
    const TRefTaskConfig* task =
        config.FindTask(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"));
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->BackgroundPolls, 2);
    ASSERT_TRUE(task->Fault.has_value());
    EXPECT_EQ(task->Fault->IgnoreCases.size(), 2);
    ASSERT_TRUE(config.DataSets.contains(QStringLiteral("GOODS")));
    const TRefDataSet& goods = config.DataSets[QStringLiteral("GOODS")];
    EXPECT_EQ(goods.Fields.size(), 4);
    // Rows counts from 0, so value(1) is the second line of goods.txt, with the escaped ';' kept
    // inside one cell.
    EXPECT_EQ(goods.Rows.value(1), QStringList({"2", "Молоко;свежее", "80", "1"}));
    EXPECT_EQ(goods.HeaderValues, QStringList({"Прайс-лист", "2026-12-01"}));
    EXPECT_EQ(goods.Version, TCurrency::FromInteger(7));
    EXPECT_EQ(goods.Deleted.size(), 2);
    EXPECT_EQ(goods.Omit, QStringList({"DELETED", "finished"}));
}

TEST(RefServerConfigTest, MalformedDataSets)
{
    const struct
    {
        const char* Name;
        QByteArray Section;
        QString Message;
    } cases[] = {
        {"no field", "[dataset A]\nrows=rows.txt\n",
         "[dataset A] fields: a data set needs a field"},
        {"type out of range", "[dataset A]\nfields=ID:6\n",
         "[dataset A] fields: a definition is name:type[:len[:scale]] with a type from 0 to 5, "
         "not ID:6"},
        {"unknown key field", "[dataset A]\nfields=ID:2\nkey=CODE\n",
         "[dataset A] key: no field CODE"},
        {"header values", "[dataset A]\nfields=ID:2\nheader=T:0|D:1\nheader_values=x\n",
         "[dataset A] header_values: 1 values for 2 header fields"},
        {"short row", "[dataset A]\nfields=ID:2|N:0\nrows=rows.txt\n",
         "[dataset A] rows: line 2 of rows.txt does not hold 2 cells"},
        {"bad deletion", "[dataset A]\nfields=ID:2\ndeleted=7\n",
         "[dataset A] version/deleted: an entry is key@version, not 7"},
        {"metadata form", "[dataset A]\nfields=ID:2\nmetadata_form=xml\n",
         "[dataset A] metadata_form: must be text or array, not xml"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        // A fresh folder per case keeps one case's refserver.ini from reaching the next.
        TempFolder folder;
        folder.WriteFile(QStringLiteral("rows.txt"), "1;a\n2\n");
        const QString file = folder.WriteFile(QStringLiteral("refserver.ini"), test.Section);
        try {
            TRefServerConfig::Load(file);
            // This line is reached only when Load did not throw.
            ADD_FAILURE() << "loaded";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), test.Message);
        }
    }
}

TEST(RefServerConfigTest, TheTlsFilesComeTogetherAndMustExist)
{
    TempFolder folder;
    folder.WriteFile(QStringLiteral("resources.xml"), "<RESOURCELIST><RESOURCE/></RESOURCELIST>");
    folder.WriteFile(QStringLiteral("server.crt"), "certificate");
    folder.WriteFile(QStringLiteral("server.key"), "key");
    const struct
    {
        const char* Name;
        QByteArray Server;
        QString Message; // empty: loads
    } cases[] = {
        {"both", "certificate=server.crt\nprivate_key=server.key\n", QString()},
        {"a certificate alone", "certificate=server.crt\n",
         QStringLiteral("[server] certificate and private_key: both or neither")},
        {"a key alone", "private_key=server.key\n",
         QStringLiteral("[server] certificate and private_key: both or neither")},
        {"a missing file", "certificate=server.crt\nprivate_key=other.key\n",
         QStringLiteral("[server] file not found: other.key")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        const QString file = folder.WriteFile(QStringLiteral("refserver.ini"),
                                              "[server]\n" + test.Server +
                                                  "[resources]\ndescription=resources.xml\n");
        // An empty Message means the load must succeed, and the certificate path is then checked
        // as resolved beside the configuration.
        if (test.Message.isEmpty())
            EXPECT_EQ(TRefServerConfig::Load(file).CertificateFile,
                      folder.PathOf(QStringLiteral("server.crt")));
        else
            EXPECT_EQ(MessageOf([&file] { TRefServerConfig::Load(file); }), test.Message);
    }
}

} // namespace
