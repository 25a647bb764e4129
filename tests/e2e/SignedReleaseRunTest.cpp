// Signed releases through the built "updater.exe" without a display, from a share and from the
// reference server. The release manager's tools are the real ones: the manifest is what
// sha256sum prints, the signature what minisign makes. With a trust file nothing is installed
// that a trusted key did not sign: each attack on the release is refused before the commit, the
// program folder stays byte for byte as it was, the client comes back, the exit code is 2 and
// the reason is in the last-run record. Without one, updates run unsigned as they always did.

#include "HeadlessRunFixture.h"
#include "Polling.h"
#include "ReleaseSigning.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using E2e::BoxNotShown;
using E2e::TRun;
using E2e::UpdateErrorText;

using E2e::TSigningKey;

const QString& ManifestName = E2e::ReleaseManifestFile;
const QString& SignatureName = E2e::ReleaseSignatureFile;

class SignedReleaseTest : public HeadlessRunFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(SigningFolder()));
        // Hermetic: the machine's own trust file never counts here.
        FExtraEnvironment.insert(QStringLiteral("CLIENTUPDATER_TRUST_FILE"), TrustFile());
    }

    QString SigningFolder() const
    {
        return QDir::cleanPath(FSetup.ServerFolder() + QStringLiteral("/../signing"));
    }
    QString TrustFile() const { return SigningFolder() + QStringLiteral("/trusted-keys"); }

    TSigningKey MakeKey(const QString& AName) const
    {
        return E2e::MakeSigningKey(SigningFolder(), AName);
    }

    // The trust file: the keys' ".pub" files one after the other, and the channel when given.
    void TrustKeys(const QList<TSigningKey>& AKeys, const QString& AChannel = QString()) const
    {
        E2e::WriteTrustFile(TrustFile(), AKeys, AChannel);
    }

    // The release of the share as a release manager makes it.
    void SignShare(const TSigningKey& AKey, quint64 ASequence,
                   const QString& AChannel = QStringLiteral("stable"),
                   int AExpiresInDays = 30) const
    {
        E2e::SignFolder(FSetup.ShareFolder(), AKey, ASequence, AChannel, AExpiresInDays);
    }

    void ChangeShareFile(const QString& AName, const QByteArray& AContent) const
    {
        QFile file(FSetup.ShareFile(AName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(AContent);
    }

    // The server hands out update kind AKind with the share as its distribution.
    void StartWorld(const QString& AKind, const QByteArray& AExtra = {}, bool ACorba = false)
    {
        StartServerAndLayOut(
            AKind, "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n" + AExtra,
            ACorba);
    }

    TRun RunUpdate() const { return RunUpdater({QStringLiteral("/UPDATEMODE")}); }

    // A run that installed the share's release.
    void ExpectInstalled(const TRun& ARun, quint64 ASequence) const
    {
        ASSERT_TRUE(ARun.Finished) << "the run hung";
        EXPECT_EQ(ARun.ExitCode, 0) << ARun.Err.toStdString() << LogText().toStdString();
        const QJsonObject record = LastRunRecord();
        EXPECT_EQ(record.value("signed").toBool(false), true);
        EXPECT_EQ(record.value("release").toObject().value("sequence").toInteger(-1),
                  qint64(ASequence));
        const TFolderSnapshot program = TakeFolderSnapshot(FSetup.ProgramFolder());
        const TFolderSnapshot share = TakeFolderSnapshot(FSetup.ShareFolder());
        for (const QString& name : {QStringLiteral("MainController.exe"),
                                    QStringLiteral("DemoReports.dll"), ManifestName, SignatureName})
            EXPECT_EQ(program.value(name).Content, share.value(name).Content) << name.toStdString();
    }

    // A refused run: nothing changed, the client back (AClientStarts in all so far), the reason
    // in the record.
    void ExpectRefused(const TRun& ARun, const TFolderSnapshot& ABefore, const QString& AMessage,
                       const QString& AReason, int AClientStarts = 1) const
    {
        ASSERT_TRUE(ARun.Finished) << "the run hung";
        EXPECT_EQ(ARun.ExitCode, 2) << ARun.Err.toStdString();
        if (!AMessage.isEmpty()) {
            EXPECT_TRUE(ARun.Err.contains(BoxNotShown + UpdateErrorText + AMessage))
                << ARun.Err.toStdString();
        }
        const QStringList differences =
            SnapshotDifferences(ABefore, TakeFolderSnapshot(FSetup.ProgramFolder()));
        EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
        ExpectRecord(QStringLiteral("update-failed"), 2, 0, 0);
        const QString error = LastRunRecord().value("error").toString();
        EXPECT_TRUE(error.startsWith(AMessage) && error.contains(AReason)) << error.toStdString();
        EXPECT_EQ(LastRunRecord().value("signed").toBool(false), true);
        EXPECT_TRUE(E2e::WaitUntil(
            [&] {
                return FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).size() >= AClientStarts;
            },
            20s))
            << "the client was not started again";
    }
};

