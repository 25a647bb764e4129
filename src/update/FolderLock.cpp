#include "update/FolderLock.h"

#include "common/Exceptions.h"
#include "common/NError.h"
#include "runtime/BootLog.h"
#include "runtime/UserInteraction.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int LockWait = 30000;
constexpr int PollMilliseconds = 100;

} // namespace

TFolderLock::TFolderLock(const QString& AFolder, int AWaitMilliseconds)
{
    FFd = open(QFile::encodeName(NativePath(AFolder)).constData(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0)
        RaiseStepFailed("open the folder", NativePath(AFolder));
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (flock(FFd, LOCK_EX | LOCK_NB) == 0) {
            FHeld = true;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            WriteBootLog(QStringLiteral("The program folder cannot be locked: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        if (waited.elapsed() >= AWaitMilliseconds)
            break;
        QThread::msleep(PollMilliseconds);
        UserInteraction().ProcessEvents();
    }
    close(FFd);
    FFd = -1;
    const QString message = QStringLiteral("Папку программы ") + NativePath(AFolder) +
                            QStringLiteral(" обновляет другой процесс.");
    WriteBootLog(message);
    throw ENError(message, -1);
}

TFolderLock::~TFolderLock()
{
    if (FFd >= 0)
        close(FFd);
}

int TFolderLock::DefaultWait()
{
    return LockWait;
}

void TFolderLock::SetDefaultWait(int AMilliseconds)
{
    LockWait = AMilliseconds;
}
