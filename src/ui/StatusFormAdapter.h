#pragma once

// TStatusFormAdapter: IStatusForm over a TStatusForm that it owns. Destroying the adapter closes
// the window (as Close) and frees it. Main thread only.

#include "runtime/StatusFormIntf.h"
#include "ui/StatusForm.h"

#include <memory>

class TStatusFormAdapter final : public IStatusForm
{
public:
    // A new invisible window without an owner; "Отмена" visible when bit 0 of AFlags is set,
    // "Скрыть" when bit 1 is.
    explicit TStatusFormAdapter(int AFlags);
    ~TStatusFormAdapter() override;

    TStatusFormAdapter(const TStatusFormAdapter&) = delete;
    TStatusFormAdapter& operator=(const TStatusFormAdapter&) = delete;

    QString GetCaption() const override;
    void SetCaption(const QString& AValue) override;
    QString GetInfo() const override;
    void SetInfo(const QString& AValue) override;
    bool GetProgressMode() const override;
    void SetProgressMode(bool AValue) override;
    int GetMax() const override;
    void SetMax(int AValue) override;
    int GetPosition() const override;
    void SetPosition(int AValue) override;
    TModalResult ShowModal() override;
    void Show() override;
    void Hide() override;
    void Close() override;
    void setModal() override;
    void unsetModal() override;

    // The window, for its owner's code and tests.
    TStatusForm* Form() const noexcept { return FForm.get(); }

private:
    std::unique_ptr<TStatusForm> FForm;
};

// A new status window behind IStatusForm; bit 0 of AFlags shows "Отмена", bit 1 "Скрыть".
void GetStatusFormIntf(int AFlags, std::shared_ptr<IStatusForm>& AStatus);