enum class TAttack {
    NoManifest,
    NoSignature,
    UntrustedKey,
    OtherChannel,
    Expired,
    Rollback,
    SameSequenceOtherContent,
    TamperedFile,
    ResizedFile,
    UnlistedServerFile,
    MixAndMatch,
    ServerDeletesListedFile
};

struct TAttackCase
{
    const char* Name;
    const char* Kind; // "1": the share; "2": the server
    TAttack Attack;
    // The error's text and a part of its reason; an empty text: any error of the update.
    const char* Message;
    const char* Reason;
};

class SignedReleaseAttackTest : public SignedReleaseTest,
                                public ::testing::WithParamInterface<TAttackCase>
{};

TEST_P(SignedReleaseAttackTest, IsRefusedBeforeTheCommit)
{
    const TAttackCase& row = GetParam();
    const QString kind = QString::fromLatin1(row.Kind);
    QByteArray extra;
    if (row.Attack == TAttack::UnlistedServerFile)
        extra = "inject=copy:\\extra.dll\n";
    if (row.Attack == TAttack::ServerDeletesListedFile)
        extra = "inject=delete:\\DemoReports.dll\n";
    StartWorld(kind, extra);
    const TSigningKey trusted = MakeKey(QStringLiteral("trusted"));
    TrustKeys({trusted},
              row.Attack == TAttack::OtherChannel ? QStringLiteral("stable") : QString());
    QString reason = QString::fromUtf8(row.Reason);
    int clientStarts = 1;

    switch (row.Attack) {
    case TAttack::NoManifest:
    case TAttack::NoSignature:
        SignShare(trusted, 10);
        ASSERT_TRUE(QFile::remove(
            FSetup.ShareFile(row.Attack == TAttack::NoManifest ? ManifestName : SignatureName)));
        break;
    case TAttack::UntrustedKey: {
        const TSigningKey other = MakeKey(QStringLiteral("other"));
        SignShare(other, 10);
        reason = other.Id;
        break;
    }
    case TAttack::OtherChannel:
        SignShare(trusted, 10, QStringLiteral("beta"));
        break;
    case TAttack::Expired:
        SignShare(trusted, 10, QStringLiteral("stable"), -1);
        break;
    case TAttack::Rollback:
    case TAttack::SameSequenceOtherContent:
        SignShare(trusted, 10);
        ExpectInstalled(RunUpdate(), 10);
        ChangeShareFile(QStringLiteral("DemoReports.dll"), "reports of client 5.3\n");
        SignShare(trusted, row.Attack == TAttack::Rollback ? 9 : 10);
        clientStarts = 2;
        break;
    case TAttack::TamperedFile:
        SignShare(trusted, 10);
        ChangeShareFile(QStringLiteral("DemoReports.dll"), "reports of client 6.6\n");
        break;
    case TAttack::ResizedFile:
        SignShare(trusted, 10);
        ChangeShareFile(QStringLiteral("DemoReports.dll"), "reports of client 5.2, and more\n");
        break;
    case TAttack::MixAndMatch:
        // The manifest of the new release over the old release's client.
        SignShare(trusted, 10);
        ASSERT_TRUE(QFile::remove(FSetup.ShareFile(QStringLiteral("MainController.exe"))));
        ASSERT_TRUE(QFile::copy(QStringLiteral(DEMOCLIENT_OLD_EXE),
                                FSetup.ShareFile(QStringLiteral("MainController.exe"))));
        break;
    case TAttack::UnlistedServerFile:
    case TAttack::ServerDeletesListedFile:
        SignShare(trusted, 10);
        break;
    }
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());
    const TRun run = RunUpdate();
    ExpectRefused(run, before, QString::fromUtf8(row.Message), reason, clientStarts);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SignedReleaseAttackTest,
    ::testing::Values(
        TAttackCase{"ShareNoManifest", "1", TAttack::NoManifest,
                    "Обновление отменено: выпуск в источнике", "ClientRelease.sha256"},
        TAttackCase{"ServerNoManifest", "2", TAttack::NoManifest,
                    "Обновление отменено: выпуск в источнике", "ClientRelease.sha256"},
        TAttackCase{"ShareNoSignature", "1", TAttack::NoSignature,
                    "Обновление отменено: выпуск в источнике", "ClientRelease.sha256.minisig"},
        TAttackCase{"ServerNoSignature", "2", TAttack::NoSignature,
                    "Обновление отменено: выпуск в источнике", "ClientRelease.sha256.minisig"},
        TAttackCase{"ShareUntrustedKey", "1", TAttack::UntrustedKey,
                    "Обновление отменено: подпись выпуска не принята", ""},
        TAttackCase{"ServerUntrustedKey", "2", TAttack::UntrustedKey,
                    "Обновление отменено: подпись выпуска не принята", ""},
        TAttackCase{"ShareOtherChannel", "1", TAttack::OtherChannel,
                    "Обновление отменено: выпуск другого канала", "beta"},
        TAttackCase{"ServerOtherChannel", "2", TAttack::OtherChannel,
                    "Обновление отменено: выпуск другого канала", "beta"},
        TAttackCase{"ShareExpired", "1", TAttack::Expired,
                    "Обновление отменено: срок действия выпуска истёк", "expired"},
        TAttackCase{"ServerExpired", "2", TAttack::Expired,
                    "Обновление отменено: срок действия выпуска истёк", "expired"},
        TAttackCase{"ShareRollback", "1", TAttack::Rollback,
                    "Обновление отменено: выпуск старее установленного", "lower"},
        TAttackCase{"ServerRollback", "2", TAttack::Rollback,
                    "Обновление отменено: выпуск старее установленного", "lower"},
        TAttackCase{"ShareSameSequenceOtherContent", "1", TAttack::SameSequenceOtherContent,
                    "Обновление отменено: выпуск старее установленного", "other content"},
        TAttackCase{"ServerSameSequenceOtherContent", "2", TAttack::SameSequenceOtherContent,
                    "Обновление отменено: выпуск старее установленного", "other content"},
        TAttackCase{"ShareTamperedFile", "1", TAttack::TamperedFile,
                    "Не удалось обновить файл: DemoReports.dll", "SHA-256"},
        TAttackCase{"ServerTamperedFile", "2", TAttack::TamperedFile,
                    "Обновление отменено: файл \\DemoReports.dll не совпадает с подписанным "
                    "выпуском",
                    "SHA-256"},
        TAttackCase{"ShareResizedFile", "1", TAttack::ResizedFile,
                    "Обновление отменено: файл DemoReports.dll не совпадает с подписанным выпуском",
                    "bytes"},
        TAttackCase{"ServerResizedFile", "2", TAttack::ResizedFile, "", ""},
        TAttackCase{"ServerUnlistedFile", "2", TAttack::UnlistedServerFile,
                    "Обновление отменено: файл \\extra.dll не совпадает с подписанным выпуском",
                    "does not list"},
        TAttackCase{"ShareMixAndMatch", "1", TAttack::MixAndMatch, "", ""},
        TAttackCase{"ServerMixAndMatch", "2", TAttack::MixAndMatch, "", ""},
        TAttackCase{"ServerDeletesListedFile", "2", TAttack::ServerDeletesListedFile,
                    "Обновление отменено: файл \\DemoReports.dll не совпадает с подписанным "
                    "выпуском",
                    "delete"}),
    [](const ::testing::TestParamInfo<TAttackCase>& AInfo) { return AInfo.param.Name; });

