/*
 * Backs each test with a QTemporaryDir that is created on construction and throws
 * std::runtime_error when it cannot be. Every file helper resolves its relative path through
 * PathOf, and the read and write helpers throw instead of returning a status, so a caller never
 * checks results.
 */
#include "TempFolder.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

TempFolder::TempFolder()
{
    if (!FDir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QString TempFolder::PathOf(const QString& ARelative) const
{
    return FDir.filePath(ARelative);
}

QString TempFolder::WriteFile(const QString& ARelative, const QByteArray& AContent) const
{
    const QString path = PathOf(ARelative);
    // Making the parent folders first lets one call write a nested path such as
    // "dist/lib/core.so". A short write counts as a failure, just as a failed open does.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

QByteArray TempFolder::ReadFile(const QString& ARelative) const
{
    QFile file(PathOf(ARelative));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.fileName().toStdString());
    return file.readAll();
}

bool TempFolder::Exists(const QString& ARelative) const
{
    return QFileInfo::exists(PathOf(ARelative));
}

QString TempFolder::MakeFolder(const QString& ARelative) const
{
    const QString path = PathOf(ARelative);
    QDir().mkpath(path);
    return path;
}
