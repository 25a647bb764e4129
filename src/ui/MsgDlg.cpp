/*
 * A message dialog with two layouts. The ordinary layout places the message beside an icon above a
 * row of buttons built from TMsgDlgBtn flags. The error layout (an error type, or details with no
 * buttons) replaces that row with an OK button and a toggle that unfolds a resizable details memo.
 * The constructor builds a fixed panel tree; ShowDlg passes in type, details, message and buttons,
 * Init sizes panels, message, details, buttons and height in that order and centres the window,
 * and after the first show a queued AfterShowMessage records the width and sets size limits.
 * ShowException takes message and details from an exception.
 */
#include "ui/MsgDlg.h"

#include "common/ApplicationTitle.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "common/XmlHelpers.h"
#include "ui/DisplayText.h"
#include "ui/HeadlessRun.h"
#include "ui/UiScaling.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextOption>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace {

// The memo's own text margin on the left and right, as an edit control keeps one.
constexpr int MemoTextMargin = 2;

// Default: the first such button gets the default state and the focus. Cancel: the button that Esc
// clicks.
enum class TButtonRole { None, Default, Cancel };

// One row per flag: the suffix of the button's object name, its caption, the code passed to done,
// and its role.
struct TButtonInfo
{
    const char* Name;
    const char* Caption;
    TModalResult Result;
    TButtonRole Role;
};

// Indexed by TMsgDlgBtn. The help member has no button: there is no help to show.
const TButtonInfo ButtonTable[] = {
    {"Yes", "Да", mrYes, TButtonRole::Default},
    {"No", "Нет", mrCancel, TButtonRole::None},
    // The first letter is the Cyrillic capital O.
    {"OK", "ОK", mrOk, TButtonRole::Default},
    {"Cancel", "Нет", mrCancel, TButtonRole::None},
    {"Abort", "Отмена", mrAbort, TButtonRole::Cancel},
    {"Retry", "Повторить", mrRetry, TButtonRole::None},
    {"Ignore", "Игнорировать", mrIgnore, TButtonRole::None},
    {"All", "Все", mrAll, TButtonRole::None},
    {"NoToAll", "Нет для всех", mrNoToAll, TButtonRole::None},
    {"YesToAll", "Да для всех", mrYesToAll, TButtonRole::None},
    {"Help", "", mrNone, TButtonRole::None},
    {"Close", "Закрыть", mrClose, TButtonRole::None},
};
static_assert(std::size(ButtonTable) == MsgDlgBtnLast + 1);

// Dynamic property that marks the button keyPressEvent clicks on Esc.
const char* const CancelRoleProperty = "cancelRole";

// A read-only memo whose text keeps a margin on the left and right only, so that its text area
// is exactly as high as the control.
class TMemo final : public QPlainTextEdit
{
public:
    // The document margin is zero, so the only text margins are the viewport margins that
    // SetTextMargins sets. Tab moves the focus, because nothing can be typed into the memo.
    explicit TMemo(QWidget* AParent) : QPlainTextEdit(AParent)
    {
        setReadOnly(true);
        document()->setDocumentMargin(0);
        setWordWrapMode(QTextOption::WordWrap);
        setTabChangesFocus(true);
    }

    // Top and bottom stay zero, which keeps the text area as high as the control.
    void SetTextMargins(int ALeft, int ARight) { setViewportMargins(ALeft, 0, ARight, 0); }
};

const QScreen* ScreenOf(const QWidget* AWidget)
{
    // Falls back to the primary screen while the widget is not yet placed on one.
    const QScreen* screen = AWidget->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

QWidget* NewPanel(QWidget* AParent, const char* AName)
{
    auto* panel = new QWidget(AParent);
    panel->setObjectName(QString::fromLatin1(AName));
    return panel;
}

} // namespace

// Puts a CR before every LF that does not already follow one, so "a\nb\r\nc" becomes
// "a\r\nb\r\nc". Lone CRs are left as they are, and DisplayText later turns all of these breaks
// into LF.
QString NormalizeLineBreaks(const QString& AText)
{
    QString result;
    result.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c == QLatin1Char('\n') && (i == 0 || AText.at(i - 1) != QLatin1Char('\r')))
            result += QLatin1Char('\r');
        result += c;
    }
    return result;
}

