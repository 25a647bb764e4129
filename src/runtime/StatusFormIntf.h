#pragma once

// IStatusForm: the status window of a background server job as the task execution drives it
// (made by GetStatusFormIntf, ui/StatusFormAdapter.h). Main thread only; raises nothing.

#include "runtime/DialogTypes.h"

#include <QString>
#include <QUuid>
#include <memory>

class IStatusForm
{
public:
    // {678E3D22-3F61-46F0-BC5B-9FC311FA4E44}
    static constexpr QUuid IID{0x678E3D22, 0x3F61, 0x46F0, 0xBC, 0x5B, 0x9F,
                               0xC3,       0x11,   0xFA,   0x4E, 0x44};

    virtual ~IStatusForm() = default;

    // The heading ("Выполнение..." at the start).
    virtual QString GetCaption() const = 0;
    virtual void SetCaption(const QString& AValue) = 0;
    // The information line (empty at the start).
    virtual QString GetInfo() const = 0;
    virtual void SetInfo(const QString& AValue) = 0;
    // True: a normal bar; false: a running bar.
    virtual bool GetProgressMode() const = 0;
    virtual void SetProgressMode(bool AValue) = 0;
    virtual int GetMax() const = 0;
    virtual void SetMax(int AValue) = 0;
    virtual int GetPosition() const = 0;
    virtual void SetPosition(int AValue) = 0;
    // mrOk ("Скрыть"), mrCancel ("Отмена", Esc, close box) or mrClose (Close).
    virtual TModalResult ShowModal() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // In a modal state: result mrClose, ending ShowModal. Otherwise closes the window.
    virtual void Close() = 0;
    // Blocks the other visible windows of the application without a modal loop.
    virtual void setModal() = 0;
    // Lets them go again, then Close.
    virtual void unsetModal() = 0;
};
