#pragma once

// The lock that keeps two updaters (of any users) from working in one program folder at once: an
// flock on the folder itself, nothing created in it, dropped by the kernel however the process
// ends. On a file system that cannot lock, the lock is not held and the update goes on (logged).

#include <QString>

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
    int FFd = -1;
    bool FHeld = false;
};