TMsgDlg::TMsgDlg(QWidget* AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("MsgDlg"));
    // A fixed border with the system menu only; Init makes the error layout resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    FLayout = new QVBoxLayout(this);
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
    // The sizes are the layout algorithm's; the Qt layout only places the panels.
    FLayout->setSizeConstraint(QLayout::SetNoConstraint);

    pnlTop = NewPanel(this, "pnlTop");
    // The initial height of the message row; LayoutMessage raises it when the wrapped text needs
    // more.
    pnlTop->setFixedHeight(DesignLength(this, 60));
    auto* topLayout = new QHBoxLayout(pnlTop);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);

    pnlIcon = NewPanel(pnlTop, "pnlIcon");
    auto* iconLayout = new QVBoxLayout(pnlIcon);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    imgIcon = new QLabel(pnlIcon);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setAlignment(Qt::AlignCenter);
    iconLayout->addWidget(imgIcon);
    topLayout->addWidget(pnlIcon);

    pnlMsg = NewPanel(pnlTop, "pnlMsg");
    FMsgLayout = new QVBoxLayout(pnlMsg);
    // MemMsgWidth and MemMsgClientHeight subtract these margins, and LayoutMessage may replace the
    // top margin to centre a short text.
    const int memoMargin = DesignLength(this, 4);
    FMsgLayout->setContentsMargins(memoMargin, memoMargin, memoMargin, memoMargin);
    auto* msgMemo = new TMemo(pnlMsg);
    msgMemo->SetTextMargins(MemoTextMargin, MemoTextMargin);
    memMsg = msgMemo;
    memMsg->setObjectName(QStringLiteral("memMsg"));
    memMsg->setFrameShape(QFrame::NoFrame);
    // Click focus only, so Tab skips the text and keyboard focus stays with the buttons.
    memMsg->setFocusPolicy(Qt::ClickFocus);
    memMsg->setMinimumSize(1, 1);
    // LayoutMessage turns the vertical scroll bar on only when the wrapped text is taller than its
    // height limit.
    memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The button-face colour: the text reads as part of the dialog, not as an input field.
    QPalette palette = memMsg->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    memMsg->setPalette(palette);
    FMsgLayout->addWidget(memMsg);
    topLayout->addWidget(pnlMsg, 1);

    pnlInfoBtns = NewPanel(pnlTop, "pnlInfoBtns");
    auto* infoBtnsLayout = new QVBoxLayout(pnlInfoBtns);
    infoBtnsLayout->setContentsMargins(DesignLength(this, 2), DesignLength(this, 8),
                                       DesignLength(this, 8), DesignLength(this, 8));
    infoBtnsLayout->setSpacing(DesignLength(this, 6));
    btnOk = new QPushButton(QStringLiteral("OK"), pnlInfoBtns);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnInfo = new QPushButton(pnlInfoBtns);
    btnInfo->setObjectName(QStringLiteral("btnInfo"));
    infoBtnsLayout->addWidget(btnOk);
    infoBtnsLayout->addWidget(btnInfo);
    infoBtnsLayout->addStretch(1);
    topLayout->addWidget(pnlInfoBtns);
    FLayout->addWidget(pnlTop);

    pnlButtons = NewPanel(this, "pnlButtons");
    pnlButtons->setFixedHeight(DesignLength(this, 27));
    FLayout->addWidget(pnlButtons);

    pnlInfo = NewPanel(this, "pnlInfo");
    auto* infoLayout = new QVBoxLayout(pnlInfo);
    const int infoMargin = DesignLength(this, 6);
    infoLayout->setContentsMargins(infoMargin, infoMargin, infoMargin, infoMargin);
    auto* infoMemo = new TMemo(pnlInfo);
    infoMemo->SetTextMargins(MemoTextMargin, MemoTextMargin);
    memInfo = infoMemo;
    memInfo->setObjectName(QStringLiteral("memInfo"));
    memInfo->setFocusPolicy(Qt::ClickFocus);
    memInfo->setMinimumSize(1, 1);
    // Always on, so LayoutInfo can take its width off the measuring width with certainty.
    memInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    infoLayout->addWidget(memInfo);
    // Stretch factor 1: while shown, the details take any extra height the dialog gets when
    // resized.
    FLayout->addWidget(pnlInfo, 1);
    // Takes the spare height while the details are folded, so that the panels stay on top.
    FLayout->addStretch(0);
    // The default details height until LayoutInfo measures the details, and after that the height
    // that actHideInfoExecute keeps.
    FInfoHeight = DesignLength(this, 102);

    actShowInfo = new QAction(QStringLiteral(">>"), this);
    actHideInfo = new QAction(QStringLiteral("<<"), this);
    actCopyInfo = new QAction(this);
    // Ctrl+C anywhere in the window copies the message and details, even though the action sits on
    // no button.
    actCopyInfo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    actCopyInfo->setShortcutContext(Qt::WindowShortcut);
    addAction(actCopyInfo);
    connect(actShowInfo, &QAction::triggered, this, [this] { actShowInfoExecute(); });
    connect(actHideInfo, &QAction::triggered, this, [this] { actHideInfoExecute(); });
    connect(actCopyInfo, &QAction::triggered, this, [this] { actCopyInfoExecute(); });
    // A change in actShowInfo, such as Init enabling it, refreshes btnInfo. SetInfoAction always
    // reads the enabled state of actShowInfo, so the toggle follows it in both directions.
    connect(actShowInfo, &QAction::changed, this, [this] { SetInfoAction(FInfoAction); });
    connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    // btnInfo triggers whichever action is current, which makes it a show/hide toggle.
    connect(btnInfo, &QPushButton::clicked, this, [this] {
        if (FInfoAction)
            FInfoAction->trigger();
    });
    SetInfoAction(actShowInfo);

    // The starting size. Init's steps resize from here, so the first MemMsgWidth is measured
    // against this width.
    resize(DesignLength(this, 429), DesignLength(this, 188));
}

