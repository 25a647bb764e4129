/*
 * Locates and reads the machine's trust file, refusing it unless every check passes. LoadTrustFile
 * treats only an absent name as no trust file, opens it without following links, judges ownership,
 * mode and size on the opened descriptor, walks its folders to the root, keeps it out of the
 * program folder, then parses keys and the channel line by line.
 */
#include "update/TrustFile.h"

#include "common/NError.h"
#include "platform/FileDescriptor.h"
#include "update/FileOperations.h"
#include "update/UpdateStaging.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 MaxTrustFileSize = 64 * 1024;
const QString ChannelKey = QStringLiteral("channel=");

[[noreturn]] void RaiseNotAccepted(const QString& APath, const QString& AReason)
{
    RaiseUpdateRefused(
        QStringLiteral("Обновление отменено: файл доверенных ключей %1 не принят").arg(APath),
        AReason);
}

bool OwnerTrusted(uid_t AOwner)
{
    // Root or this process's effective user; any other owner is refused.
    return AOwner == 0 || AOwner == geteuid();
}

// Every folder from the root down to AFolder: owned by root or the running user, and writable by
// nobody else unless the sticky bit keeps others from renaming what is not theirs.
void CheckFolders(const QString& APath, const QString& AFolder)
{
    // Each level is checked with stat, which follows links; "/etc/ClientUpdater" is checked, then
    // "/etc", then "/".
    QString folder = AFolder;
    for (;;) {
        struct stat st = {};
        if (stat(QFile::encodeName(folder).constData(), &st) != 0)
            RaiseNotAccepted(APath, QStringLiteral("Its folder %1 cannot be read: %2")
                                        .arg(folder, QString::fromLocal8Bit(strerror(errno))));
        // For example root's /tmp with mode 1777 passes through the sticky bit, while a folder
        // with mode 0775 is refused.
        if (!OwnerTrusted(st.st_uid) ||
            ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0))
            RaiseNotAccepted(
                APath, QStringLiteral("Its folder %1 can be changed by other users.").arg(folder));
        if (folder == QLatin1String("/"))
            return;
        folder = QFileInfo(folder).path();
    }
}

} // namespace

QString TrustFilePath()
{
    const QByteArray named = qgetenv(TrustFileVariable);
    return named.isEmpty() ? QString::fromLatin1(DefaultTrustFilePath) : QFile::decodeName(named);
}

std::optional<TTrustFile> LoadTrustFile(const QString& AProgramFolder)
{
    const QString path = TrustFilePath();
    const QByteArray diskName = QFile::encodeName(path);
    struct stat st = {};
    // lstat does not follow links, so a dangling link still exists here and is then refused when
    // open meets it under O_NOFOLLOW.
    if (lstat(diskName.constData(), &st) != 0 && errno == ENOENT)
        return std::nullopt;
    if (!path.startsWith(QLatin1Char('/')))
        RaiseNotAccepted(path, QStringLiteral("The path is not absolute."));

    // Opened without following a link and without waiting on a pipe; judged on what was opened.
    const TFileDescriptor file(
        open(diskName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0)
        RaiseNotAccepted(path, QString::fromLocal8Bit(strerror(errno)));
    // These checks use fstat of the opened descriptor, so they judge the very file that is read,
    // not whatever the name points to later.
    if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        RaiseNotAccepted(path, QStringLiteral("It is not a regular file."));
    if (!OwnerTrusted(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        RaiseNotAccepted(path,
                         QStringLiteral("It can be changed by other users (owner %1, mode %2).")
                             .arg(st.st_uid)
                             .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    if (st.st_size > MaxTrustFileSize)
        RaiseNotAccepted(path, QStringLiteral("It is larger than %1 bytes.").arg(MaxTrustFileSize));
    const QString folder = QFileInfo(path).path();
    CheckFolders(path, folder);
    const QString canonicalFolder = CanonicalPath(folder);
    const QString program = CanonicalPath(AProgramFolder);
    // The "/" appended to the program path keeps "/opt/app2" from counting as inside "/opt/app";
    // an empty canonical program path skips the test.
    if (!program.isEmpty() &&
        (canonicalFolder == program || canonicalFolder.startsWith(program + QLatin1Char('/'))))
        RaiseNotAccepted(path,
                         QStringLiteral("It lies in the program folder, which updates write."));

    QByteArray text(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    // Exactly st_size bytes are read; EINTR retries, and an early end or a read error refuses the
    // file.
    while (got < text.size()) {
        const ssize_t count = read(file.Get(), text.data() + got, size_t(text.size() - got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            RaiseNotAccepted(path, QStringLiteral("It cannot be read."));
        got += count;
    }

    TTrustFile trust;
    trust.Path = path;
    trust.UserOwned = st.st_uid != 0;
    static const QRegularExpression ChannelName(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    // Every line is counted, skipped ones included, so the number in a message is the line's place
    // in the file.
    int lineNumber = 0;
    for (QByteArray line : text.split('\n')) {
        ++lineNumber;
        // trimmed also drops a trailing "\r", so files with CRLF line ends parse the same.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith("untrusted comment:"))
            continue;
        const QString lineText = QString::fromUtf8(line);
        if (lineText.startsWith(ChannelKey)) {
            const QString channel = lineText.mid(ChannelKey.size());
            // A second channel line is refused even when it repeats the first; a valid name is 1
            // to 64 letters, digits, dots, underscores or hyphens.
            if (!trust.Channel.isEmpty() || !ChannelName.match(channel).hasMatch())
                RaiseNotAccepted(
                    path, QStringLiteral("Line %1: a second or invalid channel.").arg(lineNumber));
            trust.Channel = channel;
            continue;
        }
        try {
            trust.Keys.append(ParseMinisignPublicKey(line));
        } catch (const Exception& e) {
            RaiseNotAccepted(path, QStringLiteral("Line %1: %2").arg(lineNumber).arg(e.Message()));
        }
    }
    if (trust.Keys.isEmpty())
        RaiseNotAccepted(path, QStringLiteral("It holds no public key."));
    return trust;
}
