#include "update/DirectoryListing.h"

#include "common/Exceptions.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>

namespace {

[[noreturn]] void RaiseListError(const QString& AFolder, int AError)
{
    throw Exception(
        QStringLiteral("Cannot list folder \"%1\". %2").arg(AFolder, qt_error_string(AError)));
}

[[noreturn]] void RaiseStatError(const QString& APath, int AError)
{
    throw Exception(QStringLiteral("Cannot read the attributes of \"%1\". %2")
                        .arg(APath, qt_error_string(AError)));
}

TEntryKind KindOfMode(mode_t AMode)
{
    if (S_ISREG(AMode))
        return TEntryKind::ekFile;
    if (S_ISDIR(AMode))
        return TEntryKind::ekFolder;
    return TEntryKind::ekOther;
}

// "Gone" answers of stat: nothing there, a dangling link, or a path component that is no
// longer a folder.
bool IsGoneError(int AError)
{
    return AError == ENOENT || AError == ENOTDIR;
}

TSearchRec SearchRecOfStat(const QString& AName, const struct stat& AStat)
{
    TSearchRec rec;
    rec.Name = AName;
    rec.IsFolder = S_ISDIR(AStat.st_mode);
    rec.Size = rec.IsFolder ? 0 : static_cast<qint64>(AStat.st_size);
    rec.Time = FileTimeToDateTime(AStat.st_mtim);
    return rec;
}

} // namespace

TDirectoryListing::TDirectoryListing(const QString& AFolder) : FFolder(AFolder)
{
    RefreshTimeZone();
    const QByteArray folder = QFile::encodeName(AFolder);
    FDir.reset(opendir(folder.constData()));
    if (!FDir && errno != ENOENT)
        RaiseListError(AFolder, errno);
}

TDirectoryListing::~TDirectoryListing() = default;

bool TDirectoryListing::Next()
{
    if (!FDir)
        return false;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(FDir.get());
        if (!entry) {
            if (errno != 0)
                RaiseListError(FFolder, errno);
            return false;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        FRawName = QByteArray(name);
        FName = QFile::decodeName(FRawName);
        FType = entry->d_type;
        FStatState = 0;
        return true;
    }
}

bool TDirectoryListing::StatEntry()
{
    if (FStatState == 0) {
        // Relative to the open folder: no path walk per entry. Links are followed.
        if (fstatat(dirfd(FDir.get()), FRawName.constData(), &FStat, 0) == 0) {
            FStatState = 1;
        } else if (IsGoneError(errno)) {
            FStatState = -1;
        } else {
            RaiseStatError(FFolder + QLatin1Char('/') + FName, errno);
        }
    }
    return FStatState == 1;
}

TEntryKind TDirectoryListing::Kind()
{
    // The kind the folder reports is enough for plain files and folders; links and file systems
    // that report no kind need a stat.
    if (FType == DT_REG)
        return TEntryKind::ekFile;
    if (FType == DT_DIR)
        return TEntryKind::ekFolder;
    if (FType != DT_LNK && FType != DT_UNKNOWN)
        return TEntryKind::ekOther;
    return StatEntry() ? KindOfMode(FStat.st_mode) : TEntryKind::ekOther;
}

bool TDirectoryListing::GetSearchRec(TSearchRec& ARec)
{
    if (!StatEntry())
        return false;
    ARec = SearchRecOfStat(FName, FStat);
    return true;
}

TDateTime FileTimeToDateTime(const struct timespec& ATime)
{
    // localtime_r rather than QDateTime: Qt re-reads the time zone (a stat of /etc/localtime) on
    // every conversion, which doubled the system calls of an inventory. The zone is re-read once
    // per listing instead (RefreshTimeZone).
    const time_t seconds = ATime.tv_sec;
    struct tm local = {};
    if (!localtime_r(&seconds, &local))
        return 0;
    TDateTime date = 0;
    TDateTime time = 0;
    if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date) ||
        !TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                       static_cast<int>(ATime.tv_nsec / 1000000), time))
        return 0;
    // Before the base date the time of day lies in the magnitude of the fraction.
    return date >= 0 ? date + time : date - time;
}

void RefreshTimeZone()
{
    tzset();
}

bool ReadSearchRec(const QString& APath, TSearchRec& ARec)
{
    RefreshTimeZone();
    struct stat st = {};
    if (stat(QFile::encodeName(APath).constData(), &st) != 0) {
        if (IsGoneError(errno))
            return false;
        RaiseStatError(APath, errno);
    }
    if (KindOfMode(st.st_mode) == TEntryKind::ekOther)
        return false;
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    ARec = SearchRecOfStat(APath.mid(slash + 1), st);
    return true;
}
