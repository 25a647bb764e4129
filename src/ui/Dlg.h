#pragma once

// TDlg: modal message boxes (QMessageBox) with Russian captions and the application title. The
// AArgs forms build the message with Format (EConvertError on a mismatch). Main thread only.

#include "runtime/DialogTypes.h"

#include <QString>
#include <QVariantList>

class TDlg
{
public:
    TDlg() = delete;

    // The pressed button's modal result. Empty AButtons: yes/no for a confirmation, else OK.
    // Esc answers as cancel, else "no", else "OK".
    static TModalResult MsgBox(const QString& AMsg, TMsgDlgType ADlgType,
                               TMsgDlgButtons AButtons = TMsgDlgButtons());
    static TModalResult MsgBox(const QString& AMsg, const QVariantList& AArgs, TMsgDlgType ADlgType,
                               TMsgDlgButtons AButtons = TMsgDlgButtons());

    // A confirmation with yes, no and cancel.
    static TModalResult YesNoCancel(const QString& AMsg);
    static TModalResult YesNoCancel(const QString& AMsg, const QVariantList& AArgs);

    // True for yes, false for no; cancel (when ACancelBtn) raises EAbort.
    static bool Confirm(const QString& AMsg, bool ACancelBtn = false);
    static bool Confirm(const QString& AMsg, const QVariantList& AArgs, bool ACancelBtn = false);

    // An OK box, then EAbort when AbortMode.
    static void Info(const QString& AMsg, bool AbortMode = false);
    static void Info(const QString& AMsg, const QVariantList& AArgs, bool AbortMode = false);
    static void Warn(const QString& AMsg, bool AbortMode = false);
    static void Warn(const QString& AMsg, const QVariantList& AArgs, bool AbortMode = false);
    static void Error(const QString& AMsg, bool AbortMode = false);
    static void Error(const QString& AMsg, const QVariantList& AArgs, bool AbortMode = false);
};
