#pragma once

// The lock that keeps two updaters (of any users) from working in one program folder at once: an
// open-file-description write lock on the lock file FolderLockFileName in the folder, dropped by
// the kernel however the process ends. Only who may write the folder can take it: the file is
// made with read and write for exactly the classes (owner, group, others) that may write the
// folder, and a write lock needs a descriptor open for writing, so a user who can only read the
// folder can neither open the file nor block those who can update it. The holder removes the
// file before it lets go; one left by a killed holder is taken over (and removed) by the next.
// On a file system that cannot lock, or where the file cannot be made (a folder this user cannot
// write), the lock is not held and the update goes on (logged).

#include <QLatin1String>
#include <QString>

// Ends in the journal's suffix: no update ever lists, copies or deletes it.
inline constexpr QLatin1String FolderLockFileName("~update.lock.~jnl");

class TFolderLock final
{
public:
    // Takes the lock, waiting up to AWaitMilliseconds (window messages processed meanwhile).
    // Raises ENError (code -1, logged) "Папку программы " + folder + " обновляет другой
    // процесс." when the wait ends without it, EOSError when the folder cannot be opened.
    TFolderLock(const QString& AFolder, int AWaitMilliseconds);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Whether the lock is held (false on a file system that cannot lock).
    bool IsHeld() const noexcept { return FHeld; }

    // The wait of the locks made by the update engines and the start-up's recovery (30 s unless
    // set; for tests).
    static int DefaultWait();
    static void SetDefaultWait(int AMilliseconds);

private:
    // One try: true when held; false with errno (EWOULDBLOCK: another holder).
    bool TryLock();

    int FFolderFd = -1;
    int FFd = -1;
    bool FHeld = false;
};
