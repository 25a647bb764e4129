#pragma once

// The windows on one X display, found and driven through xdotool as a user would: by their
// title, with the keyboard. Windows are named by their X window id in decimal.
//
// No window manager runs on the test displays, so nothing gives a new window the focus by
// itself; `PressKey` first gives the window the input focus, then sends the key through the
// XTEST extension, which the program sees as a real key press.

#include <QString>
#include <QStringList>

class TXWindows final
{
public:
    explicit TXWindows(const QString& ADisplay) : FDisplay(ADisplay) {}

    // Whether xdotool is installed; AError tells what to do when it is not.
    static bool IsAvailable(QString& AError);

    // The visible windows whose title is exactly ATitle, in the order xdotool lists them.
    QStringList Find(const QString& ATitle) const;

    // Gives AWindow the input focus and presses AKey ("Return", "Escape", ...). False when
    // xdotool failed (the window is gone, for instance).
    bool PressKey(const QString& AWindow, const QString& AKey) const;

private:
    // Runs xdotool with AArguments on the display; false when it failed. AOutput gets its
    // standard output.
    bool Run(const QStringList& AArguments, QString* AOutput = nullptr) const;

    QString FDisplay;
};
