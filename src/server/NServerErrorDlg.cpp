// TNErrorDlg::ShowDlg for a server error object. It lives with the server errors because the
// dialog's library (src/ui) does not depend on the server client.

#include "server/NServerError.h"
#include "ui/HeadlessRun.h"
#include "ui/NErrorDlg.h"

#include <QApplication>
#include <QThread>

TModalResult TNErrorDlg::ShowDlg(const INServerError& AError)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Esc's answer: nothing is ignored.
    if (ReportUnshownBox(AError.GetMessage()))
        return mrCancel;
    TNErrorDlg dialog;
    dialog.Init(AError.GetErrorData(), AError.GetMessage(), AError.GetExInfo(),
                AError.GetIgnorable(), AError.HasIgnoreParams());
    return dialog.exec();
}
