/*
 * Keeps, per program folder, a text record of each installed file's SHA-256 with the size,
 * modification and change times and inode it had, so that a later run can vouch for a file whose
 * stat still matches without hashing it again. Load parses the record into a map keyed by
 * case-folded key. Vouches and Record compare or refresh entries against lstat through StateOf,
 * and Save writes the whole map back in one step. FileSha256 supplies the digests the other calls
 * take.
 */
#include "update/InstalledState.h"

#include "common/Sha256.h"
#include "platform/FileDescriptor.h"
#include "runtime/BootLog.h"
#include "runtime/RunReport.h"
#include "update/FileOperations.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A record is a line per file; 200000 files of a few hundred bytes each at most.
constexpr qint64 MaxRecordSize = qint64(128) << 20;
const QByteArray RecordHeader = "ClientUpdater installed state 1";

// The record is named by the first 32 hex digits of the SHA-256 of the canonical folder path, so
// each folder maps to one file with no escaping of its path. The path is empty when either folder
// cannot be resolved, which Load and Save treat as no record.
QString RecordPath(const QString& AProgramFolder)
{
    const QString state = UserStateFolder();
    const QString folder = CanonicalPath(AProgramFolder);
    if (state.isEmpty() || folder.isEmpty())
        return QString();
    const QByteArray name =
        QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex();
    return state + QStringLiteral("/Installed/") + QString::fromLatin1(name.left(32));
}

// E.g. 2 s and 5 ns give 2000000005, so times that differ only below a second still compare
// unequal.
qint64 Nanoseconds(const struct timespec& ATime)
{
    return qint64(ATime.tv_sec) * 1000000000 + ATime.tv_nsec;
}

} // namespace

bool TInstalledState::StateOf(const QString& ADiskPath, TFileState& AState)
{
    struct stat st = {};
    // lstat does not follow a symbolic link, and a link is not a regular file, so a link is never
    // vouched for or recorded.
    if (lstat(QFile::encodeName(ADiskPath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    AState.Size = st.st_size;
    AState.ModifiedNs = Nanoseconds(st.st_mtim);
    AState.ChangedNs = Nanoseconds(st.st_ctim);
    AState.Inode = st.st_ino;
    return true;
}

TInstalledState TInstalledState::Load(const QString& AProgramFolder)
{
    TInstalledState state;
    QByteArray text;
    const QString path = RecordPath(AProgramFolder);
    if (path.isEmpty() || !ReadSmallFile(path, MaxRecordSize, text))
        return state;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != RecordHeader)
        return state;
    // "<sha256 hex> <size> <mtime ns> <ctime ns> <inode> <key>"; a line that does not read so
    // is left out, which only costs its file a hash.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.size() < 6)
            continue;
        TFileState file;
        bool ok[4] = {};
        file.Sha256 = QByteArray::fromHex(fields[0]);
        file.Size = fields[1].toLongLong(&ok[0]);
        file.ModifiedNs = fields[2].toLongLong(&ok[1]);
        file.ChangedNs = fields[3].toLongLong(&ok[2]);
        file.Inode = fields[4].toULongLong(&ok[3]);
        // The key starts after the five fields and their five spaces, so it may hold spaces
        // itself: in "<hex> 10 1 2 3 bin/my file" it is "bin/my file".
        const QString key =
            QString::fromUtf8(lines[i].mid(fields[0].size() + fields[1].size() + fields[2].size() +
                                           fields[3].size() + fields[4].size() + 5));
        // A digest that does not decode to 32 bytes, a number that does not parse or an empty key
        // drops only this line.
        if (file.Sha256.size() == 32 && ok[0] && ok[1] && ok[2] && ok[3] && !key.isEmpty())
            state.FFiles.insert(key.toCaseFolded(), file);
    }
    return state;
}

bool TInstalledState::Vouches(const QString& AKey, const QString& ADiskPath,
                              const QByteArray& ASha256) const
{
    const auto recorded = FFiles.constFind(AKey.toCaseFolded());
    if (recorded == FFiles.constEnd() || recorded->Sha256 != ASha256)
        return false;
    // Copying the given digest in makes the defaulted equality compare only the stat fields, the
    // digests having matched above.
    TFileState now;
    now.Sha256 = ASha256;
    return StateOf(ADiskPath, now) && now == *recorded;
}

void TInstalledState::Record(const QString& AKey, const QString& ADiskPath,
                             const QByteArray& ASha256)
{
    TFileState file;
    file.Sha256 = ASha256;
    if (!StateOf(ADiskPath, file))
        return;
    // A key not yet recorded is inserted with Size -1, which no stat gives, so a new entry always
    // counts as a change.
    TFileState& recorded = FFiles[AKey.toCaseFolded()];
    if (recorded == file)
        return;
    recorded = file;
    FChanged = true;
}

bool TInstalledState::Save(const QString& AProgramFolder) const noexcept
{
    try {
        const QString path = RecordPath(AProgramFolder);
        if (path.isEmpty() || !MakePrivatePath(path.left(path.lastIndexOf(u'/'))))
            return false;
        QByteArray text = RecordHeader + '\n';
        for (auto it = FFiles.cbegin(); it != FFiles.cend(); ++it) {
            const TFileState& file = it.value();
            // Keys are stored case-folded, so a saved record loads back to the same map.
            text += file.Sha256.toHex() + ' ' + QByteArray::number(file.Size) + ' ' +
                    QByteArray::number(file.ModifiedNs) + ' ' + QByteArray::number(file.ChangedNs) +
                    ' ' + QByteArray::number(file.Inode) + ' ' + it.key().toUtf8() + '\n';
        }
        // QSaveFile writes a temporary file that commit renames over the record, so a reader never
        // meets a half-written one.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return file.write(text) == text.size() && file.commit();
    } catch (...) {
        return false;
    }
}

QByteArray FileSha256(const QString& APath)
{
    const TFileDescriptor file(
        open(QFile::encodeName(APath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    TSha256 digest;
    if (file.Get() < 0 || !digest.AddFile(file.Get()))
        return QByteArray();
    return digest.Final();
}
