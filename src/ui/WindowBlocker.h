#pragma once

// TWindowBlocker: keeps windows of the application from being used while a window is in a modal
// state that runs no modal loop of its own (TStatusForm::setModal). A blocked window stays on
// screen and goes on painting, but while the application has an active window:
// - a mouse click on it is discarded, and the active window flashes and the default beep
//   sounds (WindowFlashed is emitted);
// - mouse releases, double clicks and wheel turns on it are discarded;
// - the window manager cannot close it (its close box does nothing).
// Without an active window (the application is in the background) the events pass unchanged.
//
// Every window keeps a block count, so that modal states nest: Block adds one, Release takes
// one away, and the window is free again when the count reaches 0. A destroyed window drops
// out by itself. The filter is installed on the application only while some window is blocked.
//
// Main thread only; needs a QApplication.

#include <QHash>
#include <QObject>

class QWidget;

class TWindowBlocker final : public QObject
{
    Q_OBJECT

public:
    // The one blocker of the application (a child of qApp).
    static TWindowBlocker& Instance();

    // Adds one block to AWindow (a top-level widget).
    void Block(QWidget* AWindow);
    // Takes one block away; nothing for a window that is not blocked.
    void Release(QWidget* AWindow);
    // The number of blocks on AWindow; 0 when it is free.
    int BlockCount(const QWidget* AWindow) const;

Q_SIGNALS:
    // A click on a blocked window made AActiveWindow flash.
    void WindowFlashed(QWidget* AActiveWindow);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    explicit TWindowBlocker(QObject* AParent);
    void Flash(QWidget* AWindow);
    void UpdateFilter();

    QHash<const QWidget*, int> FCounts;
    bool FFilterInstalled = false;
};