TMsgDlg::~TMsgDlg() = default;

bool TMsgDlg::IsErrorLayout() const noexcept
{
    // Read again and again during Init and afterwards, so type, details and buttons must be set
    // before Init and not changed after it.
    return FDlgType == mtError || (!FInfo.isEmpty() && FBtns.IsEmpty());
}

int TMsgDlg::Scaled(int AValue, int APixelsPerInch)
{
    // Scaled by ScaleLength against a base of 120 pixels per inch.
    return ScaleLength(AValue, APixelsPerInch, 120);
}

int TMsgDlg::Scaled(int AValue) const
{
    return Scaled(AValue, WidgetPixelsPerInch(this));
}

QRect TMsgDlg::MeasureText(const QWidget* AControl, const QString& AText, int AWidth) const
{
    const QFontMetrics metrics(AControl->font());
    // A width below 1 means no wrapping and a practically unbounded width, which gives the widest
    // natural line; otherwise the text wraps at AWidth.
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs |
                      (AWidth < 1 ? 0 : int(Qt::TextWordWrap));
    const QRect bounds(0, 0, AWidth < 1 ? INT_MAX / 4 : AWidth, INT_MAX / 4);
    const QRect r = metrics.boundingRect(bounds, flags, AText);
    // Only the size is used; the origin is dropped.
    return QRect(0, 0, r.width(), r.height());
}

bool TMsgDlg::Init()
{
    // The error layout also gets a maximize button; the flags are set before the window is first
    // shown.
    if (IsErrorLayout())
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                       Qt::WindowMaximizeButtonHint);
    // Set before measuring, because MeasureText uses the controls' fonts.
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    // Order matters: SetupPanels decides the visibility that MemMsgWidth and the height limits
    // read, LayoutMessage fixes the width that LayoutInfo and CreateButtons measure against, and
    // UpdateHeight adds up the heights they all set.
    SetupPanels();
    LayoutMessage();
    LayoutInfo();
    CreateButtons();
    // The details toggle is enabled only when there are details; the changed signal passes this on
    // to btnInfo.
    actShowInfo->setEnabled(!FInfo.isEmpty());
    UpdateHeight();
    SetupIcon();
    setWindowTitle(AppTitle);
    // Centred on the screen with the final size, including any widening done by CreateButtons.
    const QRect screen = ScreenOf(this)->geometry();
    move(screen.x() + (screen.width() - width()) / 2,
         screen.y() + (screen.height() - height()) / 2);
    PlayTypeSound();
    HideCarets();
    // Makes showEvent queue AfterShowMessage once, for the first show only.
    FAfterShowPending = true;
    return true;
}

