#pragma once

// What the signed updates installed in a program folder, so that a later run can tell a file is
// still the one installed without reading it: per file its SHA-256 and the size, times and inode
// it had then. Kept per user and folder in "$XDG_STATE_HOME/ClientUpdater/Installed/"; a record
// that is missing, unreadable or out of date only costs a hash of the files it cannot vouch for.
// Main thread only.

#include <QByteArray>
#include <QHash>
#include <QString>

struct stat;

class TInstalledState
{
public:
    // The record of AProgramFolder; empty when there is none or it cannot be read.
    static TInstalledState Load(const QString& AProgramFolder);

    // Whether the file ADiskPath of the key AKey is, by its size, modification and change times
    // and inode, the one recorded with the digest ASha256.
    bool Vouches(const QString& AKey, const QString& ADiskPath, const QByteArray& ASha256) const;
    // Records the file ADiskPath as it is now under AKey with ASha256; nothing when it cannot be
    // read.
    void Record(const QString& AKey, const QString& ADiskPath, const QByteArray& ASha256);
    // Whether a Record changed anything since Load.
    bool Changed() const noexcept { return FChanged; }

    // Writes the record of AProgramFolder in one step (a reader sees the old or the new one).
    // False on failure, which only costs hashes later.
    bool Save(const QString& AProgramFolder) const noexcept;

private:
    struct TFileState
    {
        QByteArray Sha256;
        qint64 Size = -1;
        qint64 ModifiedNs = 0;
        qint64 ChangedNs = 0;
        quint64 Inode = 0;

        bool operator==(const TFileState&) const = default;
    };
    static bool StateOf(const QString& ADiskPath, TFileState& AState);

    // By case-folded key.
    QHash<QString, TFileState> FFiles;
    bool FChanged = false;
};

// The SHA-256 of the file APath (32 raw bytes); empty when it cannot be read.
QByteArray FileSha256(const QString& APath);
