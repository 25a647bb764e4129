#pragma once

// IUserInteraction: how the server client and the update engines reach the user; they never open
// a window themselves. Each box has a stable identifier (TUserBox) for tests and logs.
// Without an interaction set, every box is reported to standard error and the boot log and gets
// its default answer, which never lets an error pass (see each method). Main thread only.

#include <QString>
#include <memory>

// The boxes, by what they ask or tell.
enum class TUserBox {
    // Question: the user already has an open session that a new login would close.
    ReplaceOpenSession,
    // Question: the connection to the application server was lost; try to restore it?
    Reconnect,
    // The server's error with its details and the buttons that ignore it (TIgnoreAnswer).
    IgnoreServerError,
    // Warning: the warnings a server task's answer carried.
    TaskWarnings,
    // Information: the hints a server task's answer carried.
    TaskHints,
    // Error: a failure of work run on the main thread for a background job.
    BackgroundFailure,
    // The status window of a server job that runs in the background.
    JobStatus,
};

// The stable name of ABox ("replace-open-session", ...), for logs and test output.
QString UserBoxName(TUserBox ABox);

// A server error as the ignore dialog shows it.
struct TServerErrorView
{
    QString ErrorData;
    QString Message;
    QString ExInfo;
    bool Ignorable = false;
    bool HasIgnoreParams = false;
};

enum class TIgnoreAnswer {
    // Cancel, Escape or closing the window: the error stands.
    DoNotIgnore,
    // Ignore the cases this error names, and resend.
    Ignore,
    // Ignore every case of the error's codes, and resend.
    IgnoreAll,
};

// How the modal status window ended.
enum class TStatusAnswer {
    // Its background button: the window goes, the job goes on.
    Background,
    // Its cancel button, Escape or its close box: the job is to be cancelled.
    Cancel,
    // Close was called (the job ended).
    Closed,
};

// The status window of one background job.
class IStatusWindow
{
public:
    virtual ~IStatusWindow() = default;

    // The job's current step.
    virtual void SetInfo(const QString& AText) = 0;
    // True: a bar from 0 to Max at Position; false: a running bar without an end.
    virtual void SetProgressMode(bool AValue) = 0;
    virtual void SetMax(int AValue) = 0;
    virtual void SetPosition(int AValue) = 0;
    // Runs until a button ends it or Close is called.
    virtual TStatusAnswer ShowModal() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Ends a running ShowModal with Closed; otherwise closes the window.
    virtual void Close() = 0;
};

class IUserInteraction
{
public:
    virtual ~IUserInteraction() = default;

    // A yes/no question; true for "yes". Default: false.
    virtual bool Confirm(TUserBox ABox, const QString& AText) = 0;
    // A warning, an information, an error message, each with the one button OK.
    virtual void Warn(TUserBox ABox, const QString& AText) = 0;
    virtual void Inform(TUserBox ABox, const QString& AText) = 0;
    virtual void ShowError(TUserBox ABox, const QString& AText) = 0;
    // The server error AError with the ignore buttons it allows. Default: DoNotIgnore.
    virtual TIgnoreAnswer AskIgnore(TUserBox ABox, const TServerErrorView& AError) = 0;
    // A new, hidden status window; null (the default) means none: the job runs in the background.
    virtual std::unique_ptr<IStatusWindow> OpenStatusWindow(TUserBox ABox, bool ACancelButton,
                                                            bool ABackgroundButton) = 0;
    // Closes the main window, ending the application. Default: asks the application to quit.
    virtual void CloseMainWindow() = 0;
    // The busy cursor, nested: shown from the first Begin to the last End. Default: nothing.
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
    // Runs pending events during long work; the default does too.
    virtual void ProcessEvents() = 0;
};

// The interaction set by the program, or the default one. Never null.
IUserInteraction& UserInteraction();
std::shared_ptr<IUserInteraction> CurrentUserInteraction();
// Sets the interaction; null puts the default back.
void SetUserInteraction(std::shared_ptr<IUserInteraction> AInteraction);

// Sets an interaction for the length of a scope and puts the previous one back.
class TScopedUserInteraction final
{
public:
    explicit TScopedUserInteraction(std::shared_ptr<IUserInteraction> AInteraction);
    ~TScopedUserInteraction();
    TScopedUserInteraction(const TScopedUserInteraction&) = delete;
    TScopedUserInteraction& operator=(const TScopedUserInteraction&) = delete;

private:
    std::shared_ptr<IUserInteraction> FPrevious;
};

// The busy cursor for the length of a scope.
class TBusyScope final
{
public:
    TBusyScope();
    ~TBusyScope();
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    // The one that showed the cursor hides it, even if another was set in between.
    std::shared_ptr<IUserInteraction> FInteraction;
};
