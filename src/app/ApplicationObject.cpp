#include "app/ApplicationObject.h"

#include "common/Exceptions.h"
#include "runtime/BootLog.h"
#include "ui/HeadlessRun.h"

#include <QApplication>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace {

int* ArgumentCount = nullptr;
char** ArgumentValues = nullptr;
// The arguments the application object was made with: main()'s, plus the platform when the
// start-up chose one. Qt keeps references to both for the life of the object.
int ApplicationArgumentCount = 0;
std::vector<char*> ApplicationArguments;
char PlatformOption[] = "-platform";
char OffscreenPlatform[] = "offscreen";
std::unique_ptr<QApplication> Application;

QtMessageHandler PreviousMessageHandler = nullptr;

// The offscreen platform warns at every window it shows that it cannot pass size hints on; on a
// platform without a screen that says nothing.
void FilterPlatformWarnings(QtMsgType AType, const QMessageLogContext& AContext,
                            const QString& AMessage)
{
    if (AType == QtWarningMsg &&
        AMessage.contains(QLatin1String("does not support propagateSizeHints()")))
        return;
    if (PreviousMessageHandler)
        PreviousMessageHandler(AType, AContext, AMessage);
    else
        qt_message_output(AType, AContext, AMessage);
}

bool HasPlatformOption(int AArgc, char** AArgv)
{
    for (int i = 1; i < AArgc; ++i) {
        if (std::strcmp(AArgv[i], "-platform") == 0 || std::strcmp(AArgv[i], "--platform") == 0)
            return true;
    }
    return false;
}

// Whether the X server that DISPLAY names accepts a connection now.
bool CanOpenXDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

} // namespace

bool NeedsOffscreenPlatform(int AArgc, char** AArgv)
{
    // A platform the user asked for, or a Wayland session, is left to Qt.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || HasPlatformOption(AArgc, AArgv) ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    return !CanOpenXDisplay();
}

void SetApplicationArguments(int& AArgc, char** AArgv)
{
    ArgumentCount = &AArgc;
    ArgumentValues = AArgv;
}

QApplication* InitApplication()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    if (!ArgumentCount)
        throw Exception(QStringLiteral("The application object has no arguments"));
    ApplicationArguments.assign(ArgumentValues, ArgumentValues + *ArgumentCount);
    // The platform goes to Qt's own arguments only: the switch list was read from main()'s
    // arguments before, so the client never sees it.
    if (NeedsOffscreenPlatform(*ArgumentCount, ArgumentValues)) {
        ApplicationArguments.push_back(PlatformOption);
        ApplicationArguments.push_back(OffscreenPlatform);
    }
    ApplicationArgumentCount = static_cast<int>(ApplicationArguments.size());
    ApplicationArguments.push_back(nullptr);
    if (!PreviousMessageHandler)
        PreviousMessageHandler = qInstallMessageHandler(FilterPlatformWarnings);
    Application =
        std::make_unique<QApplication>(ApplicationArgumentCount, ApplicationArguments.data());
    // Closing the settings window, the only main window, ends the message loop.
    QApplication::setQuitOnLastWindowClosed(true);
    // Nobody could answer a box on a platform without a screen.
    if (IsHeadlessPlatform()) {
        SetHeadlessRun(true);
        SetHeadlessReportSink([](const QString& AText) { WriteBootLog(AText); });
    }
    return Application.get();
}

void DoneApplication() noexcept
{
    Application.reset();
    SetHeadlessRun(false);
    SetHeadlessReportSink(nullptr);
}

bool IsHeadlessPlatform()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}
