#pragma once

// Sends the boot log to a temporary folder for one test and reads back what was written.
// While it lives, BootLogFolder points into its own folder and LogSuffix is empty; both get
// their old values back at the end.

#include "TempFolder.h"

#include <QString>
#include <QStringList>

// The texts of the lines of the boot log file AFile, without their date and time (a message with
// its own line breaks stays one entry); empty when the file is missing or empty.
QStringList ReadBootLogLines(const QString& AFile);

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

private:
    TempFolder FFolder;
    QString FSavedFolder;
    QString FSavedSuffix;
};
