// The pieces of a signed update below the engines: the trust file, the acceptance of a release
// against the installed one, the record of what was installed, and the masks a release's files
// are matched with. Keys and signatures are made by the real minisign.

#include "update/SignedRelease.h"
#include "common/NError.h"
#include "update/FileInventory.h"
#include "update/InstalledState.h"
#include "update/TrustFile.h"

#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the minisign command-line tool with the given arguments and returns what it printed on
// standard output. A run that fails, times out or never starts is recorded as a test failure, with
// minisign's error text attached. The function still returns in that case, so the caller goes on
// with whatever output there was.
QByteArray RunMinisign(const QStringList& AArguments)
{
    QProcess process;
    process.start(QStringLiteral("minisign"), AArguments);
    // waitForFinished is false both on the 30-second timeout and when the program could not be
    // started, so a missing minisign and a hanging one end up in the same check as a nonzero exit
    // code.
    const bool done = process.waitForFinished(30000);
    EXPECT_TRUE(done && process.exitCode() == 0)
        << "minisign " << AArguments.join(' ').toStdString() << ": "
        << process.readAllStandardError().toStdString() << " (install the minisign package)";
    return process.readAllStandardOutput();
}

class SignedReleaseTest : public ::testing::Test
{
protected:
    // Points the trust-file lookup at a path in the work folder but writes no file there, so a
    // test that never calls WriteTrust sees no trust file. XDG_STATE_HOME is also pointed into the
    // work folder, so any state looked up through it stays inside the test's folders.
    void SetUp() override
    {
        FEnvironment.Set("CLIENTUPDATER_TRUST_FILE", FTrustPath);
        FEnvironment.Set("XDG_STATE_HOME", Work.PathOf(QStringLiteral("state")));
    }

    // A key pair "<AName>.pub" / "<AName>.key" in the work folder.
    QString MakeKey(const QString& AName) const
    {
        // minisign flags: -G makes a key pair, -W leaves the secret key without a password so
        // signing never prompts, -p names the public key file and -s the secret key file.
        const QString pub = Work.PathOf(AName + QStringLiteral(".pub"));
        RunMinisign({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
                     QStringLiteral("-s"), Work.PathOf(AName + QStringLiteral(".key"))});
        return pub;
    }

    // The signature of AManifest by the key AName with the release's trusted comment.
    QByteArray Sign(const QByteArray& AManifest, const QString& AName, quint64 ASequence,
                    const QString& AChannel = QStringLiteral("stable"),
                    qint64 AExpiresInSeconds = 3600) const
    {
        // The manifest is always written under the same name, and the old signature is removed
        // first. Otherwise a signing run that failed would leave the previous call's signature to
        // be read back as this one's.
        const QString manifest = Work.WriteFile(QStringLiteral("m.sha256"), AManifest);
        QFile::remove(manifest + QStringLiteral(".minisig"));
        TReleaseInfo info;
        info.Sequence = ASequence;
        info.Channel = AChannel;
        // The expiry is relative to now, so a negative AExpiresInSeconds gives a release that has
        // already expired: -60 means it ran out a minute ago.
        info.Expires = QDateTime::currentDateTimeUtc().addSecs(AExpiresInSeconds);
        // The formatted release info goes into minisign's trusted comment (-t), which the global
        // signature covers. Sequence, channel and expiry therefore cannot be altered without the
        // signature failing.
        RunMinisign({QStringLiteral("-S"), QStringLiteral("-s"),
                     Work.PathOf(AName + QStringLiteral(".key")), QStringLiteral("-m"), manifest,
                     QStringLiteral("-t"), FormatReleaseInfo(info)});
        return Work.ReadFile(QStringLiteral("m.sha256.minisig"));
    }

    // The trust file with AText, root's (or this user's) and not writable by others.
    void WriteTrust(const QByteArray& AText, mode_t AMode = 0644) const
    {
        // Truncate makes sure a shorter text leaves none of an earlier, longer file behind.
        QFile file(FTrustPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(AText);
        file.close();
        // chmod runs after the write, so the file gets exactly AMode regardless of the umask. The
        // default 0644 is writable by nobody but the owner; tests pass 0666 or 0664 to make the
        // file refusable.
        ASSERT_EQ(chmod(QFile::encodeName(FTrustPath).constData(), AMode), 0);
    }

    // Loads the trust file for the program folder and expects one to be found. value_or turns a
    // miss into an empty TTrustFile, so the test goes on with the failure recorded instead of
    // throwing from value().
    TTrustFile LoadTrust() const
    {
        const std::optional<TTrustFile> trust = LoadTrustFile(Program.Path());
        EXPECT_TRUE(trust.has_value());
        return trust.value_or(TTrustFile());
    }

    // Work holds the keys, the signatures and the trust file; Program stands for the installed
    // program folder whose path is handed to the loaders.
    TempFolder Work;
    TempFolder Program;
    // Built from Work, which works only because FTrustPath is declared after Work: members are
    // initialised in declaration order.
    const QString FTrustPath = Work.PathOf(QStringLiteral("trusted-keys"));
    EnvironmentGuard FEnvironment;
};

// One line in sha256sum form: 64 hex digits, two spaces, a file name. OtherManifest differs from
// it only in the digest, so either can be signed as a distinct release of the same file.
const QByteArray Manifest = "0000000000000000000000000000000000000000000000000000000000000000  "
                            "a.dll\n";
const QByteArray OtherManifest =
    "1111111111111111111111111111111111111111111111111111111111111111  a.dll\n";

} // namespace

