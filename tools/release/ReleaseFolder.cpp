/*
 * Walks a release folder through descriptors opened relative to one root handle, so that listing,
 * hashing and writing root files never follow a symbolic link below that root. TLister recurses
 * folder by folder: it reads and sorts each folder's names, skips the root names the caller leaves
 * out, and turns bad names, letter-case clashes, unreadable entries and non-regular files into
 * problems. Each regular file it finds goes into the shared TReleaseListing, which List then
 * sorts. Digest reopens a listed path level by level from the root handle before hashing it.
 * PrintableName escapes path bytes for one-line messages.
 */
#include "ReleaseFolder.h"

#include "common/Exceptions.h"
#include "common/Sha256.h"
#include "platform/FileDescriptor.h"

#include <QByteArrayView>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// AValue in upper-case hexadecimal digits, at least AWidth of them.
QString Hex(uint AValue, int AWidth)
{
    // For example, Hex(0x1B, 2) gives "1B". rightJustified pads but never cuts, so a value wider
    // than AWidth keeps all its digits.
    return QString::number(AValue, 16).toUpper().rightJustified(AWidth, u'0');
}

QString SystemError(int AError)
{
    // strerror's text is in the locale's encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(std::strerror(AError));
}

struct TCloseDir
{
    // Lets unique_ptr close the DIR stream, which also closes the descriptor that fdopendir took
    // over.
    void operator()(DIR* ADir) const noexcept { ::closedir(ADir); }
};

// The mode comes from fstatat without following links, or from fstat of an already opened file.
// Anything the tests here do not match gets the general reason.
QString FileTypeText(mode_t AMode)
{
    if (S_ISLNK(AMode))
        return QStringLiteral("a symbolic link; a release holds regular files only");
    if (S_ISFIFO(AMode))
        return QStringLiteral("a named pipe; a release holds regular files only");
    if (S_ISSOCK(AMode))
        return QStringLiteral("a socket; a release holds regular files only");
    if (S_ISCHR(AMode) || S_ISBLK(AMode))
        return QStringLiteral("a device; a release holds regular files only");
    return QStringLiteral("not a regular file; a release holds regular files only");
}

// Why a release manifest cannot hold AName; empty when it can. The rules are the manifest
// reader's (TReleaseManifest::Parse), so that what is listed here reads back there.
QString NameFault(const QByteArray& AName)
{
    // Checked before converting, because fromUtf8 would replace the bad bytes, so the listed name
    // would no longer be the file's.
    if (!QByteArrayView(AName).isValidUtf8())
        return QStringLiteral("the name is not valid UTF-8, which the manifest cannot hold");
    const QString name = QString::fromUtf8(AName);
    for (const QChar c : name) {
        // Other_Control covers the C0 and C1 controls, for example a line feed (0x0A) or ESC
        // (0x1B).
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("the name holds a control character (a line end, a tab, an "
                                  "escape...), which the manifest cannot hold");
    }
    if (name.contains(u'\\'))
        return QStringLiteral("the name holds a backslash, which the manifest cannot hold");
    return {};
}

class TLister
{
public:
    // Keeps references only: the left-out list and the listing must outlive the lister. List makes
    // it as a temporary inside one expression.
    TLister(const QList<QByteArray>& ALeftOut, TReleaseListing& AListing)
        : FLeftOut(ALeftOut), FListing(AListing)
    {}

    // Lists the folder open as AHandle (taking it over), whose path is APrefix ("" for the
    // root, else ending in "/").
    void ListFolder(int AHandle, const QByteArray& APrefix)
    {
        // Takes ownership first, so that the descriptor is closed when fdopendir fails.
        TFileDescriptor handle(AHandle);
        const std::unique_ptr<DIR, TCloseDir> dir(::fdopendir(handle.Get()));
        if (!dir) {
            Problem(APrefix, QStringLiteral("cannot be read: ") + SystemError(errno));
            return;
        }
        // Once fdopendir has succeeded, the DIR owns the descriptor, so it is released here to
        // avoid closing it twice. dirHandle stays valid for fstatat and openat as long as dir
        // lives.
        const int dirHandle = handle.Release();
        QList<QByteArray> names;
        // readdir returns null both at the end and on an error. Only an errno cleared before each
        // call tells the two apart.
        errno = 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
            errno = 0;
        }
        // A read error drops the whole folder, names already read included, as one problem.
        if (errno != 0) {
            Problem(APrefix, QStringLiteral("cannot be read: ") + SystemError(errno));
            return;
        }
        // Byte order decides which of two case-clashing names is kept. "README" (0x52) sorts
        // before "readme" (0x72), so "readme" becomes the problem that points back to "README".
        std::sort(names.begin(), names.end());

