#pragma once

// A temporary folder for one test, removed with everything in it when the test ends.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

class TempFolder
{
public:
    TempFolder();

    // The folder's native path, without a trailing separator.
    QString Path() const { return FDir.path(); }
    // Path() joined with a relative path written with "/".
    QString PathOf(const QString& ARelative) const;

    // Writes a file (creating its folders) and returns its full path.
    QString WriteFile(const QString& ARelative, const QByteArray& AContent) const;
    QByteArray ReadFile(const QString& ARelative) const;
    bool Exists(const QString& ARelative) const;
    QString MakeFolder(const QString& ARelative) const;

private:
    QTemporaryDir FDir;
};
