#pragma once

// An X server of its own for one test: Xvfb on a display number that it picks itself among the
// free ones (-displayfd), listening on its local socket only. It stops when the object goes, and
// with it every window still open on it.

#include <QProcess>
#include <QString>

class TXvfbDisplay final
{
public:
    TXvfbDisplay() = default;
    ~TXvfbDisplay();
    TXvfbDisplay(const TXvfbDisplay&) = delete;
    TXvfbDisplay& operator=(const TXvfbDisplay&) = delete;

    // Starts the server and waits until it accepts clients. False with AError telling why (Xvfb
    // missing, it did not come up).
    bool Start(QString& AError);

    // ":<number>", the value of DISPLAY for its clients; empty before Start succeeded.
    const QString& Name() const { return FName; }

private:
    QProcess FProcess;
    QString FName;
};