void TMsgDlg::SetupPanels()
{
    // The details always start folded.
    pnlInfo->hide();
    pnlInfoBtns->setVisible(IsErrorLayout());
    if (IsErrorLayout()) {
        btnOk->setDefault(true);
        btnOk->setFocus();
    }
    // The button row shows only for an ordinary layout with at least one button; the error layout
    // uses btnOk and btnInfo instead.
    pnlButtons->setVisible(!FBtns.IsEmpty() && !IsErrorLayout());
    pnlIcon->setFixedWidth(DesignLength(this, 42));
    if (IsErrorLayout())
        pnlInfoBtns->setFixedWidth(DesignLength(this, 75));
}

int TMsgDlg::MemMsgWidth() const
{
    const QMargins margins = FMsgLayout->contentsMargins();
    // With a 500 px dialog, a 42 px icon panel, a 75 px info column and margins of 4 and 4, the
    // memo is 375 px wide.
    return width() - pnlIcon->width() -
           (pnlInfoBtns->isVisibleTo(this) ? pnlInfoBtns->width() : 0) - margins.left() -
           margins.right();
}

int TMsgDlg::MemMsgClientHeight() const
{
    const QMargins margins = FMsgLayout->contentsMargins();
    return pnlTop->height() - margins.top() - margins.bottom();
}

void TMsgDlg::LayoutMessage()
{
    memMsg->clear();
    // A blank message leaves the memo empty, except in an error dialog, which gets a stock text. A
    // final period is added unless the text ends in ".", "!" or "?", so "Saved" shows as "Saved.".
    FMsg = FMsg.trimmed();
    if (FMsg.isEmpty()) {
        if (FDlgType != mtError)
            return;
        FMsg = QStringLiteral("Ошибка");
    }
    const QChar last = FMsg.back();
    if (last != QLatin1Char('.') && last != QLatin1Char('!') && last != QLatin1Char('?'))
        FMsg += QLatin1Char('.');

    const QString text = DisplayText(FMsg);
    memMsg->setPlainText(text);
    // Width 0 measures the unwrapped text, to test whether it fits on the single row as it is.
    QRect r = MeasureText(memMsg, text, 0);

    const QScreen* screen = ScreenOf(this);
    // The text width at which the dialog would be half as wide as the screen.
    const int maxWidth = screen->geometry().width() / 2 - (width() - MemMsgWidth());
    // The title bar and border height, clamped at 0 while the frame is no larger than the client
    // area.
    const int frameHeight = std::max(0, frameGeometry().height() - height());
    // The text may take a third of the usable screen height, less the button row, the frame and 10
    // px.
    const int maxHeight =
        screen->availableGeometry().height() / 3 -
        ((pnlButtons->isVisibleTo(this) ? pnlButtons->height() : 0) + frameHeight + 10);

    // Both tests must pass. A text that is narrow but has more lines than the row holds takes the
    // wrapping path below.
    if (r.width() < maxWidth && r.height() < MemMsgClientHeight()) {
        // A short text that fits unchanged: a narrow dialog with the text in the middle.
        resize(width() + r.width() + 2 * MemoTextMargin - MemMsgWidth(), height());
        // The memo's width becomes the measured width plus the two text margins, and the top
        // margin centres the text in the row: a 60 px row and a 16 px text give 22 px.
        QMargins margins = FMsgLayout->contentsMargins();
        margins.setTop((pnlTop->height() - r.height()) / 2);
        FMsgLayout->setContentsMargins(margins);
        QTextOption option = memMsg->document()->defaultTextOption();
        option.setAlignment(Qt::AlignHCenter);
        memMsg->document()->setDefaultTextOption(option);
        return;
    }

    // Re-measured wrapped at the widest allowed text width.
    r = MeasureText(memMsg, text, maxWidth);
    // Too tall: the height is capped, a scroll bar appears, and the width grows by the bar's width
    // so that the wrapping stays the same.
    if (r.height() > maxHeight) {
        r.setHeight(maxHeight);
        memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        r.setWidth(r.width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memMsg));
    }
    // The memo gets 10 px beyond the measured text width.
    resize(width() + r.width() + 10 - MemMsgWidth(), height());
    // The row grows by the shortfall: with a 52 px client height and an 80 px text it grows by 28
    // px.
    if (r.height() > MemMsgClientHeight())
        pnlTop->setFixedHeight(pnlTop->height() + r.height() - MemMsgClientHeight());
}

