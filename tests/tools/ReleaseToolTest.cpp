// clientupdater-release as built: what "make" writes must satisfy minisign and sha256sum on their
// own, "verify" must name every way a release can go wrong, and "make" must leave no release
// behind when it refuses the folder or minisign fails.

#include "support/RandomBytes.h"
#include "support/TempFolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the release tool and the standard minisign and sha256sum programs as child processes from a
// gtest fixture, and checks their exit codes, their output and what is left in the release folder.
// SetUp gives each test a fresh TempFolder with an empty "release" folder and a password-less key
// pair. Tests fill the folder with WriteSample, then call make through Tool and MakeArguments and
// verify through Verify. minisign and sha256sum are also used on their own to build or check
// manifests and signatures independently of the tool. Table-driven tests call RenewRelease before
// each case, so that every case spoils or extends an identical fresh release.
struct TRun
{
    // Stays -1 when RunProgram gave up on a process that did not end; -2 marks a crash, so neither
    // can be mistaken for a real exit code.
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

TRun RunProgram(const QString& AProgram, const QStringList& AArguments,
                const QString& AWorkingFolder, const QByteArray& AInput = {})
{
    QProcess process;
    process.setWorkingDirectory(AWorkingFolder);
    process.start(AProgram, AArguments);
    // All input is written before waiting, and closing the write channel gives the child end of
    // file, so a program that reads standard input does not block until the timeout.
    process.write(AInput);
    process.closeWriteChannel();
    TRun run;
    // The limit is two minutes. On timeout the process is killed and reaped, a failure is
    // recorded, and the outputs are returned empty.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << AProgram.toStdString() << " did not end";
        return run;
    }
    // A crashed process reports no meaningful exitCode, so it is mapped to -2.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.Out = process.readAllStandardOutput();
    run.Err = process.readAllStandardError();
    return run;
}

