#include "ui/MessageBox.h"

#include "common/ApplicationTitle.h"
#include "runtime/ApplicationClose.h"
#include "ui/HeadlessRun.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

QMessageBox::Icon IconOf(unsigned AFlags)
{
    switch (AFlags & 0xF0u) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

int ShowMessageBox(const QString& AText, unsigned AFlags)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    if (IsProgramEnding())
        return 0;
    // Without a screen the box's only button is its default answer.
    if (ReportUnshownBox(AText))
        return IDOK;
    QMessageBox box(IconOf(AFlags), AppTitle, AText, QMessageBox::Ok);
    // No owner window: the box belongs to the application and blocks all of its windows.
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // The only button is also the escape button, so Escape and closing the window count as OK.
    return box.clickedButton() == box.button(QMessageBox::Ok) ? IDOK : 0;
}
