#pragma once

// The request log of the reference server: one line per request, written to a file (appended)
// and, when asked, to stdout. A line holds the time, the operation, the session number, the task
// (provider and action; the sub-tasks of a batch) or job number, the task's ignore marks, and
// the outcome; never a password or any other task attribute, except what a file task shows of its
// request (the file name and offset of get_file, the number of changes of compare_files).
// Thread-safe: requests are served on several threads.

#include <QFile>
#include <QString>
#include <mutex>

class TRefServerLog final
{
public:
    // AFileName empty: no file. Raises Exception when the file cannot be opened for appending.
    TRefServerLog(const QString& AFileName, bool AToStdout);

    void Write(const QString& ALine);

private:
    std::mutex FLock;
    QFile FFile;
    bool FToStdout;
};
