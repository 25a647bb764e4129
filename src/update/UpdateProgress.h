#pragma once

// The progress window of an update run, as the update engines see it: a caption, a status line
// and a bar that advances by one step per file. The engines create one window per run through
// the process-wide factory, hold it while they stage files and free it at the end; freeing
// closes it. The window itself belongs to the user interface, which installs its factory at
// start-up once progress is to be shown; until then the factory in place shows nothing, so the
// engines run without a window.
//
// Main thread only: a window processes pending window messages while it is updated.

#include <QString>
#include <memory>

class IUpdateProgress
{
public:
    virtual ~IUpdateProgress() = default;

    // The window's caption.
    virtual void SetCaption(const QString& AValue) = 0;
    // The status line, without moving the bar.
    virtual void SetText(const QString& AValue) = 0;
    // The bar's maximum (the range starts at 0; 100 until set).
    virtual void SetMaximum(int AValue) = 0;
    // Advances the bar by one step, sets the status line and processes pending window messages,
    // so that the window shows the new state at once.
    virtual void SetStatus(const QString& AValue) = 0;
    // Shows the window (not modal) and repaints it at once.
    virtual void Show() = 0;
};

class IUpdateProgressFactory
{
public:
    virtual ~IUpdateProgressFactory() = default;

    // A new progress window for one update run, owned by the caller; null when no window is to
    // be shown.
    virtual std::unique_ptr<IUpdateProgress> CreateProgress() = 0;
};

// Installs the factory the engines use; null puts back the default, which creates no window.
void SetUpdateProgressFactory(std::shared_ptr<IUpdateProgressFactory> AFactory);
// The factory in place (never null).
std::shared_ptr<IUpdateProgressFactory> GetUpdateProgressFactory();
// GetUpdateProgressFactory()->CreateProgress(): the window for a run, or null.
std::unique_ptr<IUpdateProgress> CreateUpdateProgress();
