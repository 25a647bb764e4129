#pragma once

// Obstacles that an administrator meets on real desktops, made for real by a test: the immutable
// flag, a small file system, a read-only mount. They need root, as the tests run here and in CI;
// each maker tells why it failed, so that the test can be skipped saying so. The destructor (or
// Undo) clears every flag and unmounts every mount made, also after a failure.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class TSystemObstacles final
{
public:
    TSystemObstacles() = default;
    ~TSystemObstacles() { Undo(); }
    TSystemObstacles(const TSystemObstacles&) = delete;
    TSystemObstacles& operator=(const TSystemObstacles&) = delete;

    // Runs a system tool; empty when it ended with 0, else what it said and why it ended.
    static QString RunTool(const QString& AProgram, const QStringList& AArguments);

    // Sets the immutable flag on APath; why not, when it fails.
    QString MakeImmutable(const QString& APath);
    // Mounts a small file system of about ABytes on the empty folder AFolder: a tmpfs, else an
    // ext4 image (in AImageFolder) on a loop device. Why neither could be mounted, when neither
    // could.
    QString MountSmallFileSystem(const QString& AFolder, qint64 ABytes,
                                 const QString& AImageFolder);
    // Mounts AFolder onto itself read-only; why not, when that fails.
    QString MountReadOnly(const QString& AFolder);

    // Clears the flags and unmounts, the last mount first.
    void Undo();

    // The bytes free for an unprivileged user on AFolder's file system (-1 when unreadable).
    static qint64 FreeBytes(const QString& AFolder);

private:
    QStringList FFlagged;
    QStringList FMounts;
};