        QHash<QString, QByteArray> folded; // the names of this folder, case-folded
        for (const QByteArray& name : std::as_const(names)) {
            // Left-out names apply only in the root. A ClientRelease.sha256 inside a subfolder is
            // listed like any other file.
            if (APrefix.isEmpty() && FLeftOut.contains(name))
                continue;
            const QByteArray path = APrefix + name;
            // A folder with a bad name is reported and not entered.
            if (const QString fault = NameFault(name); !fault.isEmpty()) {
                Problem(path, fault);
                continue;
            }
            const QString key = QString::fromUtf8(name).toCaseFolded();
            // folded is local to one folder, so only siblings can clash. "a/X" and "b/x" both
            // pass.
            if (const auto other = folded.constFind(key); other != folded.constEnd()) {
                Problem(path, QStringLiteral("differs from \"%1\" only in letter case; the "
                                             "client's program folder cannot hold both")
                                  .arg(PrintableName(APrefix + *other)));
                continue;
            }
            // Recorded before the stat, so an entry that cannot be read still blocks a later case
            // variant of its name.
            folded.insert(key, name);
            struct stat status;
            // AT_SYMLINK_NOFOLLOW reports a link as itself, not as its target.
            if (::fstatat(dirHandle, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                Problem(path, QStringLiteral("cannot be read: ") + SystemError(errno));
                continue;
            }
            if (S_ISREG(status.st_mode)) {
                FListing.Files.append(path);
            } else if (S_ISDIR(status.st_mode)) {
                // O_NOFOLLOW refuses a link swapped in after the fstatat. Recursion goes as deep
                // as the folders are nested.
                const int sub = ::openat(dirHandle, name.constData(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                    Problem(path, QStringLiteral("cannot be read: ") + SystemError(errno));
                else
                    ListFolder(sub, path + '/');
            } else {
                Problem(path, FileTypeText(status.st_mode));
            }
        }
    }

private:
    // Prefixes arrive with their trailing "/": "" becomes "." and "lib/" becomes "lib".
    void Problem(const QByteArray& APath, const QString& AReason)
    {
        // The root folder itself is "."; a folder's own path without its final "/".
        QByteArray path = APath.isEmpty() ? QByteArrayLiteral(".") : APath;
        if (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        FListing.Problems.append({path, AReason});
    }

    const QList<QByteArray>& FLeftOut;
    TReleaseListing& FListing;
};

} // namespace

// The path itself is opened without O_NOFOLLOW, so a folder given as a link is followed; only
// below it are links refused. Every other method works relative to FHandle.
TReleaseFolder::TReleaseFolder(const QString& APath) : FPath(APath)
{
    // encodeName gives the file system's 8-bit form of the path.
    FHandle = ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FHandle < 0)
        throw Exception(QStringLiteral("The release folder %1 cannot be opened: %2")
                            .arg(APath, SystemError(errno)));
}

TReleaseFolder::~TReleaseFolder()
{
    ::close(FHandle);
}

TReleaseListing TReleaseFolder::List(const QList<QByteArray>& ALeftOut) const
{
    TReleaseListing listing;
    // Opens "." afresh because the lister takes ownership of the descriptor it gets, while FHandle
    // must stay open.
    const int root = ::openat(FHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        listing.Problems.append(
            {QByteArrayLiteral("."), QStringLiteral("cannot be read: ") + SystemError(errno)});
        return listing;
    }
    TLister(ALeftOut, listing).ListFolder(root, QByteArray());
    // Needed across folders: the recursion puts "a/x" before the later sibling "a.txt", but in
    // byte order '.' (0x2E) comes before '/' (0x2F), so "a.txt" sorts first.
    std::sort(listing.Files.begin(), listing.Files.end());
    // Stable, so the problems of one path keep the order in which they were found.
    std::stable_sort(
        listing.Problems.begin(), listing.Problems.end(),
        [](const TReleaseProblem& A, const TReleaseProblem& B) { return A.Path < B.Path; });
    return listing;
}

TFileDigest TReleaseFolder::Digest(const QByteArray& APath)
{
    // Level by level, so that no symbolic link is followed on the way either.
    const QList<QByteArray> levels = APath.split('/');
    // A duplicate, so that Reset in the loop can close each intermediate folder without ever
    // closing FHandle.
    TFileDescriptor folder(::dup(FHandle));
    if (folder.Get() < 0)
        throw Exception(QStringLiteral("cannot be opened: ") + SystemError(errno));
    // Every level but the last is opened as a folder with O_NOFOLLOW. For "lib/x/y.so" the loop
    // opens "lib", then "x", and the file "y.so" is opened after the loop.
    for (qsizetype i = 0; i + 1 < levels.size(); ++i) {
        const int next = ::openat(folder.Get(), levels[i].constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            throw Exception(QStringLiteral("cannot be opened: ") + SystemError(errno));
        folder.Reset(next);
    }
    // Not blocking, so that a named pipe put in its place is refused rather than waited on.
    const TFileDescriptor file(::openat(folder.Get(), levels.constLast().constData(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0)
        throw Exception(QStringLiteral("cannot be opened: ") + SystemError(errno));
    struct stat status;
    if (::fstat(file.Get(), &status) != 0)
        throw Exception(QStringLiteral("cannot be read: ") + SystemError(errno));
    // fstat on the open descriptor checks the very file that will be read, not what the name
    // points to now.
    if (!S_ISREG(status.st_mode))
        throw Exception(FileTypeText(status.st_mode));

    TSha256 sha256;
    TFileDigest digest;
    // AddFile fills in the size; the reason comes from errno as AddFile left it.
    if (!sha256.AddFile(file.Get(), &digest.Size))
        throw Exception(QStringLiteral("cannot be read: ") + SystemError(errno));
    digest.Sha256 = sha256.Final();
    return digest;
}

// A link in the root makes openat fail because of O_NOFOLLOW, and that raises an exception. Only a
// missing name (ENOENT) gives std::nullopt.
std::optional<QByteArray> TReleaseFolder::ReadRootFile(const QByteArray& AName,
                                                       qsizetype AMaxSize) const
{
    const TFileDescriptor file(
        ::openat(FHandle, AName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw Exception(QStringLiteral("cannot be opened: ") + SystemError(errno));
    }
    struct stat status;
    if (::fstat(file.Get(), &status) != 0)
        throw Exception(QStringLiteral("cannot be read: ") + SystemError(errno));
    if (!S_ISREG(status.st_mode))
        throw Exception(FileTypeText(status.st_mode));
    QByteArray content;
    // One byte more than allowed tells a file that is too large.
    content.resize(AMaxSize + 1);
    qsizetype size = 0;
    while (size < content.size()) {
        const ssize_t read = ::read(file.Get(), content.data() + size,
                                    static_cast<std::size_t>(content.size() - size));
        if (read < 0) {
            // An interrupted read is simply repeated.
            if (errno == EINTR)
                continue;
            throw Exception(QStringLiteral("cannot be read: ") + SystemError(errno));
        }
        // Zero means the end of the file, which may come before the buffer is full.
        if (read == 0)
            break;
        size += read;
    }
    if (size > AMaxSize)
        throw Exception(QStringLiteral("larger than %1 bytes").arg(AMaxSize));
    content.truncate(size);
    return content;
}

void TReleaseFolder::WriteRootFile(const QByteArray& AName, const QByteArray& AContent) const
{
    // Uses errno at the moment of the call, so it must be called right after the failing system
    // call.
    const auto fail = [&AName](const char* AWhat) {
        throw Exception(
            QStringLiteral("%1 cannot be %2: %3")
                .arg(QString::fromUtf8(AName), QLatin1String(AWhat), SystemError(errno)));
    };
    // O_TRUNC rewrites an existing file, which keeps its mode, since 0644 applies only on
    // creation. O_NOFOLLOW refuses to write through a link placed at the name.
    const TFileDescriptor file(::openat(
        FHandle, AName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.Get() < 0)
        fail("created");
    // write may take only part of the buffer, so the loop continues from where it stopped.
    for (qsizetype written = 0; written < AContent.size();) {
        const ssize_t done = ::write(file.Get(), AContent.constData() + written,
                                     static_cast<std::size_t>(AContent.size() - written));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            fail("written");
        }
        written += done;
    }
    // Puts the content on the disk before a later rename can put this file in place.
    if (::fsync(file.Get()) != 0)
        fail("written");
}

void TReleaseFolder::RemoveRootFile(const QByteArray& AName) const
{
    // ENOENT counts as success, so removing a file that is already gone is no error. Flag 0
    // removes only a non-folder.
    if (::unlinkat(FHandle, AName.constData(), 0) != 0 && errno != ENOENT)
        throw Exception(QStringLiteral("%1 cannot be removed: %2")
                            .arg(QString::fromUtf8(AName), SystemError(errno)));
}

void TReleaseFolder::RenameRootFile(const QByteArray& AFrom, const QByteArray& ATo) const
{
    // Both names are in the same folder, so renameat replaces an existing target in one step.
    if (::renameat(FHandle, AFrom.constData(), FHandle, ATo.constData()) != 0)
        throw Exception(
            QStringLiteral("%1 cannot be renamed to %2: %3")
                .arg(QString::fromUtf8(AFrom), QString::fromUtf8(ATo), SystemError(errno)));
    // The rename lasts only once the folder is on the disk.
    if (::fsync(FHandle) != 0)
        throw Exception(
            QStringLiteral("The release folder cannot be flushed: %1").arg(SystemError(errno)));
}

// decodeName reverses encodeName. The result is not escaped, unlike PrintableName's.
QString TReleaseFolder::FullPath(const QByteArray& APath) const
{
    return FPath + u'/' + QFile::decodeName(APath);
}

// Decodes UTF-8 by hand, one sequence at a time, so that each bad byte is escaped alone while
// valid characters around it stay readable.
QString PrintableName(const QByteArray& APath)
{
    QString text;
    text.reserve(APath.size());
    const auto byte = [&text](unsigned char AByte) {
        text += QStringLiteral("\\x") + Hex(AByte, 2);
    };
    for (qsizetype i = 0; i < APath.size();) {
        const auto lead = static_cast<unsigned char>(APath[i]);
        // Only lead bytes that can start a sequence get a length. Continuation bytes 0x80–0xBF,
        // 0xC0, 0xC1 and 0xF5–0xFF get 0 and are escaped, so "a", 0xFF, "b" prints as a\xFFb.
        const qsizetype length = lead < 0x80                    ? 1
                                 : lead >= 0xC2 && lead <= 0xDF ? 2
                                 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                : 0;
        // A sequence cut off by the end of the path is empty, so only its lead byte is escaped;
        // any continuation bytes after it are then escaped one by one.
        const QByteArrayView sequence = length > 0 && i + length <= APath.size()
                                            ? QByteArrayView(APath).sliced(i, length)
                                            : QByteArrayView();
        // For example, C3 followed by "A" fails, so only C3 becomes \xC3 and "A" is read next as
        // itself.
        if (sequence.isEmpty() || !sequence.isValidUtf8()) {
            byte(lead);
            ++i;
            continue;
        }
        i += length;
        const QString character = QString::fromUtf8(sequence);
        const char32_t code = character.toUcs4().value(0);
        const QChar::Category category = QChar::category(code);
        if (code < 0x80 && category == QChar::Other_Control) {
            byte(static_cast<unsigned char>(code));
        } else if (category == QChar::Other_Control || category == QChar::Other_Format ||
                   category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            text += QStringLiteral("\\u") + Hex(static_cast<uint>(code), 4);
        } else if (code == u'\\') {
            text += QStringLiteral("\\\\");
        } else {
            text += character;
        }
    }
    return text;
}