TEST_F(SignedReleaseTest, WithoutATrustFileUpdatesAreUnsigned)
{
    // With the path set but no file there, the loader yields an empty optional rather than an
    // error.
    EXPECT_FALSE(LoadTrustFile(Program.Path()).has_value());
}

TEST_F(SignedReleaseTest, TheTrustFileHoldsKeysAndAChannel)
{
    const QString first = MakeKey(QStringLiteral("first"));
    const QString second = MakeKey(QStringLiteral("second"));
    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // A comment line, two minisign public key files (each an untrusted comment line followed by
    // the key) and a channel line. The loader has to skip the comment lines, count two keys and
    // pick up the channel.
    WriteTrust("# the release keys\n" + a.readAll() + "\n" + b.readAll() + "channel=pilot\n");
    const TTrustFile trust = LoadTrust();
    EXPECT_EQ(trust.Keys.size(), 2);
    EXPECT_EQ(trust.Channel, QStringLiteral("pilot"));
    // When the tests run as an ordinary user, the file belongs to that user rather than to root,
    // which the loader reports through UserOwned.
    EXPECT_EQ(trust.UserOwned, geteuid() != 0);
}

// A machine that asked for signed updates never falls back to unsigned ones: a trust file it
// cannot take refuses the update.
TEST_F(SignedReleaseTest, ATrustFileThatCannotBeTakenRefusesTheUpdate)
{
    const QString pub = MakeKey(QStringLiteral("key"));
    QFile file(pub);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray key = file.readAll();
    struct TCase
    {
        const char* Name;
        std::function<void()> Make;
        const char* Reason;
    };
    const TCase cases[] = {
        {"writable by others", [&] { WriteTrust(key, 0666); }, "other users"},
        {"writable by the group", [&] { WriteTrust(key, 0664); }, "other users"},
        {"no key", [&] { WriteTrust("# nothing yet\n"); }, "no public key"},
        {"a line that is no key", [&] { WriteTrust(key + "ssh-ed25519 AAAA\n"); }, "Line 3"},
        {"two channels", [&] { WriteTrust(key + "channel=a\nchannel=b\n"); }, "channel"},
        {"a bad channel", [&] { WriteTrust(key + "channel=a b\n"); }, "channel"},
        {"a link",
         [&] {
             QFile::remove(FTrustPath);
             ASSERT_TRUE(QFile::link(pub, FTrustPath));
         },
         ""},
        {"a folder",
         [&] {
             QFile::remove(FTrustPath);
             ASSERT_TRUE(QDir().mkdir(FTrustPath));
         },
         "regular file"},
    };
    for (const TCase& row : cases) {
        // An ASSERT inside a Make lambda returns only from the lambda, so a failed setup step is
        // reported and the loop still tries the load.
        row.Make();
        try {
            LoadTrustFile(Program.Path());
            ADD_FAILURE() << row.Name << ": accepted";
        } catch (const ENError& e) {
            // Every kind of refusal shares one message prefix; what distinguishes them is carried
            // in Info.
            EXPECT_TRUE(
                e.Msg().startsWith(QStringLiteral("Обновление отменено: файл доверенных ключей")))
                << row.Name;
            EXPECT_TRUE(e.Info().contains(QString::fromUtf8(row.Reason)))
                << row.Name << ": " << e.Info().toStdString();
        }
        // Removes whatever the row left, whether a folder, a link or a file, so the next row's
        // WriteTrust creates a fresh regular file instead of writing through an old link.
        QDir(FTrustPath).removeRecursively();
        QFile::remove(FTrustPath);
    }
}

TEST_F(SignedReleaseTest, ATrustFileInTheProgramFolderIsRefused)
{
    const QString pub = MakeKey(QStringLiteral("key"));
    // The content is a valid key, so the only thing wrong is that the trust file lies inside the
    // folder passed to LoadTrustFile as the program folder.
    FEnvironment.Set("CLIENTUPDATER_TRUST_FILE", Program.PathOf(QStringLiteral("trusted-keys")));
    ASSERT_TRUE(QFile::copy(pub, Program.PathOf(QStringLiteral("trusted-keys"))));
    try {
        LoadTrustFile(Program.Path());
        ADD_FAILURE() << "accepted";
    } catch (const ENError& e) {
        EXPECT_TRUE(e.Info().contains(QStringLiteral("program folder"))) << e.Info().toStdString();
    }
}

