#include "platform/UserTempFolder.h"

#include "common/Exceptions.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemErrorText(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

// A folder is private when it is a real folder of the effective user that no one else can
// enter. lstat, not stat: a link planted in a shared folder must not redirect us.
bool IsPrivateFolder(const QByteArray& APath, QString* AReason)
{
    struct stat info
    {};
    if (::lstat(APath.constData(), &info) != 0) {
        if (AReason)
            *AReason = SystemErrorText(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        if (AReason)
            *AReason = QStringLiteral("it is not a folder");
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        if (AReason)
            *AReason = QStringLiteral("it belongs to another user");
        return false;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        if (AReason)
            *AReason = QStringLiteral("other users have access to it");
        return false;
    }
    return true;
}

QString AbsoluteDirFromEnvironment(const char* AName)
{
    const QString value = qEnvironmentVariable(AName);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return {};
    return QDir::cleanPath(value);
}

} // namespace

QString UserTempFolder()
{
    // A relative XDG_RUNTIME_DIR is invalid by the XDG rules and is ignored, as is one that
    // someone else could look into.
    const QString runtime = AbsoluteDirFromEnvironment("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsPrivateFolder(QFile::encodeName(runtime), nullptr))
        return runtime;

    QString base = AbsoluteDirFromEnvironment("TMPDIR");
    if (base.isEmpty())
        base = QStringLiteral("/tmp");
    const QString folder =
        base + QStringLiteral("/Dravik-") + QString::number(static_cast<qulonglong>(::geteuid()));
    const QByteArray native = QFile::encodeName(folder);

    // mkdir is atomic: either we make the folder with our mode, or it exists and is checked.
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        throw Exception(QStringLiteral("Cannot create the temporary folder \"%1\": %2")
                            .arg(folder, SystemErrorText(errno)));
    QString reason;
    if (!IsPrivateFolder(native, &reason))
        throw Exception(
            QStringLiteral("The temporary folder \"%1\" cannot be used: %2").arg(folder, reason));
    return folder;
}
