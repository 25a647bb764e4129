#pragma once

// The server update's two answers read into plain values: the changes of "compare_files" and one
// part of "get_file". Both check everything the download relies on, so that a hostile answer
// ends the update before anything is written.

#include "common/XmlNode.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// A server name without its leading separators, "\" between levels.
QString BareServerKey(const QString& AName);

// Raises ENError (code -1) "Не удалось обновить файл: " + AName for a name the update cannot
// take: one that would reach outside the program folder (IsKeyInsideFolder) or one of the
// update's own staging names (IsStagingName).
void CheckServerFileName(const QString& AName);

struct TServerFileChange
{
    enum class TAction {
        Copy,
        Delete,
        // Another action or none: counted, nothing done.
        Skip,
    };
    TAction Action = TAction::Skip;
    QString Name;
    // The expected CRC-32 of a copy; 0 when missing or not a number.
    quint32 CRC = 0;
};

// Every FILE element below AAnswer, in document order; more than InputLimits().MaxAnswerElements
// raise "XML format error: more than ...". Names are not checked (CheckServerFileName).
QList<TServerFileChange> ReadFileChanges(const TXMLNode& AAnswer);

struct TServerFilePart
{
    QByteArray Data;
    bool Finished = false;
    // The "time" attribute as written; empty when missing.
    QString Time;
};

// The part that the "get_file" answer AAnswer (its document element) gives for AName at
// AOffset, when at most AMaxPartSize bytes were asked and the file may hold at most AMaxFileSize.
// Raises ENError (code -1) "Не удалось обновить файл: " + AName when the answer holds no FILE
// element, when its text is not base64 or longer than the base64 of AMaxPartSize bytes, when the
// part is larger than asked, when the file would pass AMaxFileSize, and when the part is empty
// while the file is not finished; Exception "Assertion failure: ..." when "part_size" differs
// from the bytes received; EConvertError when "part_size" (of a part with data) or "finished" is
// missing or not convertible.
TServerFilePart ReadFilePart(const TXMLNode& AAnswer, const QString& AName, qint64 AOffset,
                             int AMaxPartSize, qint64 AMaxFileSize);

// Raises ENError (code -1) "Не удалось обновить файл: " + AName when ARequests requests that
// brought AReceived bytes are more than a download should need (parts of an eighth of APartSize
// on average, plus 64 of slack): a server trickling tiny parts is stopped early.
void CheckPartRequests(const QString& AName, qint64 ARequests, qint64 AReceived, int APartSize);
