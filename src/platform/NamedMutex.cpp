#include "platform/NamedMutex.h"

#include "common/Exceptions.h"
#include "platform/UserTempFolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

// Escaped names longer than this are hashed, so that the file name stays well below the 255
// bytes a file name may have.
constexpr qsizetype MaxEscapedLength = 200;

// A probe holds a shared lock for an instant (see IsHeld); a creator that meets it tries again
// a few times before it reports the mutex as taken.
constexpr int CreateAttempts = 5;
constexpr auto CreateRetryPause = std::chrono::milliseconds(2);

bool IsKeptAsIs(char AChar)
{
    return (AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z') ||
           (AChar >= '0' && AChar <= '9') || AChar == '_' || AChar == '-';
}

QString SystemErrorText(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

int FlockRetryingOnSignal(int AHandle, int AOperation)
{
    int result;
    do {
        result = ::flock(AHandle, AOperation);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

TNamedMutex::TNamedMutex(const QString& AName) : FName(AName) {}

TNamedMutex::~TNamedMutex()
{
    Release();
}

QString TNamedMutex::LockFileName(const QString& AName)
{
    // "%" itself is escaped, so the mapping is one to one; the result never contains "/" and
    // never starts with ".", so no name can leave the folder or hide in it.
    static const char Hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = AName.toUtf8();
    QByteArray escaped;
    escaped.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (IsKeptAsIs(c)) {
            escaped.append(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            escaped.append('%');
            escaped.append(Hex[byte >> 4]);
            escaped.append(Hex[byte & 0x0F]);
        }
    }
    if (escaped.size() > MaxEscapedLength)
        return QStringLiteral("mutexh-") +
               QString::fromLatin1(
                   QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex()) +
               QStringLiteral(".lock");
    return QStringLiteral("mutex-") + QString::fromLatin1(escaped) + QStringLiteral(".lock");
}

QString TNamedMutex::LockFilePath(const QString& AName)
{
    return UserTempFolder() + QLatin1Char('/') + LockFileName(AName);
}

bool TNamedMutex::Create()
{
    if (IsOwned())
        return true;
    const QString path = LockFilePath(FName);
    const int handle = ::open(QFile::encodeName(path).constData(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (handle < 0)
        throw Exception(QStringLiteral("Cannot open the lock file \"%1\" of the mutex \"%2\": %3")
                            .arg(path, FName, SystemErrorText(errno)));
    for (int attempt = 1; attempt <= CreateAttempts; ++attempt) {
        if (FlockRetryingOnSignal(handle, LOCK_EX | LOCK_NB) == 0) {
            FHandle = handle;
            return true;
        }
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            ::close(handle);
            throw Exception(QStringLiteral("Cannot lock the file \"%1\" of the mutex \"%2\": %3")
                                .arg(path, FName, SystemErrorText(error)));
        }
        if (attempt < CreateAttempts)
            std::this_thread::sleep_for(CreateRetryPause);
    }
    ::close(handle);
    return false;
}

void TNamedMutex::Release() noexcept
{
    if (FHandle < 0)
        return;
    // Closing the only descriptor of the open file drops the lock. The file stays: only the lock
    // matters.
    ::close(FHandle);
    FHandle = -1;
}

bool TNamedMutex::IsHeld(const QString& AName)
{
    const QString path = LockFilePath(AName);
    const int handle =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        if (errno == ENOENT)
            return false;
        throw Exception(QStringLiteral("Cannot open the lock file \"%1\" of the mutex \"%2\": %3")
                            .arg(path, AName, SystemErrorText(errno)));
    }
    // A shared lock conflicts with the holder's exclusive one but not with other probes, and a
    // probe never leaves the mutex taken.
    if (FlockRetryingOnSignal(handle, LOCK_SH | LOCK_NB) == 0) {
        ::close(handle);
        return false;
    }
    const int error = errno;
    ::close(handle);
    if (error == EWOULDBLOCK)
        return true;
    throw Exception(QStringLiteral("Cannot lock the file \"%1\" of the mutex \"%2\": %3")
                        .arg(path, AName, SystemErrorText(error)));
}

qint64 TNamedMutex::HolderProcessId(const QString& AName) noexcept
{
    try {
        struct stat st = {};
        if (::stat(QFile::encodeName(LockFilePath(AName)).constData(), &st) != 0)
            return 0;
        // "1: FLOCK  ADVISORY  WRITE 4711 fd:01:131090 0 EOF": the lock's kind, its holder and
        // the file as major:minor (hex) and inode; a waiter's line has "->" after the number.
        const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') +
                                ':' +
                                QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') +
                                ':' + QByteArray::number(quint64(st.st_ino));
        QFile locks(QStringLiteral("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : locks.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[3] == "WRITE" &&
                fields[5] == file)
                return fields[4].toLongLong();
        }
    } catch (...) {
    }
    return 0;
}
