/*
 * Opens an anonymous server session and loads the updater parameters; an Exception from either
 * step becomes an error box with its message and a false return.
 */
#include "app/control/StartConnection.h"

#include "app/BootLog.h"
#include "common/Exceptions.h"
#include "server/NServer.h"
#include "update/UpdateEngine.h"

bool ConnectAndLoadParams()
{
    try {
        GlobalServer()->OpenNoBody();
        TUpdateEngine::LoadParamsFromServer();
        return true;
    } catch (const Exception& E) {
        ShowMessageBox(QStringLiteral("Не удалось подключиться к серверу приложения.") +
                           QStringLiteral("\r\r") + E.Message(),
                       MB_ICONERROR);
        return false;
    }
}