QList<QByteArray> Lines(const QByteArray& AText)
{
    // Only one trailing empty element is dropped. "a\nb\n" gives ["a", "b"], empty text gives an
    // empty list, and "a\n\n" keeps one empty line.
    QList<QByteArray> lines = AText.split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// The sample release's files, in the byte order the manifest must list them in: an upper-case
// letter before a lower-case one, and "a.txt" before "a/x.dll" and "lib-x.cfg" before "lib/..."
// because "." and "-" come before "/" (a walk folder by folder would give the other order).
const QList<QByteArray> SampleFiles = {
    "B.txt",     "a.txt",     "a/x.dll",          "data/big.bin",
    "empty.txt", "lib-x.cfg", "lib/Grüße v2.dat", "lib/core.so",
};

// The trusted comment that make must write for MakeArguments' values. Tests compare against it and
// also sign with it directly.
const QString ReleaseInfo =
    QStringLiteral("sequence=41 expires=2031-05-06T07:08:09Z channel=stable-x64");

struct TKey
{
    QString SecretFile;
    QString PublicFile;
    // The last space-separated word of the .pub file's first line.
    QString Id; // as minisign wrote it into the .pub file's comment
};

class ReleaseToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp skips the test body, so a missing program fails each test
        // with this message instead of with confusing process errors.
        for (const char* program : {"minisign", "sha256sum"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                << program << " is missing (scripts/install-deps.sh installs it)";
        FRelease = FFolder.MakeFolder(QStringLiteral("release"));
        // A new key pair for every test; tests may replace FKey, and Verify always checks against
        // it.
        FKey = MakeKey(QStringLiteral("release"));
    }

    TRun Tool(const QStringList& AArguments, const QByteArray& AInput = {}) const
    {
        // The working directory is the TempFolder root, not the release folder, so the tool has to
        // resolve the folder argument itself.
        return RunProgram(QStringLiteral(RELEASE_TOOL_EXE), AArguments, FFolder.Path(), AInput);
    }

    // A key pair from minisign itself; with APassword the secret key is encrypted.
    TKey MakeKey(const QString& AName, const QByteArray& APassword = {}) const
    {
        // Key files sit in the TempFolder root, outside the release folder, so they never show up
        // in RootNames or in a manifest.
        TKey key{FFolder.PathOf(AName + QStringLiteral(".key")),
                 FFolder.PathOf(AName + QStringLiteral(".pub")),
                 {}};
        QStringList arguments{QStringLiteral("-G"), QStringLiteral("-p"), key.PublicFile,
                              QStringLiteral("-s"), key.SecretFile};
        // With -W minisign writes an unencrypted secret key. Otherwise the password is fed twice
        // on standard input, once to enter it and once to confirm it.
        if (APassword.isEmpty())
            arguments << QStringLiteral("-W");
        const TRun run =
            RunProgram(QStringLiteral("minisign"), arguments, FFolder.Path(),
                       APassword.isEmpty() ? QByteArray() : APassword + '\n' + APassword + '\n');
        // The function returns a value, where gtest's ASSERT macros cannot be used, so failure is
        // reported by throwing instead.
        if (run.ExitCode != 0)
            throw std::runtime_error("minisign -G failed: " + run.Err.toStdString());
        const QByteArray comment = Lines(FFolder.ReadFile(AName + QStringLiteral(".pub")))[0];
        key.Id = QString::fromLatin1(comment.split(' ').constLast());
        return key;
    }

    // Each file holds "content of <name>\n"; "a.txt" gets 11 + 5 + 1 = 17 bytes, a size the fault
    // cases below depend on. Two files are then overwritten with special content.
    void WriteSample() const
    {
        for (const QByteArray& file : SampleFiles)
            FFolder.WriteFile(Rel(file), "content of " + file + '\n');
        FFolder.WriteFile(Rel("empty.txt"), {});
        // More than three of the program's read blocks, and not a whole number of them.
        FFolder.WriteFile(Rel("data/big.bin"), RandomBytes((3 << 20) + 5, 7));
    }

    // Sums the sizes on disk, so the empty file and the large random file count as they really
    // are, matching verify's byte total.
    qint64 SampleBytes() const
    {
        qint64 total = 0;
        for (const QByteArray& file : SampleFiles)
            total += QFile(FFolder.PathOf(Rel(file))).size();
        return total;
    }

    QStringList MakeArguments(const TKey& AKey) const
    {
        // Other tests rely on the positions here: index 1 is the folder and index 3 the secret key
        // path. The values must match ReleaseInfo.
        return {QStringLiteral("make"),       FRelease,
                QStringLiteral("--key"),      AKey.SecretFile,
                QStringLiteral("--sequence"), QStringLiteral("41"),
                QStringLiteral("--expires"),  QStringLiteral("2031-05-06T07:08:09Z"),
                QStringLiteral("--channel"),  QStringLiteral("stable-x64")};
    }

    TRun Verify(const QStringList& AMore = {}) const
    {
        // AMore goes after the public key, e.g. a "--channel" option.
        return Tool(QStringList{QStringLiteral("verify"), FRelease, QStringLiteral("--pubkey"),
                                FKey.PublicFile} +
                    AMore);
    }

    // Signs the release's manifest with minisign directly, with ATrustedComment.
    void SignManifest(const TKey& AKey, const QString& ATrustedComment) const
    {
        // Running in the release folder keeps the manifest path relative, and minisign writes the
        // signature as ClientRelease.sha256.minisig next to it, replacing any earlier one.
        const TRun run = RunProgram(QStringLiteral("minisign"),
                                    {QStringLiteral("-S"), QStringLiteral("-s"), AKey.SecretFile,
                                     QStringLiteral("-m"), QStringLiteral("ClientRelease.sha256"),
                                     QStringLiteral("-t"), ATrustedComment},
                                    FRelease);
        ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    }

    // The path of a release file for TempFolder.
    static QString Rel(const QByteArray& APath)
    {
        // Relative to FFolder, e.g. "lib/core.so" becomes "release/lib/core.so".
        return QStringLiteral("release/") + QString::fromUtf8(APath);
    }

    // Creates a file of the release by the bytes of its name, which need not be UTF-8.
    void WriteRaw(const QByteArray& APath, const QByteArray& AContent) const
    {
        // The name is joined as raw bytes and opened with ::open, so bytes that are not UTF-8
        // reach the file system unchanged.
        const QByteArray full = QFile::encodeName(FRelease) + '/' + APath;
        const int handle = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(handle, 0) << full.toStdString();
        // One write call must store the whole content; a short write fails the test.
        ASSERT_EQ(::write(handle, AContent.constData(), AContent.size()), AContent.size());
        ::close(handle);
    }

    // Empties the release folder for the next case; names that are not UTF-8 included, which
    // QDir cannot remove.
    void RenewRelease()
    {
        // The lambda captures nothing, so it converts to the plain function pointer that nftw
        // takes.
        const auto remove = [](const char* APath, const struct stat*, int, FTW*) {
            return ::remove(APath);
        };
        // FTW_DEPTH reports a folder's entries before the folder, so each folder is already empty
        // when removed. FTW_PHYS removes a symbolic link itself, not its target. The release
        // folder itself is removed too.
        ASSERT_EQ(::nftw(QFile::encodeName(FRelease).constData(), remove, 16, FTW_DEPTH | FTW_PHYS),
                  0);
        // Recreated empty, and FRelease takes the returned path.
        FRelease = FFolder.MakeFolder(QStringLiteral("release"));
    }

    void TearDown() override
    {
        // Clears odd names a test left behind before FFolder is destroyed. The check covers a test
        // that removed the folder.
        if (QFile::exists(FRelease))
            RenewRelease();
    }

    // The names in the release folder's root, sorted.
    QStringList RootNames() const
    {
        // Hidden and System are included so that dot files, symbolic links and named pipes appear,
        // as the refusal cases need.
        QStringList names = QDir(FRelease).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
        // Sorted, so comparisons do not depend on the order QDir lists entries in.
        names.sort();
        return names;
    }

    // Declared first, so it is built before the members that hold paths inside it.
    TempFolder FFolder;
    QString FRelease;
    TKey FKey;
};

TEST_F(ReleaseToolTest, MakeWritesWhatSha256sumAndMinisignAcceptAndVerifyAgrees)
{
    WriteSample();
    const TRun made = Tool(MakeArguments(FKey));
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();

    // The digest lines are sha256sum's own output for the files in byte order, after the sizes.
    QStringList paths;
    QByteArray sizes;
    qint64 total = 0;
    // SampleFiles is already in byte order, so sha256sum, which prints in argument order, gives
    // the lines in the order the manifest must use.
    for (const QByteArray& file : SampleFiles) {
        paths << QString::fromUtf8(file);
        const qint64 size = QFile(FFolder.PathOf(Rel(file))).size();
        sizes += "# size " + QByteArray::number(size) + ' ' + file + '\n';
        total += size;
    }
    // "--" keeps any name from being read as an option.
    const TRun sha256sum = RunProgram(QStringLiteral("sha256sum"),
                                      QStringList{QStringLiteral("--")} + paths, FRelease);
    ASSERT_EQ(sha256sum.ExitCode, 0) << sha256sum.Err.toStdString();
    EXPECT_EQ(FFolder.ReadFile(QStringLiteral("release/ClientRelease.sha256")),
              sizes + sha256sum.Out);

    // --strict fails on any line sha256sum cannot parse, so the size lines must pass its check
    // too.
    const TRun checked = RunProgram(
        QStringLiteral("sha256sum"),
        {QStringLiteral("--strict"), QStringLiteral("-c"), QStringLiteral("ClientRelease.sha256")},
        FRelease);
    EXPECT_EQ(checked.ExitCode, 0) << checked.Out.toStdString() << checked.Err.toStdString();
    // One output line per file: the size lines must add no lines of their own.
    EXPECT_EQ(Lines(checked.Out).size(), SampleFiles.size()) << checked.Out.toStdString();

    // -H: minisign accepts the prehashed form only, the one desktops check.
    const TRun signature =
        RunProgram(QStringLiteral("minisign"),
                   {QStringLiteral("-V"), QStringLiteral("-H"), QStringLiteral("-p"),
                    FKey.PublicFile, QStringLiteral("-m"), QStringLiteral("ClientRelease.sha256")},
                   FRelease);
    EXPECT_EQ(signature.ExitCode, 0) << signature.Out.toStdString() << signature.Err.toStdString();
    EXPECT_TRUE(signature.Out.contains("Trusted comment: " + ReleaseInfo.toUtf8() + '\n'))
        << signature.Out.toStdString();

    // Besides the sample entries, only the manifest and its signature may appear; make leaves
    // nothing else in the folder.
    EXPECT_EQ(RootNames(),
              QStringList({"B.txt", "ClientRelease.sha256", "ClientRelease.sha256.minisig", "a",
                           "a.txt", "data", "empty.txt", "lib", "lib-x.cfg"}));

    const TRun verified = Verify({QStringLiteral("--channel"), QStringLiteral("stable-x64")});
    EXPECT_EQ(verified.ExitCode, 0) << verified.Out.toStdString() << verified.Err.toStdString();
    // The byte total is the sum of the sizes collected above, and the count is the 8 entries of
    // SampleFiles.
    EXPECT_EQ(QString::fromUtf8(verified.Out), QStringLiteral("sequence: 41\n"
                                                              "expires: 2031-05-06T07:08:09Z\n"
                                                              "channel: stable-x64\n"
                                                              "key id: %1\n"
                                                              "verified: 8 files, %2 bytes\n")
                                                   .arg(FKey.Id)
                                                   .arg(total));
}

TEST_F(ReleaseToolTest, ExpiryInDaysCountsFromNow)
{
    WriteSample();
    QStringList arguments = MakeArguments(FKey);
    // Replaces the value that follows "--expires".
    arguments[arguments.indexOf(QStringLiteral("--expires")) + 1] = QStringLiteral("+30d");
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const TRun made = Tool(arguments);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();

    // Index 2 is the trusted comment line of a minisig file, after the untrusted comment and the
    // signature.
    const QByteArray comment =
        Lines(FFolder.ReadFile(QStringLiteral("release/ClientRelease.sha256.minisig")))[2];
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^trusted comment: sequence=41 expires=(\\S+Z) "
                                          "channel=stable-x64$"))
            .match(QString::fromUtf8(comment));
    ASSERT_TRUE(match.hasMatch()) << comment.toStdString();
    const QDateTime expires = QDateTime::fromString(match.captured(1), Qt::ISODate);
    ASSERT_TRUE(expires.isValid()) << comment.toStdString();
    // Whole seconds: the second of "before" may be cut off.
    EXPECT_GE(expires, before.addDays(30).addSecs(-1));
    // The later bound needs no slack, because truncating to whole seconds can only make the time
    // earlier.
    EXPECT_LE(expires, after.addDays(30));
    const TRun verified = Verify();
    EXPECT_EQ(verified.ExitCode, 0) << verified.Out.toStdString();
}