// The checks of a release against the installed one, in their order: a refusal names the first
// that fails.
TEST_F(SignedReleaseTest, AReleaseIsJudgedAgainstTheTrustAndTheInstalledRelease)
{
    const QString pub = MakeKey(QStringLiteral("release"));
    // The stranger's key is made but never put into the trust file, so its signatures must not be
    // accepted.
    MakeKey(QStringLiteral("stranger"));
    QFile key(pub);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    WriteTrust(key.readAll());
    const TTrustFile trust = LoadTrust();
    const QByteArray installedSignature = Sign(Manifest, QStringLiteral("release"), 10);
    // Accepted with no installed release to compare against; sequence 10 then becomes the
    // installed baseline for every row below.
    const TSignedRelease installed =
        AcceptRelease(Manifest, installedSignature, trust, std::nullopt);
    ASSERT_EQ(installed.Info.Sequence, 10u);

    struct TCase
    {
        const char* Name;
        QByteArray Manifest;
        QByteArray Signature;
        QString TrustChannel;
        const char* Message; // empty: accepted
    };
    // A copy of OtherManifest paired with a signature made over Manifest: the signature is valid,
    // but for other content.
    const QByteArray tampered = QByteArray(OtherManifest);
    // Each Sign call overwrites m.sha256, which is harmless because Sign reads its signature back
    // before returning. Apart from its one defect, each refused row is signed by the trusted key
    // with sequence 11 on the stable channel. The installed release itself passes again, but
    // sequence 10 with other content is refused as older, so a new release must raise the
    // sequence.
    const TCase cases[] = {
        {"a newer release",
         OtherManifest,
         Sign(OtherManifest, QStringLiteral("release"), 11),
         {},
         ""},
        {"the installed release again", Manifest, installedSignature, {}, ""},
        {"a stranger's key",
         OtherManifest,
         Sign(OtherManifest, QStringLiteral("stranger"), 11),
         {},
         "подпись выпуска не принята"},
        {"a manifest changed after signing",
         tampered,
         Sign(Manifest, QStringLiteral("release"), 11),
         {},
         "подпись выпуска не принята"},
        {"expired",
         OtherManifest,
         Sign(OtherManifest, QStringLiteral("release"), 11, QStringLiteral("stable"), -60),
         {},
         "срок действия выпуска истёк"},
        {"an older release",
         OtherManifest,
         Sign(OtherManifest, QStringLiteral("release"), 9),
         {},
         "выпуск старее установленного"},
        {"the same sequence with other content",
         OtherManifest,
         Sign(OtherManifest, QStringLiteral("release"), 10),
         {},
         "выпуск старее установленного"},
        {"another channel",
         OtherManifest,
         Sign(OtherManifest, QStringLiteral("release"), 11, QStringLiteral("pilot")),
         {},
         "выпуск другого канала"},
        // The trust file moves the desktop to another channel, whose sequences are its own.
        {"the trust file's channel", OtherManifest,
         Sign(OtherManifest, QStringLiteral("release"), 2, QStringLiteral("pilot")),
         QStringLiteral("pilot"), ""},
        {"not the trust file's channel", OtherManifest,
         Sign(OtherManifest, QStringLiteral("release"), 11), QStringLiteral("pilot"),
         "выпуск другого канала"},
        {"not a manifest",
         "not a manifest\n",
         Sign("not a manifest\n", QStringLiteral("release"), 11),
         {},
         "подписанный выпуск не прочитан"},
    };
    for (const TCase& row : cases) {
        // Every row starts from the loaded trust and sets its own channel; {} means the trust file
        // names no channel, which is why a release on "pilot" is refused there.
        TTrustFile rowTrust = trust;
        rowTrust.Channel = row.TrustChannel;
        const QString expected = QString::fromUtf8(row.Message);
        try {
            AcceptRelease(row.Manifest, row.Signature, rowTrust, installed);
            EXPECT_TRUE(expected.isEmpty()) << row.Name << ": accepted";
        } catch (const ENError& e) {
            // The message is the shared prefix plus the row's text. A row meant to be accepted
            // that throws anyway fails here too, because its expected text is empty and the
            // message will not equal the bare prefix.
            EXPECT_EQ(e.Msg(), QStringLiteral("Обновление отменено: ") + expected) << row.Name;
            EXPECT_FALSE(e.Info().isEmpty()) << row.Name;
        }
    }
}

