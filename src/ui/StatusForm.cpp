/*
 * Builds the status dialog and drives its two modal styles. ShowModal runs a nested QEventLoop,
 * and its address in FModalLoop marks the state; SetModalResult exits that loop once a result
 * other than mrNone arrives, so the buttons, Esc (through reject) and the close box (through
 * closeEvent) all end it the same way. setModal instead sets FModalMark and has TWindowBlocker
 * block every other visible top-level window, remembering them in FWindowList; ReleaseWindows
 * takes away one block per remembered entry. UpdateBar applies FProgressMode, FMax and FPosition
 * to the bar after each change.
 */
#include "ui/StatusForm.h"

#include "ui/EllipsisLabel.h"
#include "ui/UiScaling.h"
#include "ui/WindowBlocker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

namespace {

void AssertMainThread()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
}

} // namespace

TStatusForm::TStatusForm(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("StatusForm"));
    setWindowTitle(QStringLiteral("Статус"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Tahoma"));
    // Design lengths are given for 96 dpi; at 144 dpi the 11-pixel font becomes 17 pixels (11 ×
    // 144 / 96 = 16.5, rounded up).
    font.setPixelSize(DesignLength(this, 11));
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pabInfo = new QWidget(this);
    pabInfo->setObjectName(QStringLiteral("pabInfo"));
    auto* infoLayout = new QVBoxLayout(pabInfo);
    const int border = DesignLength(this, 8);
    infoLayout->setContentsMargins(border, border, border, border);
    infoLayout->setSpacing(0);
    labCaption = new QLabel(QStringLiteral("Выполнение..."), pabInfo);
    labCaption->setObjectName(QStringLiteral("labCaption"));
    labCaption->setFixedHeight(DesignLength(this, 19));
    labCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labInfo = new TEllipsisLabel(pabInfo);
    labInfo->setObjectName(QStringLiteral("labInfo"));
    labInfo->setContentsMargins(border, border, border, border);
    ProgressBar = new QProgressBar(pabInfo);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setFixedHeight(DesignLength(this, 16));
    ProgressBar->setTextVisible(false);
    auto* barLayout = new QHBoxLayout();
    barLayout->setContentsMargins(border, border, border, DesignLength(this, 16));
    barLayout->addWidget(ProgressBar);
    infoLayout->addWidget(labCaption);
    infoLayout->addWidget(labInfo, 1);
    infoLayout->addLayout(barLayout);
    layout->addWidget(pabInfo, 1);

    panButtons = new QWidget(this);
    panButtons->setObjectName(QStringLiteral("panButtons"));
    panButtons->setFixedHeight(DesignLength(this, 30));
    auto* buttonRow = new QHBoxLayout(panButtons);
    const int top = DesignLength(this, 2);
    const QSize buttonSize(DesignLength(this, 80), DesignLength(this, 20));
    // The bottom margin is whatever height the panel has left below the top margin and a button.
    buttonRow->setContentsMargins(0, top, DesignLength(this, 8),
                                  panButtons->height() - top - buttonSize.height());
    buttonRow->setSpacing(DesignLength(this, 7));
    btnBackground = new QPushButton(QStringLiteral("Скрыть"), panButtons);
    btnBackground->setObjectName(QStringLiteral("btnBackground"));
    btnBackground->setFixedSize(buttonSize);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), panButtons);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setFixedSize(buttonSize);
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnBackground, 0, Qt::AlignTop);
    buttonRow->addWidget(btnCancel, 0, Qt::AlignTop);
    layout->addWidget(panButtons);
    // The buttons only set a result; outside a modal state that changes nothing visible.
    connect(btnBackground, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });

    UpdateBar();
    resize(DesignLength(this, 471), DesignLength(this, 141));
    // Centred on the whole screen geometry: a 471 × 141 window on a 1920 × 1080 screen at 96 dpi
    // goes to (724, 469).
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

TStatusForm::~TStatusForm()
{
    ReleaseWindows();
}

QString TStatusForm::Caption() const
{
    return labCaption->text();
}

void TStatusForm::SetCaption(const QString& AValue)
{
    labCaption->setText(AValue);
}