// The manifest holds only sha256sum's digest lines with no size lines, so verify has to accept a
// manifest without them.
TEST_F(ReleaseToolTest, VerifyAcceptsAReleaseMadeByTheStandardToolsAlone)
{
    WriteSample();
    QStringList paths;
    for (const QByteArray& file : SampleFiles)
        paths << QString::fromUtf8(file);
    const TRun sha256sum = RunProgram(QStringLiteral("sha256sum"), paths, FRelease);
    ASSERT_EQ(sha256sum.ExitCode, 0);
    FFolder.WriteFile(QStringLiteral("release/ClientRelease.sha256"), sha256sum.Out);
    SignManifest(FKey, ReleaseInfo);

    const TRun verified = Verify();
    EXPECT_EQ(verified.ExitCode, 0) << verified.Out.toStdString();
    EXPECT_TRUE(verified.Out.endsWith("verified: 8 files, " + QByteArray::number(SampleBytes()) +
                                      " bytes\n"))
        << verified.Out.toStdString();
}

TEST_F(ReleaseToolTest, VerifyNamesEachFaultInOneLine)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Spoil;
        QStringList Arguments;
        QString Problem; // the one problem line; <key> the release key's id, <other> the other's
    };
    // The assertion makes sure a case really changes the file. It returns only from the lambda,
    // but the failure is still recorded.
    const auto replaceInFile = [this](const QString& AFile, const QByteArray& AFrom,
                                      const QByteArray& ATo) {
        QByteArray text = FFolder.ReadFile(Rel(AFile.toUtf8()));
        ASSERT_TRUE(text.contains(AFrom)) << text.toStdString();
        FFolder.WriteFile(Rel(AFile.toUtf8()), text.replace(AFrom, ATo));
    };
    const auto sha256 = [](const QByteArray& AContent) {
        // Lower-case hex, as sha256sum prints it, so the replace finds the digest in the manifest.
        return QCryptographicHash::hash(AContent, QCryptographicHash::Sha256).toHex();
    };
    // Filled only when the other-key case's Spoil runs. It is captured by reference and read after
    // Spoil when the expected line is built.
    QString otherKeyId;
    const QString signature = QStringLiteral("ClientRelease.sha256.minisig: ");
    const std::vector<TCase> cases = {
        {"a file changed after signing, same size",
         [&] { FFolder.WriteFile(Rel("lib/core.so"), "CONTENT of lib/core.so\n"); },
         {},
         QStringLiteral("lib/core.so: the SHA-256 differs from the manifest's")},
        {"a file grown after signing",
         [&] { FFolder.WriteFile(Rel("a.txt"), "content of a.txt!\n"); },
         {},
         QStringLiteral("a.txt: 18 bytes, the manifest says 17")},
        {"a file added",
         [&] { FFolder.WriteFile(Rel("lib/extra.so"), "more"); },
         {},
         QStringLiteral("lib/extra.so: not in the manifest; a desktop would not install it")},
        {"a file removed",
         [&] { ASSERT_TRUE(QFile::remove(FFolder.PathOf(Rel("a/x.dll")))); },
         {},
         QStringLiteral("a/x.dll: missing; the manifest lists it")},
        {"a symbolic link added",
         [&] {
             // The relative target "core.so" resolves inside lib, so the link points at a real
             // release file.
             ASSERT_TRUE(
                 QFile::link(QStringLiteral("core.so"), FFolder.PathOf(Rel("lib/link.so"))));
         },
         {},
         QStringLiteral("lib/link.so: a symbolic link; a release holds regular files only")},
        {"signed by another key",
         [&] {
             // Its key files go to the TempFolder root, next to the release key.
             const TKey other = MakeKey(QStringLiteral("other"));
             otherKeyId = other.Id;
             // Overwrites the tool's signature with one that is valid but made by a key verify
             // does not trust.
             SignManifest(other, ReleaseInfo);
         },
         {},
         signature +
             QStringLiteral("The file is signed by a key that is not trusted (key id <other>).")},
        {"expired",
         [&] {
             // Made with the trusted key, so the signatures hold and only the expiry time fails.
             SignManifest(FKey, QStringLiteral(
                                    "sequence=41 expires=2020-01-02T03:04:05Z channel=stable-x64"));
         },
         {},
         signature + QStringLiteral("the release expired at 2020-01-02T03:04:05Z")},
        {"another channel asked for",
         [] {},
         {QStringLiteral("--channel"), QStringLiteral("beta")},
         signature + QStringLiteral("the release is for the channel \"stable-x64\", not \"beta\"")},
        {"trusted comment changed",
         [&] {
             // Changes only the trusted comment, so the signature over the manifest still holds
             // and only the comment's own signature breaks.
             replaceInFile(QStringLiteral("ClientRelease.sha256.minisig"), "sequence=41",
                           "sequence=42");
         },
         {},
         signature + QStringLiteral("The signature of the trusted comment does not hold: the "
                                    "comment was changed (key id <key>).")},
        {"manifest changed to match a changed file",
         [&] {
             // The new content is also 17 bytes, so the size line still matches. With the digest
             // updated too, only the manifest's signature can catch the change.
             FFolder.WriteFile(Rel("a.txt"), "CONTENT of a.txt\n");
             replaceInFile(QStringLiteral("ClientRelease.sha256"), sha256("content of a.txt\n"),
                           sha256("CONTENT of a.txt\n"));
         },
         {},
         signature + QStringLiteral("The signature does not match the file (key id <key>).")},
        {"no signature",
         [&] { ASSERT_TRUE(QFile::remove(FFolder.PathOf(Rel("ClientRelease.sha256.minisig")))); },
         {},
         signature + QStringLiteral("missing; the folder holds no signed release")},
    };
    for (const TCase& spoiled : cases) {
        SCOPED_TRACE(spoiled.Name);
        // Each case spoils a fresh release of the same files.
        RenewRelease();
        WriteSample();
        const TRun made = Tool(MakeArguments(FKey));
        ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
        // The fresh release must pass first, so any failure below comes from Spoil alone.
        ASSERT_EQ(Verify().ExitCode, 0);

        spoiled.Spoil();
        const TRun verified = Verify(spoiled.Arguments);
        // Exit code 1 marks a faulty release; a wrong command line gives 2.
        EXPECT_EQ(verified.ExitCode, 1) << verified.Out.toStdString();
        const QList<QByteArray> lines = Lines(verified.Out);
        // Placeholders are filled after Spoil, when otherKeyId is known.
        const QString expected = QString(spoiled.Problem)
                                     .replace(QStringLiteral("<key>"), FKey.Id)
                                     .replace(QStringLiteral("<other>"), otherKeyId);
        // Other lines (the sequence, the channel and so on) may be printed too, so only presence
        // is checked.
        EXPECT_TRUE(lines.contains(expected.toUtf8()))
            << "expected: " << expected.toStdString() << "\nprinted:\n"
            << verified.Out.toStdString();
        // value() yields an empty line for empty output, so the comparison fails instead of
        // reading out of range.
        EXPECT_EQ(lines.value(lines.size() - 1), "FAILED: 1 problem") << verified.Out.toStdString();
        // Problems go to standard output only.
        EXPECT_TRUE(verified.Err.isEmpty()) << verified.Err.toStdString();
    }
}

