#pragma once

// IUserInteraction: how the server client and the update engines reach the user; they never open
// a window themselves. Each box has a stable identifier (TUserBox) for tests and logs.
// Without an interaction set, every box is reported to standard error and the boot log and gets
// its default answer, which never lets an error pass (see each method). Main thread only.

#include <QString>
#include <memory>

// The boxes, by what they ask or tell.
enum class TUserBox {
    ReplaceOpenSession, // question: a new login would close the user's open session
    Reconnect,          // question: restore the lost server connection?
    IgnoreServerError,  // the server's error with its ignore buttons
    TaskWarnings,       // warnings a server task's answer carried
    TaskHints,          // hints a server task's answer carried
    BackgroundFailure,  // error of main-thread work done for a background job
    JobStatus,          // status window of a background server job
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
    DoNotIgnore, // cancel, Escape, close box: the error stands
    Ignore,      // ignore the cases this error names, and resend
    IgnoreAll,   // ignore every case of the error's codes, and resend
};

// How the modal status window ended.
enum class TStatusAnswer {
    Background, // the window goes, the job goes on
    Cancel,     // cancel button, Escape or close box
    Closed,     // Close was called (the job ended)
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
