/*
 * Builds QMessageBox dialogs from a set of TMsgDlgBtn flags: each flag is looked up in
 * StandardButtons for a caption, a Qt role and a modal result, and the result is stored on the
 * button so the clicked button's property becomes the answer. In a headless run no box is built,
 * and HeadlessAnswer works out the result that Escape would give. Confirm, Info, Warn and Error
 * all go through MsgBox, and the AArgs overloads format the message first. Confirm turns a cancel
 * into Abort, and the other three do the same when AbortMode is set.
 */
#include "ui/Dlg.h"

#include "common/ApplicationTitle.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "ui/HeadlessRun.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <iterator>

namespace {

// One row per button flag: its caption, the role that tells QMessageBox where to place it and
// whether it may act as the escape button, and the result that a click returns.
struct TStandardButton
{
    const char* Caption;
    QMessageBox::ButtonRole Role;
    TModalResult Result;
};

// Indexed by TMsgDlgBtn: the captions of the Russian system message box.
const TStandardButton StandardButtons[] = {
    {"Да", QMessageBox::YesRole, mrYes},
    {"Нет", QMessageBox::NoRole, mrNo},
    {"ОК", QMessageBox::AcceptRole, mrOk},
    {"Отмена", QMessageBox::RejectRole, mrCancel},
    {"Прервать", QMessageBox::RejectRole, mrAbort},
    {"Повторить", QMessageBox::AcceptRole, mrRetry},
    {"Пропустить", QMessageBox::AcceptRole, mrIgnore},
    {"Все", QMessageBox::YesRole, mrAll},
    {"Нет для всех", QMessageBox::NoRole, mrNoToAll},
    {"Да для всех", QMessageBox::YesRole, mrYesToAll},
    {"Справка", QMessageBox::HelpRole, mrHelp},
    {"Закрыть", QMessageBox::RejectRole, mrClose},
};
// Guards the indexing by TMsgDlgBtn, so adding a flag without a row here fails to compile.
static_assert(std::size(StandardButtons) == MsgDlgBtnLast + 1);

// Dynamic property that holds each button's modal result; MsgBox reads it back from the clicked
// button after exec.
const char* const ResultProperty = "modalResult";

QMessageBox::Icon IconOf(TMsgDlgType ADlgType)
{
    // Any type not listed, mtCustom included, shows no icon.
    switch (ADlgType) {
    case mtWarning:
        return QMessageBox::Warning;
    case mtError:
        return QMessageBox::Critical;
    case mtInformation:
        return QMessageBox::Information;
    case mtConfirmation:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

void AbortIf(bool AbortMode)
{
    if (AbortMode)
        Abort();
}

// The answer of a box that is not shown: what Esc would give (see MsgBox).
TModalResult HeadlessAnswer(TMsgDlgButtons AButtons)
{
    // Same priority as the escape button that MsgBox sets: {mbYes, mbNo, mbCancel} answers
    // mrCancel, and {mbYes, mbNo} answers mrNo.
    for (const TMsgDlgBtn button : {mbCancel, mbNo, mbOK}) {
        if (AButtons.Contains(button))
            return StandardButtons[button].Result;
    }
    // Without cancel, no or OK, this follows QMessageBox's own choice of escape button. {mbAbort,
    // mbRetry, mbIgnore} has three buttons and one of reject role, so it gives mrAbort; {mbRetry,
    // mbIgnore} has none of reject role and gives mrNone.
    int count = 0;
    int rejecting = 0;
    TModalResult only = mrNone;
    TModalResult onlyRejecting = mrNone;
    for (int member = MsgDlgBtnFirst; member <= MsgDlgBtnLast; ++member) {
        if (!AButtons.Contains(static_cast<TMsgDlgBtn>(member)))
            continue;
        ++count;
        only = StandardButtons[member].Result;
        if (StandardButtons[member].Role == QMessageBox::RejectRole) {
            ++rejecting;
            onlyRejecting = StandardButtons[member].Result;
        }
    }
    if (count == 1)
        return only;
    return rejecting == 1 ? onlyRejecting : mrNone;
}

} // namespace

// Esc and the close box answer as the cancel button, else "no", else "OK"; a box with none of
// these takes its only button, or its only one of "Прервать" and "Закрыть", and is otherwise
// closed by its buttons alone.
TModalResult TDlg::MsgBox(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons)
{
    // A QMessageBox is a widget and may only be created on the GUI thread.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    if (AButtons.IsEmpty())
        AButtons = ADlgType == mtConfirmation ? TMsgDlgButtons{mbYes, mbNo} : TMsgDlgButtons{mbOK};

    // The defaults above are already in place, so a headless confirmation with no buttons given
    // answers mrNo.
    if (ReportUnshownBox(AMsg))
        return HeadlessAnswer(AButtons);

    QMessageBox box(IconOf(ADlgType), AppTitle, AMsg);
    QPushButton* firstButton = nullptr;
    QPushButton* escapeButton = nullptr;
    // Each slot is filled on its own, so the priority comes from the slot and not from the order
    // in which buttons are added.
    QPushButton* escapeCandidates[3] = {nullptr, nullptr, nullptr}; // cancel, no, OK
    for (int member = MsgDlgBtnFirst; member <= MsgDlgBtnLast; ++member) {
        const auto button = static_cast<TMsgDlgBtn>(member);
        if (!AButtons.Contains(button))
            continue;
        const TStandardButton& info = StandardButtons[member];
        QPushButton* pushButton = box.addButton(QString::fromUtf8(info.Caption), info.Role);
        pushButton->setProperty(ResultProperty, info.Result);
        if (!firstButton)
            firstButton = pushButton;
        if (button == mbCancel)
            escapeCandidates[0] = pushButton;
        else if (button == mbNo)
            escapeCandidates[1] = pushButton;
        else if (button == mbOK)
            escapeCandidates[2] = pushButton;
    }
    // Picks the first non-null slot, that is cancel, then no, then OK.
    for (QPushButton* candidate : escapeCandidates) {
        if (candidate && !escapeButton)
            escapeButton = candidate;
    }
    // The first button added, the lowest TMsgDlgBtn member, becomes the default, so Enter on a
    // yes/no/cancel box answers yes.
    box.setDefaultButton(firstButton);
    // Without one of the three, the box picks its only button or its only one of reject role.
    if (escapeButton)
        box.setEscapeButton(escapeButton);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    // mrNone when the box closes with no button recorded as clicked.
    return clicked ? clicked->property(ResultProperty).toInt() : mrNone;
}

TModalResult TDlg::MsgBox(const QString& AMsg, const QVariantList& AArgs, TMsgDlgType ADlgType,
                          TMsgDlgButtons AButtons)
{
    // The message is formatted before anything is shown, so a mismatch raises before a box appears
    // or is reported.
    return MsgBox(Format(AMsg, AArgs), ADlgType, AButtons);
}

TModalResult TDlg::YesNoCancel(const QString& AMsg)
{
    return MsgBox(AMsg, mtConfirmation, {mbYes, mbNo, mbCancel});
}

TModalResult TDlg::YesNoCancel(const QString& AMsg, const QVariantList& AArgs)
{
    return YesNoCancel(Format(AMsg, AArgs));
}

bool TDlg::Confirm(const QString& AMsg, bool ACancelBtn)
{
    const TModalResult result =
        MsgBox(AMsg, mtConfirmation,
               ACancelBtn ? TMsgDlgButtons{mbYes, mbNo, mbCancel} : TMsgDlgButtons{mbYes, mbNo});
    // A cancel leaves through Abort, so a false return always means "no". Headless, {mbYes, mbNo,
    // mbCancel} answers mrCancel and aborts, while {mbYes, mbNo} answers mrNo and returns false.
    if (result == mrCancel)
        Abort();
    // mrOk also counts as yes, for callers whose box ends with OK.
    return result == mrOk || result == mrYes;
}

bool TDlg::Confirm(const QString& AMsg, const QVariantList& AArgs, bool ACancelBtn)
{
    return Confirm(Format(AMsg, AArgs), ACancelBtn);
}

void TDlg::Info(const QString& AMsg, bool AbortMode)
{
    MsgBox(AMsg, mtInformation, {mbOK});
    // The abort comes only after the box is closed or reported, so the message is always delivered
    // first.
    AbortIf(AbortMode);
}

void TDlg::Info(const QString& AMsg, const QVariantList& AArgs, bool AbortMode)
{
    Info(Format(AMsg, AArgs), AbortMode);
}

void TDlg::Warn(const QString& AMsg, bool AbortMode)
{
    MsgBox(AMsg, mtWarning, {mbOK});
    AbortIf(AbortMode);
}

void TDlg::Warn(const QString& AMsg, const QVariantList& AArgs, bool AbortMode)
{
    Warn(Format(AMsg, AArgs), AbortMode);
}

void TDlg::Error(const QString& AMsg, bool AbortMode)
{
    MsgBox(AMsg, mtError, {mbOK});
    AbortIf(AbortMode);
}

void TDlg::Error(const QString& AMsg, const QVariantList& AArgs, bool AbortMode)
{
    Error(Format(AMsg, AArgs), AbortMode);
}
