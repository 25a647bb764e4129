#include "app/StartError.h"

#include "app/ApplicationObject.h"
#include "common/Exceptions.h"
#include "common/SafeText.h"
#include "runtime/BootLog.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <cstdio>

QString StartErrorText(const std::exception& AError)
{
    return ExceptionClassName(AError) + QStringLiteral(": ") + ExceptionMessage(AError);
}

int ReportStartError(const std::exception& AError) noexcept
{
    try {
        if (dynamic_cast<const EAbort*>(&AError))
            return StartErrorExitCode;
        const QString text = StartErrorText(AError);
        WriteErrorLine(text);
        // On the offscreen platform nobody could close the box.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) && !IsHeadlessPlatform())
            ShowMessageBox(text, MB_ICONERROR);
    } catch (...) {
        // The process ends with the error's exit code whatever happens while telling of it.
    }
    return StartErrorExitCode;
}