// Something other than a small regular file at a release file's name: a link to a valid release
// elsewhere (not followed), a pipe nobody writes (not waited on), a file past the bound. Each is
// refused with its reason before anything is read from it, the folder left as it was.
enum class TPlanted { Link, Pipe, Oversized };

struct TPlantedCase
{
    const char* Name;
    const char* Kind; // "1": the share; "2": the server
    bool Signature;   // the signature's name, else the manifest's
    TPlanted Planted;
    const char* Reason;
};

class SignedReleasePlantedFileTest : public SignedReleaseTest,
                                     public ::testing::WithParamInterface<TPlantedCase>
{};

TEST_P(SignedReleasePlantedFileTest, IsRefusedWithoutFollowingOrWaiting)
{
    const TPlantedCase& row = GetParam();
    StartWorld(QString::fromLatin1(row.Kind));
    const TSigningKey key = MakeKey(QStringLiteral("release"));
    TrustKeys({key});
    SignShare(key, 4);
    const QString name = row.Signature ? SignatureName : ManifestName;
    const QString planted = FSetup.ShareFile(name);
    switch (row.Planted) {
    case TPlanted::Link: {
        // The valid release file, moved out of the share: followed, the update would pass.
        const QString moved = SigningFolder() + QLatin1Char('/') + name;
        ASSERT_TRUE(QFile::rename(planted, moved));
        ASSERT_TRUE(QFile::link(moved, planted));
        break;
    }
    case TPlanted::Pipe:
        ASSERT_TRUE(QFile::remove(planted));
        ASSERT_EQ(mkfifo(QFile::encodeName(planted).constData(), 0644), 0);
        break;
    case TPlanted::Oversized: {
        // Past the bound by a byte, as a sparse file: 64 MiB for the manifest, 64 KiB for the
        // signature.
        QFile file(planted);
        const qint64 bound = row.Signature ? qint64(64) * 1024 : qint64(64) * 1024 * 1024;
        ASSERT_TRUE(file.resize(bound + 1));
        break;
    }
    }
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());
    ExpectRefused(RunUpdate(), before, QStringLiteral("Обновление отменено: выпуск в источнике"),
                  name + QStringLiteral(": ") + QString::fromUtf8(row.Reason));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SignedReleasePlantedFileTest,
    ::testing::Values(
        TPlantedCase{"ShareManifestLink", "1", false, TPlanted::Link, "a symbolic link"},
        TPlantedCase{"ShareSignatureLink", "1", true, TPlanted::Link, "a symbolic link"},
        TPlantedCase{"ShareManifestPipe", "1", false, TPlanted::Pipe, "not a regular file"},
        TPlantedCase{"ShareSignaturePipe", "1", true, TPlanted::Pipe, "not a regular file"},
        TPlantedCase{"ShareManifestOversized", "1", false, TPlanted::Oversized, "larger than"},
        TPlantedCase{"ShareSignatureOversized", "1", true, TPlanted::Oversized, "larger than"},
        TPlantedCase{"ServerManifestOversized", "2", false, TPlanted::Oversized,
                     "The file's size"}),
    [](const ::testing::TestParamInfo<TPlantedCase>& AInfo) { return AInfo.param.Name; });

