#pragma once

// TDialogScript: answers the modal windows that the code under test opens, one answer per
// window, in order, through the real widgets (buttons clicked as a user would). Create it right
// before the call that shows them:
//
//     TDialogScript script({PressCaption("Да")});
//     server.Open(...);
//     ASSERT_EQ(script.Seen().size(), 1);
//
// Each window is read before it is answered (Seen: its class, text and buttons). A window that
// appears when no answer is left is recorded too, counted in Unexpected() and closed; when a
// window stays open longer than the time-out it is closed by force and TimedOut() turns true, so
// that no test hangs on a dialog.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

struct TDialogSeen
{
    QString Class; // "QMessageBox", "TMsgDlg", "TNErrorDlg"
    // QMessageBox: its text; TMsgDlg: its message; TNErrorDlg: the title, then the messages of
    // its error tree, one per line.
    QString Text;
    // TMsgDlg: its type (mtWarning, mtInformation...); -1 for the others.
    int Type = -1;
    // The visible push buttons from left to right: the object name, or the caption when there is
    // none.
    QStringList Buttons;
};

class TDialogScript final : public QObject
{
public:
    using TAnswer = std::function<void(QWidget* AWindow)>;

    explicit TDialogScript(QList<TAnswer> AAnswers, int ATimeoutMs = 20000);

    const QList<TDialogSeen>& Seen() const noexcept { return FSeen; }
    int Answered() const noexcept { return FNext; }
    int Unexpected() const noexcept { return FUnexpected; }
    bool TimedOut() const noexcept { return FTimedOut; }

private:
    void Poll();
    void CloseAll();

    QList<TAnswer> FAnswers;
    int FTimeoutMs;
    int FNext = 0;
    int FUnexpected = 0;
    bool FTimedOut = false;
    bool FBusy = false;
    QList<TDialogSeen> FSeen;
    QPointer<QWidget> FLast;
    QElapsedTimer FClock;
    QTimer FTimer;
};

// Clicks the visible push button with the object name AName (TMsgDlg: "btnOK", "btnYes"...;
// TNErrorDlg: "btnYes", "btnYesToAll", "btnCancel").
TDialogScript::TAnswer PressButton(const QString& AName);
// Clicks the visible button whose caption is ACaption (the buttons of a QMessageBox).
TDialogScript::TAnswer PressCaption(const QString& ACaption);
// Runs ABefore (with the window still open), then AAnswer.
TDialogScript::TAnswer After(std::function<void()> ABefore, TDialogScript::TAnswer AAnswer);