TEST_F(ReleaseToolTest, VerifyPrintsNamesFromTheFolderWithControlCharactersEscaped)
{
    WriteSample();
    // The odd names are added after signing, so verify meets them as files the manifest does not
    // list.
    ASSERT_EQ(Tool(MakeArguments(FKey)).ExitCode, 0);
    WriteRaw("\x1b]0;owned\x07.txt", "x");
    WriteRaw("report\xe2\x80\xaetxt.exe", "x"); // U+202E turns the rest of a line around
    // 0xFF can never occur in UTF-8.
    WriteRaw("not-utf8-\xff", "x");

    const TRun verified = Verify();
    EXPECT_EQ(verified.ExitCode, 1);
    const QList<QByteArray> lines = Lines(verified.Out);
    for (const QByteArray& line :
         {QByteArrayLiteral("\\x1B]0;owned\\x07.txt: the name holds a control character (a line "
                            "end, a tab, an escape...), which the manifest cannot hold"),
          QByteArrayLiteral("not-utf8-\\xFF: the name is not valid UTF-8, which the manifest "
                            "cannot hold"),
          QByteArrayLiteral("report\\u202Etxt.exe: not in the manifest; a desktop would not "
                            "install it"),
          QByteArrayLiteral("FAILED: 3 problems")})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\nin\n"
                                          << verified.Out.toStdString();
    // None of the raw bytes may reach the output unescaped.
    for (const char raw : {'\x1b', '\x07', '\xff'})
        EXPECT_FALSE(verified.Out.contains(raw)) << verified.Out.toStdString();
    EXPECT_FALSE(verified.Out.contains("\xe2\x80\xae"));
}

