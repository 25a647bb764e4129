/*
 * Keeps main()'s argument pointers and the QApplication this module made at file scope.
 * SetApplicationArguments must run before InitApplication, which builds the object from them once.
 * DoneApplication destroys only that object.
 */
#include "app/control/ApplicationObject.h"

#include "common/Exceptions.h"

#include <QApplication>
#include <memory>

namespace {

int* ArgumentCount = nullptr;
char** ArgumentValues = nullptr;
std::unique_ptr<QApplication> Application;

} // namespace

void SetApplicationArguments(int& AArgc, char** AArgv)
{
    ArgumentCount = &AArgc;
    ArgumentValues = AArgv;
}

QApplication* InitApplication()
{
    // An application object made elsewhere is returned but not stored, so DoneApplication leaves
    // it alone.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    if (!ArgumentCount)
        throw Exception(QStringLiteral("The application object has no arguments"));
    Application = std::make_unique<QApplication>(*ArgumentCount, ArgumentValues);
    // Closing the settings window, the only main window, ends the message loop.
    QApplication::setQuitOnLastWindowClosed(true);
    return Application.get();
}

void DoneApplication() noexcept
{
    Application.reset();
}

bool IsHeadlessPlatform()
{
    const QString platform = QGuiApplication::platformName();
    // Any other platform name counts as a screen someone can see.
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}