void TMsgDlg::LayoutInfo()
{
    if (FInfo.isEmpty())
        return;
    const QString text = DisplayText(FInfo);
    memInfo->setPlainText(text);
    const QMargins margins = pnlInfo->layout()->contentsMargins();
    // Based on the dialog width that LayoutMessage has already set.
    const int memoWidth = width() - margins.left() - margins.right();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memInfo);
    const int frame = memInfo->frameWidth();
    // The memo's inner width without its frame, the always-on scroll bar and the text margins.
    const int clientWidth = memoWidth - 2 * frame - scrollBar - 2 * MemoTextMargin;
    const QRect r = MeasureText(memInfo, text, clientWidth - scrollBar);
    // What the memo needs besides its text: its frame, and room that keeps a last line clear.
    const int memoExtra = std::max(10, 2 * frame + 4);
    const int workArea = ScreenOf(this)->availableGeometry().height();
    // Capped at a third of the work area less 10 px, so a 1050 px work area allows at most 340 px.
    FInfoHeight =
        std::min(margins.top() + margins.bottom() + r.height() + memoExtra, workArea / 3 - 10);
}

void TMsgDlg::CreateButtons()
{
    // A hidden row (error layout, or no buttons) needs no buttons.
    if (!pnlButtons->isVisibleTo(this))
        return;
    const int clientHeight = pnlButtons->height();
    // Buttons are 8 scaled pixels shorter than the row and centred in it.
    const int buttonHeight = clientHeight - Scaled(8);
    const int top = (clientHeight - buttonHeight) / 2;
    const int minWidth = Scaled(70);
    const int gap = Scaled(10);
    if (FBtns.IsEmpty()) {
        pnlButtons->hide();
        return;
    }

    auto* row = new QHBoxLayout(pnlButtons);
    row->setContentsMargins(0, top, 0, clientHeight - top - buttonHeight);
    row->setSpacing(gap);
    row->addStretch(1);
    int rowWidth = 0;
    bool defaultSet = false;
    // Buttons are added in TMsgDlgBtn order, whatever order the caller gave.
    for (int member = MsgDlgBtnFirst; member <= MsgDlgBtnLast; ++member) {
        const auto button = static_cast<TMsgDlgBtn>(member);
        if (!FBtns.Contains(button) || button == mbHelp)
            continue;
        const TButtonInfo& info = ButtonTable[member];
        const QString caption = QString::fromUtf8(info.Caption);
        auto* pushButton = new QPushButton(caption, pnlButtons);
        pushButton->setObjectName(QStringLiteral("btn") + QLatin1String(info.Name));
        // At least 70 scaled pixels, or the caption width plus 10 scaled pixels when that is
        // wider.
        const int buttonWidth =
            std::max(minWidth, pushButton->fontMetrics().horizontalAdvance(caption) + Scaled(10));
        pushButton->setFixedSize(buttonWidth, buttonHeight);
        const TModalResult result = info.Result;
        // The result is captured by value, so each button ends the dialog with its own code.
        connect(pushButton, &QPushButton::clicked, this, [this, result] { done(result); });
        // Only the first Default-role button is marked, so in {Yes, OK} the Yes button is the
        // default.
        if (info.Role == TButtonRole::Default && !defaultSet) {
            pushButton->setDefault(true);
            pushButton->setFocus();
            defaultSet = true;
        }
        if (info.Role == TButtonRole::Cancel)
            pushButton->setProperty(CancelRoleProperty, true);
        // The row width is the sum of the button widths with one gap between neighbours, used to
        // widen a narrow dialog.
        if (!FButtons.isEmpty())
            rowWidth += gap;
        rowWidth += buttonWidth;
        FButtons.append(pushButton);
        row->addWidget(pushButton);
    }
    row->addStretch(1);
    // A set that holds only the help flag creates no button, so the row is hidden and UpdateHeight
    // leaves it out. A row that does fit is then checked against the width: 230 px of buttons with
    // 10 px gaps need a dialog at least 250 px wide.
    if (FButtons.isEmpty()) {
        pnlButtons->hide();
        return;
    }
    // A short text makes a narrow dialog; the row must still fit into it.
    if (rowWidth + 2 * gap > width())
        resize(rowWidth + 2 * gap, height());
}