TEST_F(ReleaseToolTest, MakeRefusesWhatAManifestCannotHoldAndWritesNothing)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Add;
        QByteArray Line; // on standard error
    };
    // The shared end of most refusal lines.
    const QByteArray cannotHold = ", which the manifest cannot hold";
    const std::vector<TCase> cases = {
        {"symbolic link to a file",
         [&] { ASSERT_TRUE(QFile::link(QStringLiteral("core.so"), FRelease + "/lib/link.so")); },
         "lib/link.so: a symbolic link; a release holds regular files only"},
        {"symbolic link to a folder",
         [&] { ASSERT_TRUE(QFile::link(QStringLiteral("lib"), FRelease + "/more")); },
         "more: a symbolic link; a release holds regular files only"},
        {"named pipe",
         [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(FRelease + "/pipe").constData(), 0644), 0); },
         "pipe: a named pipe; a release holds regular files only"},
        {"newline in a name", [&] { WriteRaw("a/two\nlines.txt", "x"); },
         "a/two\\x0Alines.txt: the name holds a control character (a line end, a tab, an "
         "escape...)" +
             cannotHold},
        {"tab in a folder's name",
         [&] { FFolder.WriteFile(QStringLiteral("release/tab\tbed/file"), "x"); },
         "tab\\x09bed: the name holds a control character (a line end, a tab, an escape...)" +
             cannotHold},
        {"backslash in a name", [&] { WriteRaw("lib\\core.so", "x"); },
         "lib\\\\core.so: the name holds a backslash" + cannotHold},
        {"name not UTF-8", [&] { WriteRaw("latin1-\xe9.txt", "x"); },
         "latin1-\\xE9.txt: the name is not valid UTF-8" + cannotHold},
        {"names differing in letter case",
         [&] { FFolder.WriteFile(QStringLiteral("release/LIB/other.so"), "x"); },
         "lib: differs from \"LIB\" only in letter case; the client's program folder cannot hold "
         "both"},
    };
    // Each case adds exactly one offending entry to a fresh sample release.
    for (const TCase& refused : cases) {
        SCOPED_TRACE(refused.Name);
        RenewRelease();
        WriteSample();
        refused.Add();
        // Taken after Add, so an equal listing after make means it wrote neither a manifest nor a
        // signature.
        const QStringList before = RootNames();

        const TRun made = Tool(MakeArguments(FKey));
        EXPECT_EQ(made.ExitCode, 1);
        // Exactly two lines on standard error: the problem and the summary with its count.
        EXPECT_EQ(
            Lines(made.Err),
            QList<QByteArray>(
                {refused.Line, "clientupdater-release: No release made: 1 problem in the folder"}))
            << made.Err.toStdString();
        EXPECT_EQ(RootNames(), before);
    }
}

