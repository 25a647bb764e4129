#pragma once

// TStatusForm: the window shown while a long server operation runs: heading, information line,
// progress bar, and the buttons "Скрыть" (mrOk: go on in the background) and "Отмена"
// (mrCancel, also Esc). In a modal state (ShowModal, or setModal without a loop) a button, Esc
// or the close box only set ModalResult; outside one the close box also hides the window.
// Main thread only; raises nothing of its own.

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
    // Hidden, centred, both buttons visible; object names are the member names.
    explicit TStatusForm(QWidget* AOwner = nullptr);
    // Releases what setModal still blocks.
    ~TStatusForm() override;

    QString Caption() const;
    void SetCaption(const QString& AValue);
    QString Info() const;
    void SetInfo(const QString& AValue);
    // True (initially): Position against Max; false: a running bar.
    bool ProgressMode() const noexcept { return FProgressMode; }
    void SetProgressMode(bool AValue);
    // Max starts at 100 and is never negative; Position is kept within 0..Max.
    int Max() const noexcept { return FMax; }
    void SetMax(int AValue);
    int Position() const noexcept { return FPosition; }
    void SetPosition(int AValue);

    void SetButtonsVisible(bool ACancel, bool ABackground);

    // Application-modal until a result is set; Hide/Show inside do not end it. Hidden afterwards.
    // A nested call returns mrNone at once.
    TModalResult ShowModal();
    // In a modal state: ModalResult := mrClose (ends a running loop). Otherwise hides.
    void Close();
    // Blocks the other visible windows (TWindowBlocker), shows and activates this one. Calls
    // stack, across status windows too.
    void setModal();
    // Undoes setModal; the window stays visible. Idempotent.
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