// The installed release counts only while a trusted key vouches for it.
TEST_F(SignedReleaseTest, TheInstalledReleaseIsReadFromTheProgramFolder)
{
    const QString pub = MakeKey(QStringLiteral("release"));
    MakeKey(QStringLiteral("stranger"));
    QFile key(pub);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    WriteTrust(key.readAll());
    const TTrustFile trust = LoadTrust();
    // An empty Program folder has no manifest or signature, so there is no installed release.
    EXPECT_FALSE(LoadInstalledRelease(Program.Path(), trust).has_value());

    Program.WriteFile(ReleaseManifestName, Manifest);
    Program.WriteFile(ReleaseSignatureName, Sign(Manifest, QStringLiteral("release"), 4));
    const std::optional<TSignedRelease> installed = LoadInstalledRelease(Program.Path(), trust);
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->Info.Sequence, 4u);

    // Once the signature comes from a key the trust file does not hold, the installed release is
    // treated as absent rather than raising as AcceptRelease does.
    Program.WriteFile(ReleaseSignatureName, Sign(Manifest, QStringLiteral("stranger"), 4));
    EXPECT_FALSE(LoadInstalledRelease(Program.Path(), trust).has_value());
}

TEST_F(SignedReleaseTest, TheInstalledStateVouchesOnlyForAnUnchangedFile)
{
    const QString file = Program.WriteFile(QStringLiteral("lib/a.dll"), "content one");
    // The digest is the raw 32-byte SHA-256, not its hex text.
    const QByteArray digest = FileSha256(file);
    ASSERT_EQ(digest.size(), 32);
    TInstalledState state;
    state.Record(QStringLiteral("lib\\a.dll"), file, digest);
    ASSERT_TRUE(state.Save(Program.Path()));

    const TInstalledState loaded = TInstalledState::Load(Program.Path());
    // The key is recorded as "lib\a.dll" and looked up in capitals, so state keys are compared
    // without regard to case.
    EXPECT_TRUE(loaded.Vouches(QStringLiteral("LIB\\A.DLL"), file, digest));
    EXPECT_FALSE(loaded.Vouches(QStringLiteral("lib\\a.dll"), file, QByteArray(32, 'x')));
    EXPECT_FALSE(loaded.Vouches(QStringLiteral("lib\\b.dll"), file, digest));

    // Same size, and the old modification time put back: the change time still tells.
    struct stat before = {};
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &before), 0);
    // "content one" and "content two" are both 11 bytes, so the size stays the same. The next call
    // restores the access and modification times, which leaves only the change time to tell the
    // file has changed.
    Program.WriteFile(QStringLiteral("lib/a.dll"), "content two");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    EXPECT_FALSE(loaded.Vouches(QStringLiteral("lib\\a.dll"), file, digest));
}

// A release's files are matched with the masks as an inventory built with them would list them.
TEST_F(SignedReleaseTest, TheMaskSetAgreesWithTheInventory)
{
    // Keys use forward slashes. "lib" is the folder the other files create; it is kept in the list
    // but skipped in both loops.
    const QStringList keys = {QStringLiteral("MainController.exe"), QStringLiteral("a.dll"),
                              QStringLiteral("lib/core.so"),        QStringLiteral("lib/x.dll"),
                              QStringLiteral("lib/deep/y.so"),      QStringLiteral("plugins/p.bpl"),
                              QStringLiteral("readme.txt"),         QStringLiteral("lib")};
    for (const QString& key : keys) {
        if (key != QLatin1String("lib"))
            Program.WriteFile(key, "x");
    }
    // The masks mix backslash and slash separators and use wildcards at different depths, so that
    // TMaskSet and the inventory are compared on both forms.
    const QList<QStringList> maskSets = {
        {QStringLiteral("*.dll")},
        {QStringLiteral("lib\\*.so"), QStringLiteral("MainController.exe")},
        {QStringLiteral("*\\*.bpl")},
        {QStringLiteral("lib/*.*")},
        {QStringLiteral("*\\*\\*")},
    };
    for (const QStringList& masks : maskSets) {
        TFilesList inventory;
        // The inventory is built from the files actually written to Program, with the same masks
        // the set gets.
        inventory.BuildFileList(masks, Program.Path());
        const TMaskSet set(masks);
        for (const QString& key : keys) {
            if (key == QLatin1String("lib"))
                continue;
            QString backslashed = key;
            backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
            // The inventory lists names with backslashes while Matches receives the forward-slash
            // key. The set must therefore accept both separators, matching exactly the files the
            // inventory lists and no others.
            EXPECT_EQ(set.Matches(key), inventory.IndexOf(backslashed) >= 0)
                << masks.join(';').toStdString() << " " << key.toStdString();
        }
    }
}
