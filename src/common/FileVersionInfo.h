#pragma once

// The version information of an executable file: the version block (see VersionResource.h) of
// our ELF executables' ".fileversion" section, or the RT_VERSION resource of a PE file. A file
// without one (any other file, a missing or unreadable one, a damaged one) has no version
// information: IsEmpty() is true and every query answers empty. Nothing here raises.
//
// A value record; an instance belongs to one thread at a time.

#include "common/VersionResource.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

class TFileVersionInfo
{
public:
    // Reads the version block of AFileName, or of the running program's own file when it is
    // empty; replaces whatever was read before.
    void Init(const QString& AFileName);
    // The same for a file already open for reading (random access; its position changes).
    void Init(QIODevice& AFile);

    // True when no version block was read.
    bool IsEmpty() const { return FInfo.isEmpty(); }

    // The size in bytes of the block read; 0 when there is none.
    int Size() const { return FSize; }
    // The raw block read; empty when there is none.
    const QByteArray& Info() const { return FInfo; }

    // Copies the fixed file information; false when there is no block or its root holds no
    // valid fixed information.
    bool GetFixedInfo(TVSFixedFileInfo& FileInfo) const;

    // The file version as "major.minor", with AMinorInfo as "major.minor.release.build"; empty
    // when unavailable.
    QString GetVerStr(bool AMinorInfo) const;

    // A value of the string table of the block's first translation, such as "ProductName",
    // trimmed; empty when there is no block, no translation or no such key.
    QString GetStringInfo(const QString& AKey) const;

    // "%d.%d" of the high and low 16 bits.
    static QString ToStr(quint32 AVersion);
    // Init(AFileName) then GetVerStr(AMinorInfo).
    static QString GetFileVerStr(const QString& AFileName, bool AMinorInfo);
    // The same for the running program's own file.
    static QString GetExeVerStr(bool AMinorInfo);

private:
    int FSize = 0;
    QByteArray FInfo;
};