QString TStatusForm::Info() const
{
    return labInfo->text();
}

void TStatusForm::SetInfo(const QString& AValue)
{
    labInfo->setText(AValue);
}

void TStatusForm::SetProgressMode(bool AValue)
{
    FProgressMode = AValue;
    UpdateBar();
}

void TStatusForm::SetMax(int AValue)
{
    // SetMax(-5) gives Max 0 and Position 0; SetMax(30) with Position 40 pulls Position down to
    // 30.
    FMax = std::max(0, AValue);
    FPosition = std::min(FPosition, FMax);
    UpdateBar();
}

void TStatusForm::SetPosition(int AValue)
{
    FPosition = std::clamp(AValue, 0, FMax);
    UpdateBar();
}

void TStatusForm::UpdateBar()
{
    if (FProgressMode) {
        // With FMax 0 this is also the range 0 to 0, so a progress-mode bar with Max 0 looks like
        // the running bar.
        ProgressBar->setRange(0, FMax);
        ProgressBar->setValue(FPosition);
    } else {
        // A range of 0 to 0 is the running (busy) bar.
        ProgressBar->setRange(0, 0);
    }
}

void TStatusForm::SetButtonsVisible(bool ACancel, bool ABackground)
{
    btnCancel->setVisible(ACancel);
    btnBackground->setVisible(ABackground);
}

void TStatusForm::SetModalResult(TModalResult AValue)
{
    FModalResult = AValue;
    if (FModalLoop && AValue != mrNone)
        FModalLoop->exit();
}

TModalResult TStatusForm::ShowModal()
{
    AssertMainThread();
    if (FModalLoop)
        return mrNone;
    // A result set before this call is discarded; only a result set while the loop runs ends it.
    FModalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    // An own loop rather than QDialog::exec: hiding the window must not end it.
    QEventLoop loop;
    FModalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    FModalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    return FModalResult;
}

void TStatusForm::Close()
{
    AssertMainThread();
    // With only setModal active, mrClose is recorded and the window stays shown; with no modal
    // state, close() reaches closeEvent, which accepts, and the dialog hides.
    if (InModalState())
        SetModalResult(mrClose);
    else
        close();
}

void TStatusForm::setModal()
{
    AssertMainThread();
    TWindowBlocker& blocker = TWindowBlocker::Instance();
    // Windows are gathered locally and merged only after every Block succeeded; on an exception
    // the blocks added so far are released and FWindowList is left as it was.
    QList<QPointer<QWidget>> blocked;
    try {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            if (window == this || !window->isVisible())
                continue;
            blocker.Block(window);
            blocked.prepend(window);
        }
    } catch (...) {
        for (const QPointer<QWidget>& window : std::as_const(blocked)) {
            if (window)
                blocker.Release(window);
        }
        throw;
    }
    // Each call adds one more block per window, so FWindowList may hold a window twice. Example:
    // form A blocks the main window; form B then blocks the main window and A; B's unsetModal
    // drops its own entries, and the main window stays blocked by A.
    FWindowList = blocked + FWindowList;
    FModalMark = true;
    show();
    raise();
    activateWindow();
}

void TStatusForm::unsetModal()
{
    AssertMainThread();
    ReleaseWindows();
    FModalMark = false;
}

void TStatusForm::ReleaseWindows()
{
    if (FWindowList.isEmpty())
        return;
    TWindowBlocker& blocker = TWindowBlocker::Instance();
    for (const QPointer<QWidget>& window : std::as_const(FWindowList)) {
        if (window)
            blocker.Release(window);
    }
    FWindowList.clear();
}

void TStatusForm::reject()
{
    // Without a visible, enabled cancel button Esc does nothing, instead of the usual reject that
    // would hide the dialog.
    if (btnCancel->isVisible() && btnCancel->isEnabled())
        btnCancel->click();
}

void TStatusForm::closeEvent(QCloseEvent* AEvent)
{
    if (InModalState()) {
        SetModalResult(mrCancel);
        // Refused, so the window stays; mrCancel ends a running ShowModal.
        AEvent->ignore();
        return;
    }
    AEvent->accept();
}
