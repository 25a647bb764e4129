/*
 * Reads a file's version information block and answers version queries from it. Init with a name
 * opens the named file, or the running program's own image when the name is empty, and only when
 * it is a regular file. Init on a device then picks the ELF section reader or the PE resource
 * reader by the file's header and keeps the block cut to its root's length. GetFixedInfo and
 * GetStringInfo query the stored block through VersionQueryValue, and GetVerStr builds on
 * GetFixedInfo; an empty block makes each of them answer empty or false.
 */
#include "common/FileVersionInfo.h"

#include "common/ElfSectionReader.h"
#include "common/PeResourceReader.h"

#include <QFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file the kernel started this process from, even if it was renamed since.
const char SelfExecutable[] = "/proc/self/exe";
const char ElfVersionSection[] = ".fileversion";

// Opens a regular file for reading. A FIFO or device must not be opened the ordinary way: opening
// or reading it could block or never end.
bool OpenRegularFile(const QString& AFileName, QFile& AFile)
{
    const QByteArray path = QFile::encodeName(AFileName);
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer. O_NOCTTY keeps a terminal
    // from becoming the controlling one. O_CLOEXEC keeps the descriptor out of started programs.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status = {};
    // The type is checked on the opened descriptor rather than the name, so the file checked is
    // the file read. On success the QFile owns the descriptor; every failure closes it here.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !AFile.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

QByteArray ReadVersionBlock(QIODevice& AFile)
{
    QByteArray data;
    if (IsElfFile(AFile)) {
        if (!ReadElfSection(AFile, ElfVersionSection, MaxVersionBlockSize, data))
            return {};
    } else if (IsPeFile(AFile)) {
        if (!ReadPeResource(AFile, RT_VERSION, MaxVersionBlockSize, data))
            return {};
    } else {
        return {};
    }
    // A section may be padded after the block; the block's root says where it ends.
    return data.left(VersionBlockLength(data));
}

} // namespace

void TFileVersionInfo::Init(const QString& AFileName)
{
    QFile file;
    if (OpenRegularFile(AFileName.isEmpty() ? QString::fromLatin1(SelfExecutable) : AFileName,
                        file)) {
        Init(file);
    } else {
        // A failed open drops any previous block, so no stale version is reported.
        FInfo.clear();
        FSize = 0;
    }
}

void TFileVersionInfo::Init(QIODevice& AFile)
{
    FInfo = ReadVersionBlock(AFile);
    // The size is set together with the block, so Size() always matches Info().
    FSize = static_cast<int>(FInfo.size());
}

bool TFileVersionInfo::GetFixedInfo(TVSFixedFileInfo& FileInfo) const
{
    TVersionValue root;
    return !IsEmpty() && VersionQueryValue(FInfo, QStringLiteral("\\"), root) &&
           DecodeFixedFileInfo(root.Data, FileInfo);
}

QString TFileVersionInfo::GetVerStr(bool AMinorInfo) const
{
    TVSFixedFileInfo fixed;
    if (!GetFixedInfo(fixed))
        return {};
    QString result = ToStr(fixed.dwFileVersionMS);
    if (AMinorInfo)
        result += u'.' + ToStr(fixed.dwFileVersionLS);
    return result;
}

QString TFileVersionInfo::GetStringInfo(const QString& AKey) const
{
    if (IsEmpty())
        return {};
    TVersionValue translation;
    // The first translation entry is two little-endian 16-bit words, language then code page.
    // Fewer than four bytes gives no usable entry.
    if (!VersionQueryValue(FInfo, QStringLiteral("\\VarFileInfo\\Translation"), translation) ||
        translation.Data.size() < 4)
        return {};
    const auto language = qFromLittleEndian<quint16>(translation.Data.constData());
    const auto codePage = qFromLittleEndian<quint16>(translation.Data.constData() + 2);
    TVersionValue value;
    // For example, language 0x0419 and code page 0x04B0 give "\\StringFileInfo\\041904b0\\"
    // followed by the key, in four-digit lower-case hex.
    const QString path =
        QString::asprintf("\\StringFileInfo\\%.4x%.4x\\", language, codePage) + AKey;
    if (!VersionQueryValue(FInfo, path, value))
        return {};
    return value.Text().trimmed();
}

QString TFileVersionInfo::ToStr(quint32 AVersion)
{
    // For example, 0x0002000A gives "2.10".
    return QString::asprintf("%u.%u", AVersion >> 16, AVersion & 0xFFFF);
}

QString TFileVersionInfo::GetFileVerStr(const QString& AFileName, bool AMinorInfo)
{
    TFileVersionInfo info;
    info.Init(AFileName);
    return info.GetVerStr(AMinorInfo);
}

QString TFileVersionInfo::GetExeVerStr(bool AMinorInfo)
{
    return GetFileVerStr(QString(), AMinorInfo);
}