void TMsgDlg::UpdateHeight()
{
    // Only visible panels count: the details add FInfoHeight while unfolded.
    const int clientHeight = (pnlButtons->isVisibleTo(this) ? pnlButtons->height() : 0) +
                             pnlTop->height() + (pnlInfo->isVisibleTo(this) ? FInfoHeight : 0);
    // The error layout stays resizable; every other dialog is fixed at exactly this size.
    if (IsErrorLayout())
        resize(width(), clientHeight);
    else
        setFixedSize(width(), clientHeight);
}

void TMsgDlg::SetupIcon()
{
    QStyle::StandardPixmap pixmap;
    switch (FDlgType) {
    case mtWarning:
        pixmap = QStyle::SP_MessageBoxWarning;
        break;
    case mtError:
        pixmap = QStyle::SP_MessageBoxCritical;
        break;
    case mtInformation:
        pixmap = QStyle::SP_MessageBoxInformation;
        break;
    case mtConfirmation:
        pixmap = QStyle::SP_MessageBoxQuestion;
        break;
    default:
        // No icon for mtCustom or any unlisted type, and the icon margins stay as they were.
        imgIcon->clear();
        return;
    }
    const int size = DesignLength(this, 32);
    imgIcon->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(size, size));
    // Centred in its panel, then moved Scaled(5) to the right.
    pnlIcon->layout()->setContentsMargins(2 * Scaled(5), 0, 0, 0);
}

void TMsgDlg::PlayTypeSound()
{
    // The platform has one alert sound for every kind.
    if (FDlgType != mtCustom)
        QApplication::beep();
}

void TMsgDlg::FreezeSize(bool ABoth)
{
    // The current size becomes the minimum, and with ABoth also the maximum.
    setMinimumSize(size());
    if (ABoth)
        setMaximumSize(size());
}

void TMsgDlg::ClearConstraints()
{
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The error layout may grow wider but not narrower than at first, and taller only while the
// details are shown.
void TMsgDlg::ApplyConstraints()
{
    if (!IsErrorLayout())
        return;
    // Freezes both dimensions, then lifts the maximum width and sets the first width as the
    // minimum. With the details folded the height stays fixed; unfolded, the minimum height is
    // half of FInfoHeight, at most 100, plus the message row, so FInfoHeight 300 with a 60 px row
    // gives 160.
    FreezeSize(true);
    setMaximumWidth(QWIDGETSIZE_MAX);
    setMinimumWidth(FInitWidth);
    if (pnlInfo->isVisibleTo(this)) {
        setMaximumHeight(QWIDGETSIZE_MAX);
        setMinimumHeight(std::min(FInfoHeight / 2, 100) + pnlTop->height());
    }
}

void TMsgDlg::HideCarets()
{
    // Read-only texts: no blinking caret, selection with the mouse only.
    for (QPlainTextEdit* memo : {memMsg, memInfo}) {
        // A zero-width cursor hides the caret; text can still be selected with the mouse.
        memo->setCursorWidth(0);
        memo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
}

void TMsgDlg::AfterShowMessage()
{
    // Queued from showEvent, so it runs once the window is shown, and the width read here becomes
    // the floor that ApplyConstraints keeps.
    UpdateHeight();
    FInitWidth = width();
    if (IsErrorLayout())
        ApplyConstraints();
}

void TMsgDlg::SetInfoAction(QAction* AAction)
{
    FInfoAction = AAction;
    btnInfo->setText(AAction->text());
    // The enabled state comes from actShowInfo even while the hide action is current.
    btnInfo->setEnabled(actShowInfo->isEnabled());
}

void TMsgDlg::actShowInfoExecute()
{
    pnlInfo->show();
    SetInfoAction(actHideInfo);
    // The old limits are cleared first, because a fixed or capped size would stop UpdateHeight
    // from changing the height; the new limits follow.
    ClearConstraints();
    UpdateHeight();
    ApplyConstraints();
}

void TMsgDlg::actHideInfoExecute()
{
    // The details come back at the height the user left them.
    if (pnlInfo->isVisible() && pnlInfo->height() > 0)
        FInfoHeight = pnlInfo->height();
    // Folds the details, swaps the toggle back, and recomputes height and limits in the same order
    // as when unfolding.
    pnlInfo->hide();
    SetInfoAction(actShowInfo);
    ClearConstraints();
    UpdateHeight();
    ApplyConstraints();
}

void TMsgDlg::actCopyInfoExecute()
{
    // Message and details are joined with CR LF; the trim removes the trailing break when there
    // are no details.
    QGuiApplication::clipboard()->setText((FMsg + QStringLiteral("\r\n") + FInfo).trimmed());
}

void TMsgDlg::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    if (FAfterShowPending) {
        FAfterShowPending = false;
        // Queued, so the sizing runs after the show event has finished.
        QMetaObject::invokeMethod(this, &TMsgDlg::AfterShowMessage, Qt::QueuedConnection);
    }
}

// Esc clicks the row's cancel button ("Отмена", mrAbort) when there is one, else ends with
// mrCancel.
void TMsgDlg::keyPressEvent(QKeyEvent* AEvent)
{
    // Only a plain Esc is handled here; every other key goes to QDialog.
    if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
        for (QPushButton* button : std::as_const(FButtons)) {
            if (button->property(CancelRoleProperty).toBool() && button->isVisible() &&
                button->isEnabled()) {
                button->click();
                return;
            }
        }
        // Without a visible, enabled cancel-role button, Esc answers mrCancel, as it always does
        // in the error layout.
        done(mrCancel);
        return;
    }
    QDialog::keyPressEvent(AEvent);
}

