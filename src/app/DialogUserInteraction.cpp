/*
 * Carries out the interaction requests with the program's own dialogs. Confirmations, warnings,
 * notices and errors each go to a message dialog or box. A server error goes to the error dialog,
 * whose modal result is mapped to an ignore answer. A status window wraps the system status form
 * and maps its modal result the same way. The rest closes the windows, sets the wait cursor and
 * pumps events, and each of these checks first that a suitable application object exists.
 */
#include "app/DialogUserInteraction.h"

#include "runtime/StatusFormIntf.h"
#include "ui/Dlg.h"
#include "ui/MessageBox.h"
#include "ui/MsgDlg.h"
#include "ui/NErrorDlg.h"
#include "ui/StatusFormAdapter.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

namespace {

// IStatusWindow over the system's status window.
class TStatusWindow final : public IStatusWindow
{
public:
    // Shares ownership of the form, so the form stays alive for as long as this window does.
    explicit TStatusWindow(std::shared_ptr<IStatusForm> AForm) : FForm(std::move(AForm)) {}

    void SetInfo(const QString& AText) override { FForm->SetInfo(AText); }
    void SetProgressMode(bool AValue) override { FForm->SetProgressMode(AValue); }
    void SetMax(int AValue) override { FForm->SetMax(AValue); }
    void SetPosition(int AValue) override { FForm->SetPosition(AValue); }
    // mrOk means the user sent the work to the background and mrClose means the window was closed.
    // Any other modal result is treated as Cancel.
    TStatusAnswer ShowModal() override
    {
        switch (FForm->ShowModal()) {
        case mrOk:
            return TStatusAnswer::Background;
        case mrClose:
            return TStatusAnswer::Closed;
        default:
            return TStatusAnswer::Cancel;
        }
    }
    void Show() override { FForm->Show(); }
    void Hide() override { FForm->Hide(); }
    void Close() override { FForm->Close(); }

private:
    std::shared_ptr<IStatusForm> FForm;
};

} // namespace

// No method here uses the box kind; only the text and the error data decide what is shown.
bool TDialogUserInteraction::Confirm(TUserBox, const QString& AText)
{
    return TDlg::Confirm(AText);
}

void TDialogUserInteraction::Warn(TUserBox, const QString& AText)
{
    TMsgDlg::ShowWarning(nullptr, AText, TMsgDlgButtons{mbOK});
}

void TDialogUserInteraction::Inform(TUserBox, const QString& AText)
{
    TMsgDlg::ShowInformation(nullptr, AText, TMsgDlgButtons{mbOK});
}

void TDialogUserInteraction::ShowError(TUserBox, const QString& AText)
{
    ShowMessageBox(AText, MB_ICONERROR);
}

TIgnoreAnswer TDialogUserInteraction::AskIgnore(TUserBox, const TServerErrorView& AError)
{
    // Without a screen the dialog is not shown and answers mrCancel.
    switch (TNErrorDlg::ShowDlg(AError.ErrorData, AError.Message, AError.ExInfo, AError.Ignorable,
                                AError.HasIgnoreParams)) {
    case mrYes:
        return TIgnoreAnswer::Ignore;
    case mrYesToAll:
        return TIgnoreAnswer::IgnoreAll;
    // Every other result, such as mrNo or a cancel, keeps the error in force.
    default:
        return TIgnoreAnswer::DoNotIgnore;
    }
}

std::unique_ptr<IStatusWindow>
TDialogUserInteraction::OpenStatusWindow(TUserBox, bool ACancelButton, bool ABackgroundButton)
{
    std::shared_ptr<IStatusForm> form;
    // The two flags become a bit mask: cancel is 1 and background is 2. Both buttons give 3, and
    // neither gives 0.
    GetStatusFormIntf((ACancelButton ? 1 : 0) | (ABackgroundButton ? 2 : 0), form);
    return std::make_unique<TStatusWindow>(std::move(form));
}

void TDialogUserInteraction::CloseMainWindow()
{
    // Every top-level window gets a close request, then quit is asked of the event loop whether or
    // not a window stayed open.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->close();
    QCoreApplication::quit();
}

void TDialogUserInteraction::BeginBusy()
{
    // Only a GUI application has a cursor to override. Under a core application, or with none at
    // all, nothing happens, and EndBusy checks the same way so Begin and End stay paired.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TDialogUserInteraction::EndBusy()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}

void TDialogUserInteraction::ProcessEvents()
{
    // With no application object there is no event loop to pump, so the call does nothing.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}
