#pragma once

// TMsgDlg: the modal message dialog, sized to its text, with the type's icon and a row of buttons
// with Russian captions. The error layout (IsErrorLayout) is resizable and unfolds a details
// panel with the second text. Esc gives mrCancel or clicks the row's cancel button; Ctrl+C copies
// message and details. Main thread only; the static functions own the dialog they show and do
// not raise once it is built.

#include "runtime/DialogTypes.h"

#include <QDialog>
#include <QList>
#include <QRect>
#include <QString>
#include <exception>

class QAction;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

class TMsgDlg : public QDialog
{
    Q_OBJECT

public:
    // The controls' object names are their member names ("memMsg", "btnOk", ...).
    explicit TMsgDlg(QWidget* AParent = nullptr);
    ~TMsgDlg() override;

    // The properties, set before Init.
    const QString& DlgMessage() const noexcept { return FMsg; }
    void SetDlgMessage(const QString& AValue) { FMsg = AValue; }
    const QString& Info() const noexcept { return FInfo; }
    void SetInfo(const QString& AValue) { FInfo = AValue; }
    TMsgDlgType DlgType() const noexcept { return FDlgType; }
    void SetDlgType(TMsgDlgType AValue) { FDlgType = AValue; }
    TMsgDlgButtons DlgBtns() const noexcept { return FBtns; }
    void SetDlgBtns(TMsgDlgButtons AValue) { FBtns = AValue; }

    // Type error, or a details text without buttons.
    bool IsErrorLayout() const noexcept;

    // Lays the dialog out for its properties and plays the type's sound. Call once, before
    // showing. Always true.
    bool Init();

    // The bottom row in member order, after Init.
    const QList<QPushButton*>& Buttons() const noexcept { return FButtons; }

    // Shows a dialog modally and returns its result. Sender is unused.
    static TModalResult ShowDlg(TMsgDlgType ADlgType, QObject* Sender, const QString& AMsg,
                                const QString& AInfo, TMsgDlgButtons AButtons);
    static TModalResult ShowConfirmation(QObject* Sender, const QString& Msg,
                                         TMsgDlgButtons Buttons);
    static TModalResult ShowInformation(QObject* Sender, const QString& Msg,
                                        TMsgDlgButtons Buttons);
    // Information with a details text and no buttons: the error layout.
    static TModalResult ShowInformation(QObject* Sender, const QString& Msg, const QString& AInfo);
    static TModalResult ShowWarning(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons);
    // An error dialog for E, with message and details taken from an ENError or a server error
    // document where E carries one.
    static void ShowException(QObject* Sender, const std::exception& E);

    // AValue given for 120 dpi, at APixelsPerInch, rounded to the nearest integer.
    static int Scaled(int AValue, int APixelsPerInch);

protected:
    void showEvent(QShowEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;

public Q_SLOTS:
    // The close box ends the dialog with mrCancel.
    void reject() override;

private:
    int Scaled(int AValue) const;
    QRect MeasureText(const QWidget* AControl, const QString& AText, int AWidth) const;
    void SetupPanels();
    void LayoutMessage();
    void LayoutInfo();
    void CreateButtons();
    void UpdateHeight();
    void SetupIcon();
    void PlayTypeSound();
    void ApplyConstraints();
    void FreezeSize(bool ABoth);
    void ClearConstraints();
    void HideCarets();
    void AfterShowMessage();
    void actShowInfoExecute();
    void actHideInfoExecute();
    void actCopyInfoExecute();
    void SetInfoAction(QAction* AAction);
    int MemMsgWidth() const;
    int MemMsgClientHeight() const;

    QString FMsg;
    QString FInfo;
    TMsgDlgType FDlgType = mtCustom;
    TMsgDlgButtons FBtns;
    int FInitWidth = 0;
    // The height pnlInfo gets when the details are unfolded.
    int FInfoHeight = 0;
    bool FAfterShowPending = false;

    QVBoxLayout* FLayout = nullptr;
    QWidget* pnlTop = nullptr;
    QWidget* pnlIcon = nullptr;
    QLabel* imgIcon = nullptr;
    QWidget* pnlMsg = nullptr;
    QVBoxLayout* FMsgLayout = nullptr;
    QPlainTextEdit* memMsg = nullptr;
    QWidget* pnlInfoBtns = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnInfo = nullptr;
    QWidget* pnlButtons = nullptr;
    QWidget* pnlInfo = nullptr;
    QPlainTextEdit* memInfo = nullptr;
    QAction* actShowInfo = nullptr;
    QAction* actHideInfo = nullptr;
    QAction* actCopyInfo = nullptr;
    QAction* FInfoAction = nullptr;
    QList<QPushButton*> FButtons;
};

// Every line feed that does not follow a carriage return becomes CR LF.
QString NormalizeLineBreaks(const QString& AText);
