/*
 * Forwards each IStatusForm call to a TStatusForm created without a parent, so the unique_ptr is
 * its only owner, and destroying the adapter deletes the window after Close.
 */
#include "ui/StatusFormAdapter.h"

#include <QApplication>
#include <QThread>

TStatusFormAdapter::TStatusFormAdapter(int AFlags) : FForm(std::make_unique<TStatusForm>())
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // AFlags 1 shows only "Отмена", 2 only "Скрыть", 3 both; with 0 or 2, Esc does nothing.
    FForm->SetButtonsVisible((AFlags & 1) != 0, (AFlags & 2) != 0);
}

TStatusFormAdapter::~TStatusFormAdapter()
{
    // In a setModal state Close only records mrClose; the form's destructor then releases the
    // blocked windows.
    Close();
}

QString TStatusFormAdapter::GetCaption() const
{
    return FForm->Caption();
}

void TStatusFormAdapter::SetCaption(const QString& AValue)
{
    FForm->SetCaption(AValue);
}

QString TStatusFormAdapter::GetInfo() const
{
    return FForm->Info();
}

void TStatusFormAdapter::SetInfo(const QString& AValue)
{
    FForm->SetInfo(AValue);
}

bool TStatusFormAdapter::GetProgressMode() const
{
    return FForm->ProgressMode();
}

void TStatusFormAdapter::SetProgressMode(bool AValue)
{
    FForm->SetProgressMode(AValue);
}

int TStatusFormAdapter::GetMax() const
{
    return FForm->Max();
}

void TStatusFormAdapter::SetMax(int AValue)
{
    FForm->SetMax(AValue);
}

int TStatusFormAdapter::GetPosition() const
{
    return FForm->Position();
}

void TStatusFormAdapter::SetPosition(int AValue)
{
    FForm->SetPosition(AValue);
}

TModalResult TStatusFormAdapter::ShowModal()
{
    return FForm->ShowModal();
}

void TStatusFormAdapter::Show()
{
    FForm->show();
}

void TStatusFormAdapter::Hide()
{
    FForm->hide();
}

void TStatusFormAdapter::Close()
{
    FForm->Close();
}

void TStatusFormAdapter::setModal()
{
    FForm->setModal();
}

void TStatusFormAdapter::unsetModal()
{
    FForm->unsetModal();
    // Unlike the form's own unsetModal, this one also closes: with the modal state gone the window
    // hides, but inside a ShowModal loop the Close ends that loop with mrClose.
    FForm->Close();
}

void GetStatusFormIntf(int AFlags, std::shared_ptr<IStatusForm>& AStatus)
{
    AStatus = std::make_shared<TStatusFormAdapter>(AFlags);
}
