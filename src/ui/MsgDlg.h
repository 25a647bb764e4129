#pragma once

// TMsgDlg: the system's own modal message dialog. It sizes itself to its text (a short text gets
// a narrow dialog with the text centred, a long one wraps at half the screen width and scrolls
// beyond a third of the work area), shows the system icon of its type and a bottom row of
// buttons with Russian captions. A dialog of the error layout (type error, or a details text and
// no buttons) is resizable, has "OK" and ">>" beside the text instead of the bottom row, and
// unfolds a details panel with the second text; it can be made wider but not narrower than at
// first, and taller only while the details are shown.
//
// Keys: Esc ends the dialog with mrCancel (or clicks the row's cancel button "Отмена", mrAbort,
// when there is one); Ctrl+C puts the message and the details on the clipboard; Enter presses
// the default button.
//
// Main thread only. The class functions create the dialog without an owner, show it modally and
// free it before they return. Nothing here raises once the dialog is built.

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
    // The controls carry the object names of the form: "pnlTop", "pnlIcon", "imgIcon", "pnlMsg",
    // "memMsg", "pnlInfoBtns", "btnOk", "btnInfo", "pnlButtons", "pnlInfo", "memInfo"; the
    // bottom row's buttons are created by Init on "pnlButtons".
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

    // Lays the dialog out for its properties: panels, message, details, buttons, height, icon,
    // caption (the application title) and position (centred on the screen); plays the type's
    // sound. Call once, before the dialog is shown. Always true.
    bool Init();

    // The bottom row in member order, after Init.
    const QList<QPushButton*>& Buttons() const noexcept { return FButtons; }

    // Creates a dialog, sets type, details, message and buttons, runs Init, shows it modally and
    // returns its modal result. Sender is accepted for the callers' sake and not used.
    static TModalResult ShowDlg(TMsgDlgType ADlgType, QObject* Sender, const QString& AMsg,
                                const QString& AInfo, TMsgDlgButtons AButtons);
    static TModalResult ShowConfirmation(QObject* Sender, const QString& Msg,
                                         TMsgDlgButtons Buttons);
    static TModalResult ShowInformation(QObject* Sender, const QString& Msg,
                                        TMsgDlgButtons Buttons);
    // Information with a details text and no buttons: the error layout.
    static TModalResult ShowInformation(QObject* Sender, const QString& Msg, const QString& AInfo);
    static TModalResult ShowWarning(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons);
    // An error dialog for E: the "MESSAGE" and "ALTERMSG" texts of an EOleSysError whose message
    // is an XML document, the message and details of an ENError, else E's message; line feeds
    // without a carriage return before them become CR LF.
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
