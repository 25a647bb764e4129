/*
 * Holds the process-wide IUserInteraction: a slot the program may fill, and a shared windowless
 * default used whenever the slot is empty. CurrentUserInteraction picks between them, and
 * UserInteraction dereferences that choice. TScopedUserInteraction saves the slot and restores it
 * at scope end; TBusyScope pairs BeginBusy and EndBusy on the same object. The default reports
 * every box to standard error and the boot log and gives the answer that lets no error pass.
 */
#include "runtime/UserInteraction.h"

#include "common/SafeText.h"
#include "runtime/BootLog.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

// No window: each box is reported and answered with its default.
class TDefaultUserInteraction final : public IUserInteraction
{
public:
    bool Confirm(TUserBox ABox, const QString& AText) override
    {
        // Answers "no", so no question is ever approved without a user.
        ReportUnshown(ABox, AText);
        return false;
    }
    void Warn(TUserBox ABox, const QString& AText) override { ReportUnshown(ABox, AText); }
    void Inform(TUserBox ABox, const QString& AText) override { ReportUnshown(ABox, AText); }
    void ShowError(TUserBox ABox, const QString& AText) override { ReportUnshown(ABox, AText); }
    TIgnoreAnswer AskIgnore(TUserBox ABox, const TServerErrorView& AError) override
    {
        ReportUnshown(ABox, AError.Message);
        // The server error stands; nothing is resent.
        return TIgnoreAnswer::DoNotIgnore;
    }
    std::unique_ptr<IStatusWindow> OpenStatusWindow(TUserBox, bool, bool) override
    {
        // No window: the caller runs the job in the background.
        return nullptr;
    }
    void CloseMainWindow() override
    {
        // Without an application object there is no loop to quit, so nothing happens.
        if (QCoreApplication::instance())
            QCoreApplication::quit();
    }
    void BeginBusy() override {}
    void EndBusy() override {}
    // Still run without windows: the session-end request and the sockets need them.
    void ProcessEvents() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }

private:
    static void ReportUnshown(TUserBox ABox, const QString& AText) noexcept
    {
        // Reporting must not throw out of a box call; a failure only loses the line.
        try {
            // A message list ends with a line break, which would leave an empty log line.
            QString text = AText;
            // Each trailing '\r' or '\n' is chopped, so "a\r\n" logs as "a".
            while (text.endsWith(u'\n') || text.endsWith(u'\r'))
                text.chop(1);
            const QString line = QStringLiteral("No user interface, box not shown (") +
                                 UserBoxName(ABox) + QStringLiteral("): ") + text;
            WriteErrorLine(line);
            WriteBootLog(line);
        } catch (...) {
        }
    }
};

std::shared_ptr<IUserInteraction> DefaultInteraction()
{
    // Made once on the first call and shared by every caller afterwards.
    static const std::shared_ptr<IUserInteraction> interaction =
        std::make_shared<TDefaultUserInteraction>();
    return interaction;
}

std::shared_ptr<IUserInteraction>& SetInteraction()
{
    // Empty until SetUserInteraction fills it; empty means the default is used.
    static std::shared_ptr<IUserInteraction> interaction;
    return interaction;
}

} // namespace

QString UserBoxName(TUserBox ABox)
{
    switch (ABox) {
    case TUserBox::ReplaceOpenSession:
        return QStringLiteral("replace-open-session");
    case TUserBox::Reconnect:
        return QStringLiteral("reconnect");
    case TUserBox::IgnoreServerError:
        return QStringLiteral("ignore-server-error");
    case TUserBox::TaskWarnings:
        return QStringLiteral("task-warnings");
    case TUserBox::TaskHints:
        return QStringLiteral("task-hints");
    case TUserBox::BackgroundFailure:
        return QStringLiteral("background-failure");
    case TUserBox::JobStatus:
        return QStringLiteral("job-status");
    }
    // A value outside the named boxes still gets a name, for example 9 gives "box-9".
    return QStringLiteral("box-%1").arg(static_cast<int>(ABox));
}

IUserInteraction& UserInteraction()
{
    return *CurrentUserInteraction();
}

std::shared_ptr<IUserInteraction> CurrentUserInteraction()
{
    const std::shared_ptr<IUserInteraction>& set = SetInteraction();
    // A copy of the pointer, so the caller keeps the object alive even if another interaction is
    // set meanwhile.
    return set ? set : DefaultInteraction();
}

void SetUserInteraction(std::shared_ptr<IUserInteraction> AInteraction)
{
    SetInteraction() = std::move(AInteraction);
}

TScopedUserInteraction::TScopedUserInteraction(std::shared_ptr<IUserInteraction> AInteraction)
    : FPrevious(SetInteraction())
{
    SetUserInteraction(std::move(AInteraction));
}

TScopedUserInteraction::~TScopedUserInteraction()
{
    SetUserInteraction(std::move(FPrevious));
}

TBusyScope::TBusyScope() : FInteraction(CurrentUserInteraction())
{
    // The interaction is held, so EndBusy reaches the object that showed the cursor.
    FInteraction->BeginBusy();
}

TBusyScope::~TBusyScope()
{
    FInteraction->EndBusy();
}
