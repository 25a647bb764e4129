#include "platform/MemIniFile.h"
#include "common/Exceptions.h"
#include "support/TempFolder.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString Sample = QStringLiteral("; connection settings\n"
                                      "orphan=before any section\n"
                                      "[COMMON]\n"
                                      "  LibPath =  \"C:\\lib\\a.dll\"; b.dll  \n"
                                      "Url=http://host:8080/app?x=1&y=2\n"
                                      "; Commented=1\n"
                                      "Empty=\n"
                                      "no equals sign\n"
                                      "=no name\n"
                                      "\n"
                                      "[ Сервер ]\n"
                                      "Адрес = 10.0.0.1\n"
                                      "Port=8080\n"
                                      "port=9090\n"
                                      "[common]\n"
                                      "Later=merged\n"
                                      "[half\n");

TEST(MemIniFileTest, ParsesKeysAndValuesAsThePlatformIniDoes)
{
    TMemIniFile ini;
    ini.SetStrings(Sample);

    struct Case
    {
        const char* Section;
        const char* Key;
        const char* Expected; // nullptr: not a key
    };
    const Case cases[] = {
        {"COMMON", "LibPath", "\"C:\\lib\\a.dll\"; b.dll"}, // trimmed, quotes kept
        {"common", "libpath", "\"C:\\lib\\a.dll\"; b.dll"},
        {"COMMON", "Url", "http://host:8080/app?x=1&y=2"}, // split at the first "="
        {"COMMON", "Empty", ""},
        {"COMMON", "Later", "merged"}, // a repeated section adds to the first
        {"COMMON", "; Commented", nullptr},
        {"COMMON", "Commented", nullptr},
        {"COMMON", "no equals sign", nullptr},
        {"COMMON", "", nullptr},
        {"COMMON", "orphan", nullptr},
        {"Сервер", "Адрес", "10.0.0.1"},
        {"СЕРВЕР", "АДРЕС", "10.0.0.1"}, // Unicode letters compare without case
        {"сервер", "PORT", "8080"},      // the first key of a name wins
        {"half", "x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Section) + " / " + c.Key);
        const QString section = QString::fromUtf8(c.Section);
        const QString key = QString::fromUtf8(c.Key);
        EXPECT_EQ(ini.ValueExists(section, key), c.Expected != nullptr);
        EXPECT_EQ(ini.ReadString(section, key, QStringLiteral("<default>")),
                  c.Expected ? QString::fromUtf8(c.Expected) : QStringLiteral("<default>"));
    }
    EXPECT_EQ(ini.ReadSections(),
              (QStringList{QStringLiteral("COMMON"), QStringLiteral("Сервер")}));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("сервер")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("half")));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("common")),
              (QStringList{QStringLiteral("LibPath"), QStringLiteral("Url"),
                           QStringLiteral("Empty"), QStringLiteral("Later")}));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("СЕРВЕР")),
              (QStringList{QStringLiteral("Адрес=10.0.0.1"), QStringLiteral("Port=8080"),
                           QStringLiteral("port=9090")}));
    EXPECT_TRUE(ini.ReadSection(QStringLiteral("missing")).isEmpty());
}

TEST(MemIniFileTest, LineEndingsAndByteOrderMarkAreAccepted)
{
    const QString texts[] = {
        QStringLiteral("[S]\r\nA=1\r\nB=2\r\n"),
        QStringLiteral("[S]\rA=1\rB=2"),
        QChar(0xFEFF) + QStringLiteral("[S]\nA=1\nB=2\n"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        TMemIniFile ini;
        ini.SetStrings(text);
        EXPECT_EQ(ini.ReadSections(), QStringList{QStringLiteral("S")});
        EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("A"), {}),
                  QStringLiteral("1"));
        EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("B"), {}),
                  QStringLiteral("2"));
        EXPECT_EQ(ini.GetStrings(), text.startsWith(QChar(0xFEFF))
                                        ? QChar(0xFEFF) + QStringLiteral("[S]\nA=1\nB=2\n\n")
                                    : text.contains(QLatin1Char('\n'))
                                        ? QStringLiteral("[S]\r\nA=1\r\nB=2\r\n\r\n")
                                        : QStringLiteral("[S]\rA=1\rB=2\r\r"));
    }
}

TEST(MemIniFileTest, ReadIntegerAndReadBool)
{
    struct Case
    {
        const char* Text;
        qint32 Integer; // with the default 77
        bool Bool;      // with the default true
    };
    const Case cases[] = {
        {"42", 42, true},
        {"-7", -7, true},
        {"+5", 5, true},
        {"0", 0, false},
        {"0x1F", 31, true},
        {"$ff", 255, true},
        {"0xFFFFFFFF", -1, true},
        {"2147483647", 2147483647, true},
        {"-2147483648", -2147483647 - 1, true},
        {"2147483648", 77, true},
        {"0x100000000", 77, true},
        {"12abc", 77, true},
        {"1 2", 77, true},
        {"", 77, true},
        {"true", 77, true},
        {"0x", 77, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TMemIniFile ini;
        ini.WriteString(QStringLiteral("S"), QStringLiteral("V"), QString::fromUtf8(c.Text));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("V"), 77), c.Integer);
        EXPECT_EQ(ini.ReadBool(QStringLiteral("S"), QStringLiteral("V"), true), c.Bool);
    }
    TMemIniFile ini;
    ini.WriteString(QStringLiteral("S"), QStringLiteral("Off"), QStringLiteral("0"));
    ini.WriteString(QStringLiteral("S"), QStringLiteral("Word"), QStringLiteral("yes"));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("Off"), true));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("Word"), false));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("Missing"), false));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Missing"), QStringLiteral("V"), -3), -3);
}

