#pragma once

// TWindowBlocker: keeps application windows from being used during a modal state without a loop
// of its own (TStatusForm::setModal). While the application is active, a blocked window still
// paints but takes no mouse input and cannot be closed; a click flashes the active window.
// Blocks are counted per window, so modal states nest; destroyed windows drop out. Main thread,
// with a QApplication.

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
