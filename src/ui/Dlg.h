#pragma once

// TDlg: quick confirmations, information, warnings and errors in the platform's standard message
// box (QMessageBox) with Russian button captions and the application title as caption.
//
// Every operation also exists with a list of values (AArgs); the message is then first built by
// Format (common/Format.h), which raises EConvertError for a pattern that does not fit the values.
// Main thread only; each call shows a modal box and waits for it.

#include "runtime/DialogTypes.h"

#include <QString>
#include <QVariantList>

class TDlg
{
public:
    TDlg() = delete;

    // Shows the box with the icon of ADlgType and the buttons of AButtons; an empty set means
    // yes and no for a confirmation and OK otherwise. Returns the pressed button's modal result
    // (mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrAll, mrNoToAll, mrYesToAll,
    // mrClose). Esc and the close box answer as the cancel button, else "no", else "OK"; a box
    // with none of these takes its only button, or its only one of "Прервать" and "Закрыть",
    // and is otherwise closed by its buttons alone.
    static TModalResult MsgBox(const QString& AMsg, TMsgDlgType ADlgType,
                               TMsgDlgButtons AButtons = TMsgDlgButtons());
    static TModalResult MsgBox(const QString& AMsg, const QVariantList& AArgs, TMsgDlgType ADlgType,
                               TMsgDlgButtons AButtons = TMsgDlgButtons());

    // A confirmation with yes, no and cancel.
    static TModalResult YesNoCancel(const QString& AMsg);
    static TModalResult YesNoCancel(const QString& AMsg, const QVariantList& AArgs);

    // A confirmation with yes and no, and cancel when ACancelBtn. True for yes (or OK), false
    // for no; cancel raises the silent abort (EAbort), which ends the caller's operation.
    static bool Confirm(const QString& AMsg, bool ACancelBtn = false);
    static bool Confirm(const QString& AMsg, const QVariantList& AArgs, bool ACancelBtn = false);

    // Information, a warning or an error with the one button OK; afterwards the silent abort
    // (EAbort) when AbortMode is true.
    static void Info(const QString& AMsg, bool AbortMode = false);
    static void Info(const QString& AMsg, const QVariantList& AArgs, bool AbortMode = false);
    static void Warn(const QString& AMsg, bool AbortMode = false);
    static void Warn(const QString& AMsg, const QVariantList& AArgs, bool AbortMode = false);
    static void Error(const QString& AMsg, bool AbortMode = false);
    static void Error(const QString& AMsg, const QVariantList& AArgs, bool AbortMode = false);
};