TEST(MemIniFileTest, WritesKeepOrderAndCommentsAndChangeOnlyTheFirstKey)
{
    TMemIniFile ini;
    ini.SetStrings(QStringLiteral("; head\n[A]\nx=1\n; note\nX=2\n[B]\ny=3\n"));
    ini.WriteString(QStringLiteral("a"), QStringLiteral("X"), QStringLiteral(" new "));
    ini.WriteInteger(QStringLiteral("A"), QStringLiteral("n"), -5);
    ini.WriteBool(QStringLiteral("C"), QStringLiteral("flag"), true);
    ini.WriteString(QStringLiteral("C"), QStringLiteral("empty"), QString());

    EXPECT_EQ(ini.GetStrings(), QStringLiteral("; head\n\n"
                                               "[A]\nx= new \n; note\nX=2\nn=-5\n\n"
                                               "[B]\ny=3\n\n"
                                               "[C]\nflag=1\nempty=\n\n"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("x"), {}),
              QStringLiteral(" new "));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("C"), QStringLiteral("EMPTY")));

    ini.DeleteKey(QStringLiteral("A"), QStringLiteral("X"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("A")), QStringList{QStringLiteral("n")})
        << "every key of that name goes";
    ini.EraseSection(QStringLiteral("b"));
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    ini.DeleteKey(QStringLiteral("missing"), QStringLiteral("x"));
    ini.EraseSection(QStringLiteral("missing"));

    ini.SetStrings(QStringLiteral("[Only]\nk=v\n"));
    EXPECT_EQ(ini.ReadSections(), QStringList{QStringLiteral("Only")}) << "SetStrings replaces";
    ini.Clear();
    EXPECT_EQ(ini.GetStrings(), QString());
}

class MemIniFileOnDiskTest : public ::testing::Test
{
protected:
    TempFolder Folder;
};

TEST_F(MemIniFileOnDiskTest, ReadsTheBoundFileAndWritesItBackInPlace)
{
    const QString path =
        Folder.WriteFile(QStringLiteral("Vyr2Clnt.ini"),
                         QByteArray("\xEF\xBB\xBF[SERVER]\r\nHost=сервер.local\r\n; keep me\r\n"));
    ASSERT_TRUE(
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    TMemIniFile ini(path);
    EXPECT_EQ(ini.FileName(), path);
    EXPECT_EQ(ini.ReadString(QStringLiteral("server"), QStringLiteral("host"), {}),
              QStringLiteral("сервер.local"));

    ini.WriteString(QStringLiteral("SERVER"), QStringLiteral("Port"), QStringLiteral("8080"));
    EXPECT_EQ(Folder.ReadFile(QStringLiteral("Vyr2Clnt.ini")),
              QByteArray("\xEF\xBB\xBF[SERVER]\r\nHost=сервер.local\r\n; keep me\r\n"))
        << "nothing is written before UpdateFile";
    ini.UpdateFile();
    EXPECT_EQ(Folder.ReadFile(QStringLiteral("Vyr2Clnt.ini")),
              QByteArray("\xEF\xBB\xBF[SERVER]\r\nHost=сервер.local\r\n; keep me\r\nPort=8080\r\n"
                         "\r\n"));
    EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                            QFile::ReadUser | QFile::WriteUser)
        << "the file keeps its mode";
    EXPECT_EQ(TMemIniFile(path).ReadString(QStringLiteral("SERVER"), QStringLiteral("Port"), {}),
              QStringLiteral("8080"));
}

TEST_F(MemIniFileOnDiskTest, AMissingFileStartsEmptyAndIsMadeByUpdateFile)
{
    const QString path = Folder.PathOf(QStringLiteral("new.ini"));
    TMemIniFile ini(path);
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    EXPECT_FALSE(Folder.Exists(QStringLiteral("new.ini")));
    ini.WriteString(QStringLiteral("HTTP"), QStringLiteral("Url"), QStringLiteral("http://x"));
    ini.UpdateFile();
    EXPECT_EQ(Folder.ReadFile(QStringLiteral("new.ini")), QByteArray("[HTTP]\nUrl=http://x\n\n"));
}

TEST_F(MemIniFileOnDiskTest, FailuresRaise)
{
    try {
        TMemIniFile().UpdateFile();
        FAIL() << "an unbound ini was written";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot write the ini file: it has no file name"));
    }

    const QString folderPath = Folder.MakeFolder(QStringLiteral("a folder"));
    EXPECT_THROW(TMemIniFile{folderPath}, Exception) << "a folder cannot be read as a file";

    TMemIniFile ini(Folder.PathOf(QStringLiteral("missing/dir/x.ini")));
    ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    try {
        ini.UpdateFile();
        FAIL() << "written into a missing folder";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Cannot write the file \"%1\": ").arg(ini.FileName())))
            << e.Message().toStdString();
    }
}

} // namespace
