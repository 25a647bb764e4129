#include "app/StartConnection.h"

#include "common/Exceptions.h"
#include "runtime/BootLog.h"
#include "runtime/RunReport.h"
#include "server/NServer.h"
#include "server/NServerTask.h"
#include "ui/MessageBox.h"
#include "update/UpdateEngine.h"

bool ConnectAndLoadParams()
{
    try {
        GlobalServer()->OpenNoBody();
        TUpdateEngine::LoadParamsFromServer();
        return true;
    } catch (const Exception& E) {
        // The message meant for the user: a server error's own text, not the document it came
        // in (which the error list dialog shows where it is wanted).
        const QString message = GetErrorMessage(E);
        WriteBootLog(QStringLiteral("Не удалось подключиться к серверу приложения. ") + message);
        NoteRunOutcome(TRunOutcome::ServerUnreachable, message);
        ShowMessageBox(QStringLiteral("Не удалось подключиться к серверу приложения.") +
                           QStringLiteral("\r\r") + message,
                       MB_ICONERROR);
        return false;
    }
}
