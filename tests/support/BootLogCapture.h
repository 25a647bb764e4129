#pragma once

// Sends the boot log to a temporary folder for one test and reads back what was written.
// While it lives, BootLogFolder points into its own folder and LogSuffix is empty; both get
// their old values back at the end.

#include "TempFolder.h"

#include <QString>
#include <QStringList>

class BootLogCapture
{
public:
    BootLogCapture();
    ~BootLogCapture();
    BootLogCapture(const BootLogCapture&) = delete;
    BootLogCapture& operator=(const BootLogCapture&) = delete;

    // The texts of the lines written so far, without their date and time; empty when nothing was
    // written.
    QStringList Lines() const;

    // The same for any boot log file (another process's, say).
    static QStringList ReadLines(const QString& AFileName);

private:
    TempFolder FFolder;
    QString FSavedFolder;
    QString FSavedSuffix;
};