TEST_F(ReleaseToolTest, MakeWithAKeyMinisignRefusesLeavesNoRelease)
{
    WriteSample();
    // Shaped like a minisign file, but not a key minisign accepts.
    FFolder.WriteFile(QStringLiteral("not-a-key"), "untrusted comment: nothing\nAAAA\n");
    // Only SecretFile is read by MakeArguments.
    const TKey notAKey{FFolder.PathOf(QStringLiteral("not-a-key")), {}, {}};
    const QStringList before = RootNames();
    const TRun made = Tool(MakeArguments(notAKey));
    EXPECT_EQ(made.ExitCode, 1);
    EXPECT_TRUE(made.Err.contains("clientupdater-release: minisign failed (exit code"))
        << made.Err.toStdString();
    EXPECT_EQ(RootNames(), before);

    // Over an earlier release: its signature is gone, so the folder no longer holds a release
    // that would pass with the changed file, and its manifest is not half replaced.
    ASSERT_EQ(Tool(MakeArguments(FKey)).ExitCode, 0);
    // The earlier release's manifest, kept to compare after the failed make.
    const QByteArray manifest = FFolder.ReadFile(QStringLiteral("release/ClientRelease.sha256"));
    FFolder.WriteFile(QStringLiteral("release/a.txt"), "the next version\n");
    // The sample's a.txt has changed, and minisign fails again.
    const TRun again = Tool(MakeArguments(notAKey));
    EXPECT_EQ(again.ExitCode, 1);
    // The failed make removes the earlier signature but keeps the manifest.
    QStringList expected = before + QStringList{QStringLiteral("ClientRelease.sha256")};
    expected.sort();
    EXPECT_EQ(RootNames(), expected);
    // Byte for byte the earlier manifest, which still describes the old a.txt.
    EXPECT_EQ(FFolder.ReadFile(QStringLiteral("release/ClientRelease.sha256")), manifest);
    // With the signature gone, verify cannot pass the changed file.
    const TRun verified = Verify();
    EXPECT_EQ(verified.ExitCode, 1);
    EXPECT_TRUE(verified.Out.contains(
        "ClientRelease.sha256.minisig: missing; the folder holds no signed release\n"))
        << verified.Out.toStdString();
}

TEST_F(ReleaseToolTest, AFolderOrKeyThatCannotServeEndsWithExitCode1)
{
    const QString missing = FFolder.PathOf(QStringLiteral("missing"));
    const QString empty = FFolder.MakeFolder(QStringLiteral("empty"));
    QStringList makeEmpty = MakeArguments(FKey);
    // Index 1 of MakeArguments is the folder.
    makeEmpty[1] = empty;
    QStringList makeWithoutKey = MakeArguments(FKey);
    // Index 3 is the secret key path.
    makeWithoutKey[3] = missing;
    const std::vector<std::pair<QStringList, QString>> cases = {
        {makeEmpty, QStringLiteral("The folder %1 holds no file").arg(empty)},
        {makeWithoutKey, QStringLiteral("The secret key file %1 does not exist").arg(missing)},
        {{QStringLiteral("verify"), missing, QStringLiteral("--pubkey"), FKey.PublicFile},
         QStringLiteral("The release folder %1 cannot be opened: No such file or directory")
             .arg(missing)},
        // The secret key where the public one belongs.
        {{QStringLiteral("verify"), FRelease, QStringLiteral("--pubkey"), FKey.SecretFile},
         FKey.SecretFile + QStringLiteral(": The minisign public key")},
    };
    // The sample is written after the cases are built, so release/ holds files and only the listed
    // fault can stop each run.
    WriteSample();
    // Each run must end with exit code 1 and the message on standard error.
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const TRun run = Tool(arguments);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(run.Err.startsWith("clientupdater-release: " + message.toUtf8()))
            << run.Err.toStdString();
        // The empty folder must stay empty, even after make refused it.
        EXPECT_EQ(QDir(empty).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // No run may write a manifest into the sample release.
        EXPECT_FALSE(FFolder.Exists(QStringLiteral("release/ClientRelease.sha256")));
    }
}

// minisign asks for the password of an encrypted key on the terminal of the command: here the
// command's standard input, which it must hand on.
TEST_F(ReleaseToolTest, MinisignReadsTheKeysPasswordFromTheTerminalOfTheCommand)
{
    // FKey is replaced, so Verify checks against the protected key's public half.
    FKey = MakeKey(QStringLiteral("protected"), "Pass word 1");
    WriteSample();
    // The password is given once on the tool's standard input; make succeeds only if it reaches
    // minisign.
    const TRun made = Tool(MakeArguments(FKey), "Pass word 1\n");
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    const TRun verified = Verify();
    EXPECT_EQ(verified.ExitCode, 0) << verified.Out.toStdString();
    // The key id printed must be the protected key's.
    EXPECT_TRUE(verified.Out.contains("key id: " + FKey.Id.toUtf8() + '\n'))
        << verified.Out.toStdString();
}

TEST_F(ReleaseToolTest, WrongCommandLinesEndWithExitCode2AndTouchNothing)
{
    WriteSample();
    const QStringList make = MakeArguments(FKey);
    // Returns MakeArguments with the value after AOption replaced.
    const auto with = [&make](const char* AOption, const char* AValue) {
        QStringList arguments = make;
        arguments[arguments.indexOf(QLatin1String(AOption)) + 1] = QString::fromUtf8(AValue);
        return arguments;
    };
    // Removes AOption and the value after it, two elements in all.
    const auto without = [&make](const char* AOption) {
        QStringList arguments = make;
        arguments.remove(arguments.indexOf(QLatin1String(AOption)), 2);
        return arguments;
    };
    const QString pub = FKey.PublicFile;
    // make.first(size - 1) drops the channel's value and leaves "--channel" last.
    // "18446744073709551616" is 2^64, one more than the largest 64-bit unsigned number.
    const std::vector<std::pair<QStringList, QByteArray>> cases = {
        {{}, "no command given (make or verify)"},
        {{"sign", FRelease}, "unknown command \"sign\" (make or verify)"},
        {without("--key"), "--key is missing"},
        {without("--channel"), "--channel is missing"},
        {make.first(make.size() - 1), "--channel needs a value"},
        {with("--sequence", "-1"),
         "--sequence takes a whole number of at most 64 bits, not \"-1\""},
        {with("--sequence", "18446744073709551616"), "--sequence takes a whole number"},
        {with("--expires", "2020-01-01T00:00:00Z"),
         "--expires 2020-01-01T00:00:00Z lies in the past"},
        {with("--expires", "2031-02-30T00:00:00Z"),
         "--expires 2031-02-30T00:00:00Z is no real time"},
        {with("--expires", "2031-05-06 07:08:09"), "--expires takes a UTC time"},
        {with("--expires", "+0d"), "--expires +0d: a release lasts at least one day"},
        {with("--channel", "stable x64"), "--channel: Release info: the channel \"stable x64\""},
        {make + QStringList{"--key", FKey.SecretFile}, "--key is given twice"},
        {make + QStringList{"elsewhere"}, "one folder only, not also elsewhere"},
        {{"verify", FRelease}, "--pubkey is missing"},
        {{"verify", FRelease, "--pubkey", pub, "--quiet"}, "unknown option --quiet of verify"},
        {{"verify", "--pubkey", pub}, "no folder given"},
        {{"verify", FRelease, "--pubkey", pub, "--channel", "a/b"}, "--channel: Release info"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const TRun run = Tool(arguments);
        // Exit code 2 marks a wrong command line, apart from 1 for a folder or key that cannot
        // serve.
        EXPECT_EQ(run.ExitCode, 2);
        // Only the start of each message is fixed, so longer texts still match.
        EXPECT_TRUE(run.Err.startsWith("clientupdater-release: " + message))
            << run.Err.toStdString();
        // The usage text follows the error message.
        EXPECT_TRUE(run.Err.contains("\nUsage: clientupdater-release make <folder>"))
            << run.Err.toStdString();
        // Nothing goes to standard output.
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
        // No manifest may be written for any wrong command line.
        EXPECT_FALSE(FFolder.Exists(QStringLiteral("release/ClientRelease.sha256")));
    }
}

TEST_F(ReleaseToolTest, HelpAndVersion)
{
    const TRun help = Tool({QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* part : {"Usage: clientupdater-release make <folder> --key",
                             "clientupdater-release verify <folder> --pubkey", "Exit codes:\n",
                             "  2  a wrong command line\n"})
        EXPECT_TRUE(help.Out.contains(part)) << part << "\nin\n" << help.Out.toStdString();
    const TRun version = Tool({QStringLiteral("--version")});
    EXPECT_EQ(version.ExitCode, 0);
    // RELEASE_TOOL_VERSION is a string macro joined to the literals when the test is compiled.
    EXPECT_EQ(version.Out, "clientupdater-release " RELEASE_TOOL_VERSION "\n");
}

} // namespace
