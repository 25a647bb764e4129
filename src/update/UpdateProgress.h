#pragma once

// The progress window of an update run as the engines see it: caption, status line and a bar
// that advances one step per file. The engines get one per run from the process-wide factory and
// free it at the end (which closes it); the user interface installs the factory, the default one
// makes no window. Main thread only.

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
    // Advances the bar one step, sets the status line and processes pending window messages.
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
