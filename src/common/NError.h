#pragma once

// ENError: the system's error for every expected failure. Beside the message it carries a code
// (-1 for the system's own messages, E_ABORT for a lost server connection), the user's message,
// an alternative message, parameters, the raw server answer and the conditions the user may
// ignore (TIgnoreParams), which go back to the server in a repeated request. A plain value; the
// constructors never raise because of their input.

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

    // Appends the CODE/PARAM entries of AData's "IGNORE_PARAMS" container; false when AData
    // has no such container.
    bool Load(const TXMLNode& AData);

    // Appends and returns an "ignore_exception" element under ATaskData. Raises Exception when
    // ATaskData is null or cannot take a child.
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
    // Splits AMsg at "<ALTERMSG>" and "<EXINFO>" into message, alternative message and
    // parameters; the exception message keeps the whole AMsg.
    ENError(const QString& AMsg, int ACode);

    // The error of a server answer: an error document, or a plain "VYR-nnnn ..." text. Code is
    // -1 when the answer gives none. ResponseData keeps AMsg; the ignore list exists.
    static ENError CreateFromServerResult(const QString& AMsg);

    // Creates the ignore list when there is none and appends (ACode, AParam).
    void AddIgnoreParam(const QString& ACode, const QString& AParam);
    // Writes the ignore list into a task element (codes only when ACodeOnly); with no usable
    // entry, this error's Code alone. Nothing when there is no list.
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
