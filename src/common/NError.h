#pragma once

// ENError: the system's own error, raised for every expected failure. Besides the message of
// `Exception` it carries a numeric code (-1 for the system's own messages, E_ABORT for a lost
// server connection), the message meant for the user, an alternative detailed message, a
// parameter text, the raw server answer and the list of conditions the user may choose to
// ignore. `TIgnoreParams` is that list; it is read from a server error document and written
// back into a task element, so that a repeated request tells the server what to skip.
//
// Nothing here is shared between threads; an error is a value that the exception mechanism
// copies and frees. The constructors never raise because of their input.

#include "common/Exceptions.h"
#include "common/XmlNode.h"

#include <QList>
#include <QString>
#include <optional>

struct TIgnoreParam
{
    QString Code;
    QString Param;

    friend bool operator==(const TIgnoreParam&, const TIgnoreParam&) = default;
};

// The conditions in the order read or added; duplicates allowed.
class TIgnoreParams : public QList<TIgnoreParam>
{
public:
    using QList<TIgnoreParam>::QList;

    // Appends the entries of the "IGNORE_PARAMS" container under AData: every child element
    // of that container named exactly "IGNORE_PARAMS", with its attributes "CODE" and "PARAM"
    // (empty when missing). False when AData has no such container, true otherwise (also for
    // an empty one).
    bool Load(const TXMLNode& AData);

    // Appends an element "ignore_exception" with the attribute "id" (and "param" in the second
    // form) as the last child of ATaskData and returns it. Raises `Exception` when ATaskData is
    // null or cannot take a child element.
    static TXMLNode AssignParam(const TXMLNode& ATaskData, const QString& ACode);
    static TXMLNode AssignParam(const TXMLNode& ATaskData, const QString& ACode,
                                const QString& AParam);
};

class ENError : public Exception
{
public:
    // Exception message ASource; the user's message, alternative message and code as given.
    ENError(const QString& ASource, const QString& AMsg, const QString& AInfo, int ACode);
    // As the first with (AMsg, AMsg, AInfo, -1).
    ENError(const QString& AMsg, const QString& AInfo);
    // Splits AMsg at the markers "<ALTERMSG>" and "<EXINFO>" into message, alternative message
    // and parameters; the exception message keeps the whole AMsg. The form for the system's own
    // messages (code -1) and for a lost connection (E_ABORT).
    ENError(const QString& AMsg, int ACode);

    // The error a server answer stands for: a server error document (code from its "code"
    // attribute, -1 when missing, 0 or not a number; "MESSAGE", "ALTERMSG" and "PARAMS" from
    // their CDATA sections; the ignore list), or else a plain "VYR-nnnn ..." text (code from
    // the four characters after the first four, -1 when they are no number). ResponseData
    // keeps AMsg; the ignore list exists, possibly empty.
    static ENError CreateFromServerResult(const QString& AMsg);

    // Creates the ignore list when there is none and appends (ACode, AParam).
    void AddIgnoreParam(const QString& ACode, const QString& AParam);
    // Writes the ignore conditions into a task element: one "ignore_exception" per entry with a
    // non-empty code, in order, with "param" unless ACodeOnly; when no entry was written, one
    // element with this error's Code as "id". Nothing at all when there is no ignore list.
    void AssignIgnoreParams(const TXMLNode& ATaskData, bool ACodeOnly) const;

    int Code() const noexcept { return FCode; }
    // The user's message, or the exception message when that is empty.
    QString Msg() const;
    const QString& Info() const noexcept { return FInfo; }
    const QString& AlterMsg() const noexcept { return FInfo; }
    const QString& Params() const noexcept { return FParams; }
    void SetParams(const QString& AParams) { FParams = AParams; }
    // No value until the list is created (by AddIgnoreParam or CreateFromServerResult).
    const std::optional<TIgnoreParams>& IgnoreParams() const noexcept { return FIgnoreParams; }
    bool Ignorable() const noexcept { return FIgnorable; }
    const QString& ResponseData() const noexcept { return FResponseData; }
    bool IsServerConnectionInvalid() const noexcept { return FCode == E_ABORT; }

    QString ClassName() const override;

private:
    int FCode;
    QString FMsg;
    QString FInfo;
    QString FParams;
    std::optional<TIgnoreParams> FIgnoreParams;
    bool FIgnorable = false;
    QString FResponseData;
};
