#pragma once

// The lock that keeps two updaters, of one user or of different users, from working in one
// program folder at once: an exclusive flock on the folder's own descriptor. Nothing is created
// in the folder, and the kernel drops the lock when the process ends, however it ends.
//
// On a file system that cannot lock (some network file systems) the lock is not held; the update
// then goes on as before such locks existed, and the boot log says so.

#include <QString>

class TFolderLock final
{
public:
    // Takes the lock on AFolder, waiting up to AWaitMilliseconds for another holder to let it go
    // (checking every 100 ms, with the window messages processed in between when there is an
    // application). Raises ENError (code -1) "Папку программы " + folder + " обновляет другой
    // процесс." (also in the boot log) when the wait ends without the lock, and EOSError when
    // the folder cannot be opened.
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
