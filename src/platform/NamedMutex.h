#pragma once

// A named mutex shared by the processes of one user: an exclusive flock(2) on a lock file in
// UserTempFolder, dropped by the kernel however the holder ends. Names compare exactly. Two
// objects of one name conflict even within a process. One thread per object.

#include <QString>

class TNamedMutex final
{
public:
    explicit TNamedMutex(const QString& AName);
    // Releases the mutex when this object holds it.
    ~TNamedMutex();

    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    const QString& Name() const noexcept { return FName; }

    // Takes the mutex without waiting: true when this object holds it, false when another does.
    // Raises Exception when the lock file cannot be opened.
    bool Create();
    // Lets the mutex go; nothing happens when this object does not hold it.
    void Release() noexcept;
    bool IsOwned() const noexcept { return FHandle >= 0; }

    // True while any holder, this process included, has it. Raises Exception when the lock file
    // exists but cannot be opened.
    static bool IsHeld(const QString& AName);

    // The process that holds the mutex AName, as the kernel's lock table (/proc/locks) tells;
    // 0 when nobody holds it or the table does not say. Never raises.
    static qint64 HolderProcessId(const QString& AName) noexcept;

    // The lock file of the name (in UserTempFolder, which it may create).
    static QString LockFilePath(const QString& AName);
    // The name escaped one-to-one into a plain file name: letters, digits, "_", "-" kept, other
    // UTF-8 bytes "%XX"; too long names become their SHA-256 digest.
    static QString LockFileName(const QString& AName);

private:
    QString FName;
    int FHandle = -1;
};
