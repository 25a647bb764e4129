// The built "updater.exe" against an application server that misbehaves, started by the client as
// for any update from the server. A server whose answers pass a bound: the error box, the
// program folder exactly as before, the client started again. A server that holds the updater
// (never answers, or hands out a file that never ends): the end of the session (SIGTERM, as at a
// logout) ends the program within seconds, with the folder exactly as before.

#include "Polling.h"
#include "UpdaterRunFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <csignal>

namespace {

using namespace std::chrono_literals;
using namespace E2e;

// The update kind "remote connection to the application server".
const QString ServerUpdateKind = QStringLiteral("2");

// A file the distribution holds beyond the installation, so that there is something to fetch.
const QString NewFile = QStringLiteral("plugins/Viewer.dll");

struct THostileCase
{
    const char* Name;
    QByteArray Config;  // the server's [distribution] switches
    QString LogPart;    // a part of the boot log's error line
    bool EndedBySignal; // the server holds the updater: SIGTERM ends it
};

void PrintTo(const THostileCase& ACase, std::ostream* AStream)
{
    *AStream << ACase.Name;
}

const THostileCase HostileCases[] = {
    {"decompression_bomb", "hostile=bomb\nhostile_size=268435456\n",
     QStringLiteral("The decompressed payload exceeds the limit of 16777216 bytes."), false},
    {"oversized_part", "hostile=oversized_part\nhostile_size=52428800\n",
     QStringLiteral("The server's answer exceeds the limit of 16777216 bytes."), false},
    {"never_answers", "hostile=silent\n", QString(), true},
    {"never_finishing_file", "hostile=endless_file\n", QString(), true},
    {"tiny_parts", "hostile=tiny_parts\nhostile_size=4\n",
     QStringLiteral("The server sent 65 parts holding 260 bytes in all without finishing"), false},
};

class HostileServerRunTest : public UpdaterRunFixture,
                             public ::testing::WithParamInterface<THostileCase>
{
protected:
    QString ServerLog() const
    {
        QFile file(FSetup.ServerLogFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The distribution's new file, large enough to take several parts.
    void WriteNewShareFile()
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(FSetup.ShareFile(NewFile)).path()));
        QFile file(FSetup.ShareFile(NewFile));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(250000, 'v'));
    }

    // Waits until the server holds the updater (a compare_files never answered, or a file whose
    // parts keep coming), then sends SIGTERM: the updater ends within 5 s, saying why.
    void EndTheHeldUpdaterBySignal()
    {
        ASSERT_TRUE(WaitUntil(
            [&] { return ServerLog().contains(u"hostile") || ServerLog().contains(u"(endless)"); },
            LongWait))
            << ServerLog().toStdString();
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(IsProcessAlive(FUpdaterPid)) << "the updater ended by itself";
        ASSERT_EQ(kill(FUpdaterPid, SIGTERM), 0);
        EXPECT_TRUE(WaitUntil([&] { return !IsProcessAlive(FUpdaterPid); }, 5s))
            << "the updater did not end within 5 s of SIGTERM; boot log:\n"
            << FSetup.BootLogLines().join('\n').toStdString();
        EXPECT_TRUE(
            FSetup.BootLogLines().contains(QStringLiteral("System shutdown signal received.")))
            << FSetup.BootLogLines().join('\n').toStdString();
    }

    // The run against the server of the case (over IIOP with ACorba) ends as the case says and
    // leaves the program folder as it was.
    void ExpectTheUpdateEndsAndTheFolderStays(bool ACorba);
};

} // namespace

TEST_P(HostileServerRunTest, TheUpdateEndsAndTheFolderStaysAsItWas)
{
    ExpectTheUpdateEndsAndTheFolderStays(false);
}

void HostileServerRunTest::ExpectTheUpdateEndsAndTheFolderStays(bool ACorba)
{
    const THostileCase& test = GetParam();
    const QByteArray config =
        "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n" + test.Config;
    if (ACorba)
        StartCorbaServerAndLayOut(ServerUpdateKind, E2e::ResourcesWithPlugins, config);
    else
        StartServerAndLayOut(ServerUpdateKind, E2e::ResourcesWithPlugins, config);
    if (HasFatalFailure())
        return;
    WriteNewShareFile();
    if (HasFatalFailure())
        return;
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(2, QString());
    if (test.EndedBySignal) {
        EndTheHeldUpdaterBySignal();
        if (HasFatalFailure())
            return;
    } else {
        const QString box = WaitForNewAppWindow();
        ASSERT_FALSE(box.isEmpty()) << "no error box; boot log:\n"
                                    << FSetup.BootLogLines().join('\n').toStdString();
        const QStringList log = FSetup.BootLogLines();
        EXPECT_TRUE(log.join(u'\n').contains(test.LogPart)) << log.join('\n').toStdString();
        AnswerBox(box);
        const QJsonObject restarted = WaitForRestartedClient();
        WaitForUpdaterEnd();
        EXPECT_EQ(restarted.value("version").toString(), "5.1.0.0");
    }
    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(HostileServer, HostileServerRunTest, ::testing::ValuesIn(HostileCases),
                         [](const ::testing::TestParamInfo<THostileCase>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

// The same holds over IIOP: an updater held in a call of the server-interface library ends on
// SIGTERM within seconds, the ORB's threads notwithstanding, with the folder as it was.
class HostileCorbaServerRunTest : public HostileServerRunTest
{};

TEST_P(HostileCorbaServerRunTest, SessionEndEndsAHeldUpdate)
{
    const THostileCase& test = GetParam();
    StartCorbaServerAndLayOut(ServerUpdateKind, E2e::ResourcesWithPlugins,
                              "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n" +
                                  test.Config);
    WriteNewShareFile();
    if (HasFatalFailure())
        return;
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(2, QString());
    EndTheHeldUpdaterBySignal();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(ServerLog().contains(u" via=corba ")) << ServerLog().toStdString();
    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(HostileServer, HostileCorbaServerRunTest,
                         ::testing::Values(HostileCases[2], HostileCases[3]),
                         [](const ::testing::TestParamInfo<THostileCase>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

// An answer past the bound is refused over IIOP as over HTTP, with the same message.
class HostileCorbaAnswerRunTest : public HostileServerRunTest
{};

TEST_P(HostileCorbaAnswerRunTest, TheUpdateEndsAndTheFolderStaysAsItWas)
{
    ExpectTheUpdateEndsAndTheFolderStays(true);
    EXPECT_TRUE(ServerLog().contains(u" via=corba ")) << ServerLog().toStdString();
}

INSTANTIATE_TEST_SUITE_P(HostileServer, HostileCorbaAnswerRunTest,
                         ::testing::Values(HostileCases[1]),
                         [](const ::testing::TestParamInfo<THostileCase>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });
