/*
 * Implements the two release commands on a release folder. MakeRelease hashes every file, writes a
 * manifest, has the external minisign program sign it and moves both into place. VerifyRelease
 * checks that signature against a public key, reads the release info from the trusted comment, and
 * compares the manifest with the folder's files. Both report per-file problems sorted by path as
 * "path: reason" lines. Make produces nothing while any problem exists and raises Exception;
 * verify collects all it can and ends with ExitFailure and a count. All file access goes through
 * TReleaseFolder.
 */
#include "ReleaseCommands.h"

#include "ReleaseFolder.h"

#include "common/Exceptions.h"
#include "common/Minisign.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <algorithm>

namespace {

// Where make writes the new manifest and signature until minisign has succeeded. They are left
// out of the files of a release, so that a run that was killed half-way does not spoil the next.
constexpr char ManifestTempName[] = "ClientRelease.sha256.tmp";
constexpr char SignatureTempName[] = "ClientRelease.sha256.minisig.tmp";

QString Line(const QByteArray& APath, const QString& AReason)
{
    return PrintableName(APath) + QStringLiteral(": ") + AReason;
}

// Example: Plural(1, "file", "files") gives "1 file"; a count of 0 or 2 takes the plural.
QString Plural(qsizetype ACount, const char* AOne, const char* AMany)
{
    return QString::number(ACount) + u' ' + QLatin1String(ACount == 1 ? AOne : AMany);
}

// The manifest's lines for the files of ADigests (paired with AFiles): the size comments first,
// then the digests exactly as "sha256sum <file>..." prints them in the folder.
QByteArray ManifestText(const QList<QByteArray>& AFiles, const QList<TFileDigest>& ADigests)
{
    // Example: a 5-byte file a.txt gives "# size 5 a.txt" in the first block, and in the second
    // its 64 hex digits, two blanks and "a.txt". MakeRelease calls this only when every digest
    // succeeded, so ADigests matches AFiles in length and order.
    QByteArray sizes;
    QByteArray digests;
    for (qsizetype i = 0; i < AFiles.size(); ++i) {
        sizes += "# size " + QByteArray::number(ADigests[i].Size) + ' ' + AFiles[i] + '\n';
        // toHex writes lower-case digits, as sha256sum prints them.
        digests += ADigests[i].Sha256.toHex() + "  " + AFiles[i] + '\n';
    }
    return sizes + digests;
}

// Runs minisign with the program's own standard input, output and error: when the key has a
// password, minisign asks for it there.
void RunMinisign(const QStringList& AArguments)
{
    QProcess minisign;
    minisign.setProcessChannelMode(QProcess::ForwardedChannels);
    minisign.setInputChannelMode(QProcess::ForwardedInputChannel);
    minisign.start(QStringLiteral("minisign"), AArguments);
    if (!minisign.waitForStarted(-1))
        throw Exception(QStringLiteral("minisign cannot be started (is it installed?): %1")
                            .arg(minisign.errorString()));
    // No time limit, since minisign may wait for the user to type the key's password.
    minisign.waitForFinished(-1);
    // The exit status is checked first because an exit code is meaningful only after a normal
    // exit.
    if (minisign.exitStatus() != QProcess::NormalExit)
        throw Exception(QStringLiteral("minisign ended abnormally"));
    if (minisign.exitCode() != 0)
        throw Exception(QStringLiteral("minisign failed (exit code %1)").arg(minisign.exitCode()));
}

// Removes the temporary files of make unless Keep() was called.
class TTempFiles
{
public:
    explicit TTempFiles(const TReleaseFolder& AFolder) : FFolder(AFolder) {}
    // Runs on every exit from MakeRelease once the temporaries may exist, including when minisign
    // or a later check throws. A failed removal is swallowed, since throwing from a destructor
    // during unwinding would end the program.
    ~TTempFiles()
    {
        if (FKeep)
            return;
        for (const char* name : {ManifestTempName, SignatureTempName}) {
            try {
                FFolder.RemoveRootFile(name);
            } catch (const Exception&) {
                // The first error is the one to report; a leftover is left out next time.
            }
        }
    }
    TTempFiles(const TTempFiles&) = delete;
    TTempFiles& operator=(const TTempFiles&) = delete;

    void Keep() { FKeep = true; }

private:
    // A reference: the folder must outlive this object, which holds in MakeRelease because the
    // folder is declared earlier.
    const TReleaseFolder& FFolder;
    bool FKeep = false;
};

} // namespace

int MakeRelease(const TMakeOptions& AOptions, QTextStream& AOut, QTextStream& AErr)
{
    // Formatted before the folder is touched. The same text goes to minisign as the trusted
    // comment and is compared with what minisign wrote back.
    const QString infoText = FormatReleaseInfo(AOptions.Info);
    if (!QFileInfo(AOptions.SecretKey).isFile())
        throw Exception(
            QStringLiteral("The secret key file %1 does not exist").arg(AOptions.SecretKey));
    TReleaseFolder folder(AOptions.Folder);
    const TReleaseListing listing =
        folder.List({ManifestFileName, SignatureFileName, ManifestTempName, SignatureTempName});
    QList<TReleaseProblem> problems = listing.Problems;
    // Checked before hashing, so an oversized folder fails without reading any file.
    if (listing.Files.size() > MaxManifestEntries)
        throw Exception(QStringLiteral("The folder holds %1 files; a release holds at most %2")
                            .arg(listing.Files.size())
                            .arg(MaxManifestEntries));
    // A folder whose only content was refused by the listing goes on to report those problems
    // instead.
    if (listing.Files.isEmpty() && problems.isEmpty())
        throw Exception(QStringLiteral("The folder %1 holds no file").arg(AOptions.Folder));

    QList<TFileDigest> digests;
    qint64 totalSize = 0;
    // A file that cannot be hashed becomes a problem instead of ending the loop, so one run
    // reports every bad file.
    for (const QByteArray& file : listing.Files) {
        try {
            digests.append(folder.Digest(file));
            totalSize += digests.constLast().Size;
        } catch (const Exception& E) {
            problems.append({file, E.Message()});
        }
    }
    if (!problems.isEmpty()) {
        // Sorted on the raw byte path; stable, so several problems of one file keep their order.
        std::stable_sort(
            problems.begin(), problems.end(),
            [](const TReleaseProblem& A, const TReleaseProblem& B) { return A.Path < B.Path; });
        for (const TReleaseProblem& problem : std::as_const(problems))
            AErr << Line(problem.Path, problem.Reason) << '\n';
        // Flushed so the problem lines are written before the exception leaves the function.
        AErr.flush();
        throw Exception(QStringLiteral("No release made: %1 in the folder")
                            .arg(Plural(problems.size(), "problem", "problems")));
    }
    // The parse result is dropped; only whether it raises matters.
    const QByteArray manifest = ManifestText(listing.Files, digests);
    // What a desktop will read must read back; a fault here is one of this program.
    TReleaseManifest::Parse(manifest);

    // From here until the new signature is in place the folder holds no signed release, so that
    // a failure leaves none that does not match the files.
    folder.RemoveRootFile(SignatureFileName);
    // Created after the old signature is gone and before the first temporary is written, so every
    // later exit removes the temporaries unless Keep is reached.
    TTempFiles tempFiles(folder);
    folder.WriteRootFile(ManifestTempName, manifest);
    // Flushed so buffered output appears before minisign writes to the same terminal and perhaps
    // asks for a password.
    AOut.flush();
    AErr.flush();
    // -S signs, -s names the secret key, -m the file to sign, -x the signature file and -t the
    // trusted comment.
    RunMinisign({QStringLiteral("-S"), QStringLiteral("-s"), AOptions.SecretKey,
                 QStringLiteral("-m"), folder.FullPath(ManifestTempName), QStringLiteral("-x"),
                 folder.FullPath(SignatureTempName), QStringLiteral("-t"), infoText});

    // What minisign wrote is what a desktop will check: its form and trusted comment.
    const std::optional<QByteArray> signatureText =
        folder.ReadRootFile(SignatureTempName, MaxMinisignTextSize);
    // A missing signature file, even after minisign exited with 0, means nothing usable was
    // signed.
    if (!signatureText)
        throw Exception(QStringLiteral("minisign wrote no signature"));
    const TMinisignSignature signature = ParseMinisignSignature(*signatureText);
    if (!signature.Prehashed)
        throw Exception(QStringLiteral("minisign signed in its legacy form; a release needs the "
                                       "prehashed one, which newer versions write by default"));
    // Any difference from the requested text stops the release before anything is moved into
    // place.
    if (QString::fromUtf8(signature.TrustedComment) != infoText)
        throw Exception(QStringLiteral("minisign wrote the trusted comment \"%1\", not \"%2\"")
                            .arg(QString::fromUtf8(signature.TrustedComment), infoText));

    // The manifest first: a signature in place always has its manifest beside it.
    folder.RenameRootFile(ManifestTempName, ManifestFileName);
    // If this rename fails, the new manifest stands without a signature, which verify reports as
    // no signed release; tempFiles then tries to remove the temporary signature.
    folder.RenameRootFile(SignatureTempName, SignatureFileName);
    // Only after both renames, when the temporary names no longer exist.
    tempFiles.Keep();
    AOut << QString::fromLatin1(ManifestFileName) << ": "
         << Plural(listing.Files.size(), "file", "files") << ", "
         << Plural(totalSize, "byte", "bytes") << '\n'
         << QString::fromLatin1(SignatureFileName) << ": " << infoText << ", key id "
         << MinisignKeyIdText(signature.KeyId) << '\n';
    return ExitSuccess;
}

int VerifyRelease(const TVerifyOptions& AOptions, QTextStream& AOut)
{
    QFile keyFile(AOptions.PublicKey);
    if (!keyFile.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("The public key file %1 cannot be read: %2")
                            .arg(AOptions.PublicKey, keyFile.errorString()));
    TMinisignPublicKey key;
    try {
        // One byte more than the limit is read, so an oversized key file reaches the parser longer
        // than the limit instead of being cut to an acceptable size.
        key = ParseMinisignPublicKey(keyFile.read(MaxMinisignTextSize + 1));
    } catch (const EMinisignError& E) {
        // Unlike the folder's problems, a bad key ends the command at once, since nothing can be
        // verified without it.
        throw Exception(QStringLiteral("%1: %2").arg(AOptions.PublicKey, E.Message()));
    }

    TReleaseFolder folder(AOptions.Folder);
    QList<QString> lines; // the problems, in the order found
    // Every exit goes through finish, so the lines found so far are printed before the count.
    // Example: two lines end with "FAILED: 2 problems" and ExitFailure.
    const auto finish = [&AOut, &lines]() {
        for (const QString& line : std::as_const(lines))
            AOut << line << '\n';
        if (lines.isEmpty())
            return ExitSuccess;
        AOut << "FAILED: " << Plural(lines.size(), "problem", "problems") << '\n';
        return ExitFailure;
    };
    // A missing file and a read error both become a problem line and nullopt, so the caller only
    // tests the optional.
    const auto readRootFile = [&](const QByteArray& AName,
                                  qsizetype AMaxSize) -> std::optional<QByteArray> {
        try {
            std::optional<QByteArray> content = folder.ReadRootFile(AName, AMaxSize);
            if (!content)
                lines << Line(AName, QStringLiteral("missing; the folder holds no signed release"));
            return content;
        } catch (const Exception& E) {
            lines << Line(AName, E.Message());
            return std::nullopt;
        }
    };
    // Both files are read before either is tested, so a folder lacking both gets two lines.
    const std::optional<QByteArray> signatureText =
        readRootFile(SignatureFileName, MaxMinisignTextSize);
    const std::optional<QByteArray> manifestText = readRootFile(ManifestFileName, MaxManifestSize);
    if (!signatureText || !manifestText)
        return finish();

    // Nothing the manifest says counts before its signature holds.
    TReleaseInfo info;
    // The release info is parsed only from the comment VerifyMinisign returns as verified, so
    // nothing is printed from an unverified signature.
    try {
        const TMinisignVerified verified =
            VerifyMinisign(ParseMinisignSignature(*signatureText), *manifestText, {key});
        info = ParseReleaseInfo(verified.TrustedComment);
        AOut << "sequence: " << info.Sequence << '\n'
             << "expires: " << info.Expires.toString(Qt::ISODate) << '\n'
             << "channel: " << info.Channel << '\n'
             << "key id: " << MinisignKeyIdText(verified.KeyId) << '\n';
    } catch (const Exception& E) {
        lines << Line(SignatureFileName, E.Message());
        return finish();
    }
    // An expiry equal to the current time already counts as expired. Expiry and channel are
    // reported, but the files are still checked.
    if (info.Expires <= QDateTime::currentDateTimeUtc())
        lines << Line(
            SignatureFileName,
            QStringLiteral("the release expired at %1").arg(info.Expires.toString(Qt::ISODate)));
    // An empty requested channel accepts any.
    if (!AOptions.Channel.isEmpty() && info.Channel != AOptions.Channel)
        lines << Line(SignatureFileName,
                      QStringLiteral("the release is for the channel \"%1\", not \"%2\"")
                          .arg(info.Channel, AOptions.Channel));

    TReleaseManifest manifest;
    try {
        // Parsed only after the signature holds; a parse failure ends the check, since there are
        // no entries to compare.
        manifest = TReleaseManifest::Parse(*manifestText);
    } catch (const EReleaseManifestError& E) {
        lines << Line(ManifestFileName, E.Message());
        return finish();
    }

    // Only the manifest and signature are left out here, so leftover temporaries of make count as
    // files not in the manifest.
    const TReleaseListing listing = folder.List({ManifestFileName, SignatureFileName});
    QList<TReleaseProblem> problems = listing.Problems;
    const QSet<QByteArray> present(listing.Files.cbegin(), listing.Files.cend());
    // A file the listing refused has its reason already; "missing" would only repeat it.
    QSet<QByteArray> refused;
    for (const TReleaseProblem& problem : listing.Problems)
        refused.insert(problem.Path);
    QSet<QByteArray> listed;
    qint64 totalSize = 0;
    for (const TManifestEntry& entry : manifest.Entries()) {
        // Compared as UTF-8 bytes, the form in which the listing gives names.
        const QByteArray path = entry.Path.toUtf8();
        listed.insert(path);
        // A listed file that is absent gets at most one line, and no digest is attempted.
        if (!present.contains(path)) {
            if (!refused.contains(path))
                problems.append({path, QStringLiteral("missing; the manifest lists it")});
            continue;
        }
        try {
            const TFileDigest digest = folder.Digest(path);
            totalSize += digest.Size;
            // A negative size means the manifest gave none, so only the digest is compared. A size
            // mismatch is reported alone; example: 10 bytes on disk against 12 listed gives "10
            // bytes, the manifest says 12".
            if (entry.Size >= 0 && digest.Size != entry.Size)
                problems.append({path, QStringLiteral("%1, the manifest says %2")
                                           .arg(Plural(digest.Size, "byte", "bytes"),
                                                QString::number(entry.Size))});
            else if (digest.Sha256 != entry.Sha256)
                problems.append({path, QStringLiteral("the SHA-256 differs from the manifest's")});
        } catch (const Exception& E) {
            problems.append({path, E.Message()});
        }
    }
    // The reverse pass runs once listed holds every entry's path.
    for (const QByteArray& file : listing.Files) {
        if (!listed.contains(file))
            problems.append(
                {file, QStringLiteral("not in the manifest; a desktop would not install it")});
    }
    // These per-file lines follow any signature, expiry or channel lines already collected.
    std::stable_sort(
        problems.begin(), problems.end(),
        [](const TReleaseProblem& A, const TReleaseProblem& B) { return A.Path < B.Path; });
    for (const TReleaseProblem& problem : std::as_const(problems))
        lines << Line(problem.Path, problem.Reason);
    // The summary counts the manifest's entries and the bytes of the files that hashed; it appears
    // only when nothing failed, expiry and channel included.
    if (lines.isEmpty())
        AOut << "verified: " << Plural(manifest.Entries().size(), "file", "files") << ", "
             << Plural(totalSize, "byte", "bytes") << '\n';
    return finish();
}
