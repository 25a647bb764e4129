#pragma once

// The version information of an executable (see VersionResource.h). A file without a readable
// block is empty: every query answers empty. Nothing raises. One thread at a time.

#include "common/VersionResource.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

class TFileVersionInfo
{
public:
    // Reads AFileName's block (empty: the running program's), replacing the previous one.
    void Init(const QString& AFileName);
    // The same for an open random-access file; its position changes.
    void Init(QIODevice& AFile);

    bool IsEmpty() const { return FInfo.isEmpty(); }

    int Size() const { return FSize; }
    const QByteArray& Info() const { return FInfo; }

    // False when there is no valid fixed information.
    bool GetFixedInfo(TVSFixedFileInfo& FileInfo) const;

    // "major.minor", or with AMinorInfo "major.minor.release.build"; empty when unavailable.
    QString GetVerStr(bool AMinorInfo) const;

    // A trimmed value ("ProductName", ...) of the first translation's table; empty when none.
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