// The release reaches the desktop by every way there is: the share, the server over both HTTP
// back-ends and over CORBA. A second run finds the desktop up to date.
struct TSourceCase
{
    const char* Name;
    const char* Kind;
    const char* HttpLib; // empty: the default back-end
    bool Corba;
};

class SignedReleaseSourceTest : public SignedReleaseTest,
                                public ::testing::WithParamInterface<TSourceCase>
{};

TEST_P(SignedReleaseSourceTest, InstallsTheReleaseAndRecordsIt)
{
    const TSourceCase& row = GetParam();
    StartWorld(QString::fromLatin1(row.Kind), {}, row.Corba);
    if (*row.HttpLib) {
        const QByteArray settings =
            TDemoSetup::SettingsFor(FServer.Port()) + "HttpLib=" + QByteArray(row.HttpLib) + "\n";
        LayOut(settings);
    }
    const TSigningKey key = MakeKey(QStringLiteral("release"));
    TrustKeys({key});
    SignShare(key, 7);

    ExpectInstalled(RunUpdate(), 7);
    const QJsonObject release = LastRunRecord().value("release").toObject();
    EXPECT_EQ(release.value("channel").toString(), QStringLiteral("stable"));
    EXPECT_EQ(release.value("key").toString(), key.Id);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Release check: signed release 7 of channel "
                                                  "stable, key ") +
                                   key.Id))
        << LogText().toStdString();

    // Over CORBA the new server-interface library waits beside the running one for the client
    // to install it, so the server hands it out again: no second run is up to date there.
    if (row.Corba)
        return;
    const TRun again = RunUpdate();
    EXPECT_EQ(again.ExitCode, 0) << again.Err.toStdString();
    ExpectRecord(QStringLiteral("up-to-date"), 0, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, SignedReleaseSourceTest,
                         ::testing::Values(TSourceCase{"Share", "1", "", false},
                                           TSourceCase{"ServerCurl", "2", "", false},
                                           TSourceCase{"ServerQt", "2", "WINHTTP", false},
                                           TSourceCase{"ServerCorba", "2", "", true}),
                         [](const ::testing::TestParamInfo<TSourceCase>& AInfo) {
                             return AInfo.param.Name;
                         });

