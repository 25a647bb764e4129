#include "runtime/BootLog.h"

#include "common/Exceptions.h"
#include "common/SafeText.h"
#include "runtime/AppGlobals.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

QString BootLogFolder;

namespace {

const QString LineDateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");
const QByteArray Utf8ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

// Folders and the log are the user's own: the XDG base directory rules ask for 0700 folders,
// and the log may hold server names and error details.
const QFile::Permissions PrivateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions PrivateFile = QFile::ReadOwner | QFile::WriteOwner;

// The base data folder of the XDG rules: $XDG_DATA_HOME, ignored unless absolute, else
// $HOME/.local/share. Empty when neither gives an absolute path.
QString XdgDataHome()
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(dataHome))
        return QDir::cleanPath(dataHome);
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return QDir::cleanPath(home + QStringLiteral("/.local/share"));
    return QString();
}

qint64 BootLogLimit = DefaultBootLogLimit;

// Moves a full log to its one previous file (replacing an older one), so that the next line
// starts a new file. A failure leaves the log where it is: it grows on.
void RollBootLog(const QString& APath)
{
    const QByteArray from = QFile::encodeName(APath);
    const QByteArray to = QFile::encodeName(APath + QLatin1String(PreviousBootLogSuffix));
    ::rename(from.constData(), to.constData());
}

QString LogFileName()
{
    if (LogSuffix.isEmpty())
        return QStringLiteral("VyrBoot.log");
    return QStringLiteral("VyrBoot_") + LogSuffix + QStringLiteral(".log");
}

} // namespace

bool MakePrivatePath(const QString& APath)
{
    QStringList missing;
    QString path = QDir::cleanPath(APath);
    while (!QFileInfo::exists(path)) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    const QDir root;
    for (const QString& level : missing) {
        if (!root.mkdir(level, PrivateFolder) && !QFileInfo(level).isDir())
            return false;
    }
    return QFileInfo(APath).isDir();
}

QString GetUserDataFolder()
{
    const QString dataHome = XdgDataHome();
    if (dataHome.isEmpty())
        throw Exception(QStringLiteral("Не удалось определить папку данных пользователя: "
                                       "не заданы переменные окружения XDG_DATA_HOME и HOME"));
    if (!MakePrivatePath(dataHome))
        throw Exception(QStringLiteral("Не удалось создать папку данных пользователя \"") +
                        dataHome + QStringLiteral("\""));
    // cleanPath leaves a trailing "/" only on the root folder itself.
    const QString folder = dataHome.endsWith(QLatin1Char('/')) ? dataHome : dataHome + u'/';
    return folder + AppName + u'/';
}

void InitBootLogFolder()
{
    BootLogFolder = GetUserDataFolder() + QStringLiteral("ClientLog/");
    // A failure here only means the lines are lost later; logging never stops the start-up.
    MakePrivatePath(BootLogFolder);
}

void WriteBootLog(const QString& AText) noexcept
{
    try {
        // Before InitBootLogFolder the path would be relative to whatever folder is current; a
        // stray log there helps nobody.
        if (BootLogFolder.isEmpty())
            return;
        const QString path = BootLogFolder + LogFileName();
        QFile file(path);
        // Append never truncates, and creates the file when missing. Unbuffered with one
        // write() of the whole line keeps lines of concurrent writers apart.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                       PrivateFile))
            return;
        if (BootLogLimit > 0 && file.size() >= BootLogLimit) {
            file.close();
            RollBootLog(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                           PrivateFile))
                return;
        }
        QByteArray line;
        if (file.size() == 0)
            line = Utf8ByteOrderMark;
        // Texts from outside are in it: no escape sequence reaches the terminal of whoever reads
        // the log. A message's own line breaks stay (it spans several physical lines); names
        // are escaped whole where a line takes them in.
        line += (QDateTime::currentDateTime().toString(LineDateTimeFormat) + u' ' +
                 EscapeControlCharacters(AText, TControlEscape::KeepLineBreaks) +
                 QStringLiteral("\r\n"))
                    .toUtf8();
        file.write(line);
    } catch (...) {
        // Logging must never disturb its caller (out of memory while building the line).
    }
}

void SetBootLogLimit(qint64 ABytes) noexcept
{
    BootLogLimit = ABytes < 0 ? 0 : ABytes;
}

qint64 GetBootLogLimit() noexcept
{
    return BootLogLimit;
}

void LogError(const std::exception& AError) noexcept
{
    try {
        WriteBootLog(ExceptionClassName(AError) + QStringLiteral(": ") + ExceptionMessage(AError));
    } catch (...) {
    }
}
