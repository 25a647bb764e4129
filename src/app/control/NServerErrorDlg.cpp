// TNErrorDlg::ShowDlg for a server error object. It lives with the program's dialog wiring
// because the dialog's library (src/ui) does not depend on the server client.

#include "app/control/DialogUserInteraction.h"
#include "server/NServerError.h"
#include "ui/NErrorDlg.h"

TModalResult TNErrorDlg::ShowDlg(const INServerError& AError)
{
    return ShowServerErrorDialog(TServerErrorView{AError.GetErrorData(), AError.GetMessage(),
                                                  AError.GetExInfo(), AError.GetIgnorable(),
                                                  AError.HasIgnoreParams()});
}