TEST_F(SignedReleaseTest, WithoutATrustFileUpdatesRunUnsignedAsToday)
{
    StartWorld(QStringLiteral("1"));
    const TRun run = RunUpdate();
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    ExpectRecord(QStringLiteral("updated"), 0, 2, 1);
    EXPECT_EQ(LastRunRecord().value("signed"), QJsonValue(false));
    EXPECT_TRUE(LastRunRecord().value("release").isNull());
    EXPECT_TRUE(
        LogText().contains(QStringLiteral("Release check: unsigned, no trust file ") + TrustFile()))
        << LogText().toStdString();
}

// An up-to-date desktop reads the share's manifest and signature and nothing else: with every
// other file gone from the share, the run still finds nothing to do.
TEST_F(SignedReleaseTest, AnUpToDateDesktopReadsNothingOfTheShareButTheRelease)
{
    StartWorld(QStringLiteral("1"));
    const TSigningKey key = MakeKey(QStringLiteral("release"));
    TrustKeys({key});
    SignShare(key, 3);
    ExpectInstalled(RunUpdate(), 3);

    QDirIterator it(FSetup.ShareFolder(), QDir::Files);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!file.endsWith(ManifestName) && !file.endsWith(SignatureName)) {
            ASSERT_TRUE(QFile::remove(file));
        }
    }
    const TRun run = RunUpdate();
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString() << LogText().toStdString();
    ExpectRecord(QStringLiteral("up-to-date"), 0, 0, 0);
}

// The dry run tells whether the pending update is signed and would pass; a release that would be
// refused ends it with the refusal, the folder untouched either way.
TEST_F(SignedReleaseTest, TheDryRunTellsWhetherTheReleaseWouldPass)
{
    StartWorld(QStringLiteral("1"));
    const TSigningKey key = MakeKey(QStringLiteral("release"));
    TrustKeys({key});
    SignShare(key, 5);
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());
    QProcess passing;
    StartUpdater(passing, {QStringLiteral("--dry-run")});
    const TRun run = Finish(passing);
    const QString out = QString::fromUtf8(passing.readAllStandardOutput());
    EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Release: signed release 5 of channel stable, key ") +
                             key.Id + QStringLiteral(", accepted")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("add")) && out.contains(ManifestName))
        << out.toStdString();

    SignShare(key, 5, QStringLiteral("stable"), -1);
    const TRun refused = RunUpdater({QStringLiteral("--dry-run")});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_TRUE(refused.Err.contains(QStringLiteral("срок действия выпуска истёк")))
        << refused.Err.toStdString();
    EXPECT_TRUE(SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder())).isEmpty());
}

// A share file the release does not list is never installed.
TEST_F(SignedReleaseTest, AShareFileTheReleaseDoesNotListIsNotInstalled)
{
    StartWorld(QStringLiteral("1"));
    const TSigningKey key = MakeKey(QStringLiteral("release"));
    TrustKeys({key});
    SignShare(key, 3);
    ChangeShareFile(QStringLiteral("Unsigned.dll"), "not in the release\n");
    ExpectInstalled(RunUpdate(), 3);
    EXPECT_FALSE(QFile::exists(FSetup.ProgramFile(QStringLiteral("Unsigned.dll"))));
}

// Two keys in the trust file: a release signed by either passes. Once the old key is taken out,
// its signatures are refused.
TEST_F(SignedReleaseTest, KeyRolloverTakesEitherKeyUntilOneIsRemoved)
{
    StartWorld(QStringLiteral("1"));
    const TSigningKey oldKey = MakeKey(QStringLiteral("old"));
    const TSigningKey newKey = MakeKey(QStringLiteral("new"));
    TrustKeys({oldKey, newKey});
    SignShare(oldKey, 1);
    ExpectInstalled(RunUpdate(), 1);
    ChangeShareFile(QStringLiteral("DemoReports.dll"), "reports of client 5.3\n");
    SignShare(newKey, 2);
    ExpectInstalled(RunUpdate(), 2);

    TrustKeys({newKey});
    ChangeShareFile(QStringLiteral("DemoReports.dll"), "reports of client 5.4\n");
    SignShare(oldKey, 3);
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());
    ExpectRefused(RunUpdate(), before,
                  QStringLiteral("Обновление отменено: подпись выпуска не принята"), oldKey.Id, 3);
}

} // namespace