void TMsgDlg::reject()
{
    // Closing the window through the title bar answers mrCancel, the same as Esc.
    done(mrCancel);
}

TModalResult TMsgDlg::ShowDlg(TMsgDlgType ADlgType, QObject* Sender, const QString& AMsg,
                              const QString& AInfo, TMsgDlgButtons AButtons)
{
    Q_UNUSED(Sender);
    // The headless report includes the details, joined by CR LF.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Esc's answer.
    if (ReportUnshownBox(AInfo.isEmpty() ? AMsg : AMsg + QStringLiteral("\r\n") + AInfo))
        return mrCancel;
    // The setters run before Init, because Init's layout decisions read type, details and buttons.
    TMsgDlg dialog;
    dialog.SetDlgType(ADlgType);
    dialog.SetInfo(AInfo);
    dialog.SetDlgMessage(AMsg);
    dialog.SetDlgBtns(AButtons);
    if (!dialog.Init())
        return mrNone;
    // exec returns the code that a button or Esc passed to done.
    return dialog.exec();
}

TModalResult TMsgDlg::ShowConfirmation(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons)
{
    return ShowDlg(mtConfirmation, Sender, Msg, QString(), Buttons);
}

TModalResult TMsgDlg::ShowInformation(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons)
{
    return ShowDlg(mtInformation, Sender, Msg, QString(), Buttons);
}

TModalResult TMsgDlg::ShowInformation(QObject* Sender, const QString& Msg, const QString& AInfo)
{
    // Details with an empty button set choose the error layout.
    return ShowDlg(mtInformation, Sender, Msg, AInfo, TMsgDlgButtons());
}

TModalResult TMsgDlg::ShowWarning(QObject* Sender, const QString& Msg, TMsgDlgButtons Buttons)
{
    return ShowDlg(mtWarning, Sender, Msg, QString(), Buttons);
}

void TMsgDlg::ShowException(QObject* Sender, const std::exception& E)
{
    QString msg = ExceptionMessage(E);
    QString details;
    // Only an EOleSysError message is parsed as XML. When that fails, root is null and the ENError
    // branch is still tried, otherwise the plain exception message is shown.
    const TXMLNode root =
        dynamic_cast<const EOleSysError*>(&E) != nullptr ? LoadXMLElement(msg, false) : TXMLNode();
    if (!root.IsNull()) {
        msg = GetElementCDataText(root, QStringLiteral("MESSAGE"));
        details = GetElementCDataText(root, QStringLiteral("ALTERMSG"));
    } else if (const auto* error = dynamic_cast<const ENError*>(&E)) {
        msg = error->Msg();
        details = error->Info();
    }
    // Breaks become CR LF here, so the clipboard copy keeps them; DisplayText turns them into LF
    // for display.
    ShowDlg(mtError, Sender, NormalizeLineBreaks(msg), NormalizeLineBreaks(details),
            TMsgDlgButtons());
}
