#pragma once

// TProgForm: the small progress window of an update run. The unattended run shows it while it
// waits for the client to end; the update engines show it while they stage files, through the
// progress factory made here (update/UpdateProgress.h).
//
// Layout: client area 490 by 58 pixels; `Image1`, a fixed 40 by 40 picture, at the left;
// `StatusLabel` right of it, stretching with the window, its text vertically centred and never
// resizing the window; `ProgressBar` below the label, stretching too, range 0 to 100 and step 1.
// A dialog frame without system menu or caption buttons, always on top, centred on the screen,
// captioned "Подготовка к запуску ВИР2" until its user sets another caption.
//
// Main thread only, with a QApplication.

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

    // Advances `ProgressBar` by one step (past its maximum it starts again at its minimum),
    // sets `StatusLabel` to AValue and processes pending window messages, so that the window
    // shows the new state at once.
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

// Whether the update engines show a progress window: false at load; the start-up sets it once
// the connection attempt is over. Read by the factory below each time an engine asks for a
// window.
extern bool ShowProgress;

// The progress window an update engine shows during its Update, null outside an update. Not an
// owner: the window belongs to the engine's progress object (CreateProgFormFactory), which sets
// this when it makes the window and clears it when it frees the window.
extern TProgForm* ProgForm;

// The engines' progress factory backed by TProgForm: while ShowProgress is true each
// CreateProgress makes a new, hidden TProgForm (and points ProgForm at it); while it is false it
// makes nothing, so the engines run without a window.
std::shared_ptr<IUpdateProgressFactory> CreateProgFormFactory();

// SetUpdateProgressFactory(CreateProgFormFactory()): the start-up calls it once, so that every
// engine made afterwards shows TProgForm while ShowProgress is true.
void InstallProgFormFactory();
