#pragma once

// A named mutex shared by the processes of one user.
//
// The mutex is an exclusive flock(2) on a lock file in the user's private temporary folder
// (`UserTempFolder`). The file is named after the mutex name, escaped so that every name maps to
// exactly one plain file name in that folder: letters, digits, "_" and "-" stay, every other
// byte of the UTF-8 name becomes "%XX"; names too long for a file name are replaced by their
// SHA-256 digest. Names are compared exactly (letter case counts). Lock files are left in place:
// only the lock matters, and the kernel drops it when the holding process ends, however it ends.
//
// Two `TNamedMutex` objects of one name conflict even inside one process, as two handles of a
// created mutex would report the name as taken. Not thread-safe per object; separate objects may
// be used from separate threads.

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

    // Takes the mutex without waiting. True: this object now holds it (also when it already
    // did). False: another holder has it. Raises `Exception` when the lock file cannot be opened.
    bool Create();
    // Lets the mutex go; nothing happens when this object does not hold it.
    void Release() noexcept;
    bool IsOwned() const noexcept { return FHandle >= 0; }

    // The probe that stands for opening a mutex by name: true while any holder, this process
    // included, has it. A name that was never created reads as not held. Raises `Exception`
    // when the lock file exists but cannot be opened.
    static bool IsHeld(const QString& AName);

    // The lock file that stands for the name (in `UserTempFolder`, which it may create).
    static QString LockFilePath(const QString& AName);
    // The file name alone: the escaping described above.
    static QString LockFileName(const QString& AName);

private:
    QString FName;
    int FHandle = -1;
};
