#pragma once

// TProgForm: the small progress window of an update run, shown while the unattended run waits
// for the client and while the engines stage files (through the factory made here). Always on
// top, without caption buttons. Main thread only, with a QApplication.

#include <QString>
#include <QWidget>
#include <memory>

class IUpdateProgressFactory;
class QLabel;
class QProgressBar;

class TProgForm final : public QWidget
{
    Q_OBJECT

public:
    // A top-level window when AOwner is null (the usual case); hidden until shown.
    explicit TProgForm(QWidget* AOwner = nullptr);
    ~TProgForm() override;

    // Advances the bar one step (past its maximum it starts over), sets the status text and
    // processes pending window messages.
    void SetStatus(const QString& AValue);

    QLabel* Image1() const noexcept { return FImage1; }
    QLabel* StatusLabel() const noexcept { return FStatusLabel; }
    QProgressBar* ProgressBar() const noexcept { return FProgressBar; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    QLabel* FImage1;
    QLabel* FStatusLabel;
    QProgressBar* FProgressBar;
};

// Whether the engines show a progress window; false until the start-up's connection attempt is
// over.
extern bool ShowProgress;

// The engine's progress window during an update, else null. Not an owner: the engine's progress
// object owns the window and sets and clears this.
extern TProgForm* ProgForm;

// The engines' progress factory: a new hidden TProgForm per run while ShowProgress is true,
// nothing otherwise.
std::shared_ptr<IUpdateProgressFactory> CreateProgFormFactory();

// SetUpdateProgressFactory(CreateProgFormFactory()); called once at start-up.
void InstallProgFormFactory();
