#pragma once

// TStatusForm: the small window that tells the user that a long server operation is running: a
// heading ("Выполнение..."), an information line, a progress bar (a normal bar or a running one)
// and up to two buttons, "Скрыть" (mrOk: let the operation go on in the background) and
// "Отмена" (mrCancel, also Esc).
//
// Modal states. ShowModal shows the window application-modal and runs a modal loop until a
// modal result is set (a button, Esc, the close box: mrCancel; Close: mrClose); Hide and Show
// during the loop hide and show the window without ending it. setModal puts the window into a
// modal state without a loop: the windows of the application that are visible at that moment
// are blocked (TWindowBlocker), and the window is shown and activated; unsetModal lets them go.
// While the window is in a modal state, a button, Esc or the close box only set ModalResult (and
// end a running loop); outside one they set it and the close box hides the window.
//
// Main thread only. The window raises nothing of its own.

#include "runtime/DialogTypes.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;
class TEllipsisLabel;

class TStatusForm final : public QDialog
{
    Q_OBJECT

public:
    // Invisible, 471 by 141, centred on the screen; both buttons visible. The controls carry the
    // object names "pabInfo", "labCaption", "labInfo", "ProgressBar", "panButtons",
    // "btnBackground", "btnCancel".
    explicit TStatusForm(QWidget* AOwner = nullptr);
    // Lets blocked windows go when the window is still in the modal state of setModal.
    ~TStatusForm() override;

    QString Caption() const;
    void SetCaption(const QString& AValue);
    QString Info() const;
    void SetInfo(const QString& AValue);
    // True: a normal bar showing Position against Max; false: a running bar. True at the start.
    bool ProgressMode() const noexcept { return FProgressMode; }
    void SetProgressMode(bool AValue);
    // The bar's range is 0 to Max (100 at the start, never below 0); Position stays inside it.
    int Max() const noexcept { return FMax; }
    void SetMax(int AValue);
    int Position() const noexcept { return FPosition; }
    void SetPosition(int AValue);

    void SetButtonsVisible(bool ACancel, bool ABackground);

    // Shows the window modally and returns its modal result; the window is hidden afterwards.
    // A call while a ShowModal of this window runs returns mrNone at once.
    TModalResult ShowModal();
    // In a modal state (ShowModal or setModal): ModalResult := mrClose, which ends a running
    // loop. Otherwise closes (hides) the window.
    void Close();
    // Blocks the other visible windows (TWindowBlocker::Block), marks the window modal, shows
    // and activates it. Nested calls, also of several status windows, stack.
    void setModal();
    // Releases what setModal blocked and clears the modal mark; the window stays visible. A
    // second call does nothing.
    void unsetModal();

    // In ShowModal or between setModal and unsetModal.
    bool InModalState() const noexcept { return FModalLoop != nullptr || FModalMark; }
    TModalResult ModalResult() const noexcept { return FModalResult; }
    // Sets the modal result; a result other than mrNone ends a running ShowModal.
    void SetModalResult(TModalResult AValue);

public Q_SLOTS:
    // Esc: "Отмена" when it is visible; nothing otherwise.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void UpdateBar();
    void ReleaseWindows();

    bool FProgressMode = true;
    int FMax = 100;
    int FPosition = 0;
    TModalResult FModalResult = mrNone;
    bool FModalMark = false;
    QEventLoop* FModalLoop = nullptr;
    // The windows setModal blocked, the latest first.
    QList<QPointer<QWidget>> FWindowList;

    QWidget* pabInfo = nullptr;
    QLabel* labCaption = nullptr;
    TEllipsisLabel* labInfo = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QWidget* panButtons = nullptr;
    QPushButton* btnBackground = nullptr;
    QPushButton* btnCancel = nullptr;
};
