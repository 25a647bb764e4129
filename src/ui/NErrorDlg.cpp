/*
 * Shows a resizable modal error dialog. Its tabError page lists one word-wrapped tree node per
 * message, each with a warning or critical icon, and the tabDetails and tabResponse pages are
 * folded behind the details button and hold the extra text and the server's answer. Init fills
 * everything from a response string, a message and extra info. When the response loads as XML with
 * an ERROR-LIST child, every element ChildElements yields for that list becomes a node; otherwise
 * the message alone does. The details button toggles the tab bar and swaps the dialog between two
 * remembered heights, while showing and viewport width changes re-measure the nodes so FitHeight
 * can shrink the window to them. The static ShowDlg overloads build, fill and run the dialog on
 * the main thread and return the pressed button's modal result.
 */
#include "ui/NErrorDlg.h"

#include "common/ApplicationTitle.h"
#include "common/Environment.h"
#include "common/NError.h"
#include "common/XmlHelpers.h"
#include "server/NServerError.h"
#include "ui/DisplayText.h"
#include "ui/HeadlessRun.h"
#include "ui/UiScaling.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace {

// Each node keeps its integer flags under this role; bit 1 set means the error can be ignored and
// picks the warning icon.
constexpr int FlagsRole = Qt::UserRole;

const QScreen* ScreenOf(const QWidget* AWidget)
{
    // A widget not yet placed on a screen falls back to the primary screen, so callers can always
    // read a geometry.
    const QScreen* screen = AWidget->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Draws a node as its icon and its text over as many lines as the column's width needs, and
// measures it so: the larger of the icon height and the text height plus 6.
class TMessageNodeDelegate final : public QStyledItemDelegate
{
public:
    explicit TMessageNodeDelegate(QTreeWidget* ATree) : QStyledItemDelegate(ATree), FTree(ATree) {}

    int IconSize() const { return DesignLength(FTree, 24); }
    int Gap() const { return DesignLength(FTree, 4); }

    // A row is laid out as gap, icon, gap, text, gap, which is why three gaps come off; with icon
    // 24, gap 4 and a 400 row the text gets 364. The result is clamped to at least 1 so very
    // narrow rows still measure.
    int TextWidth(int ARowWidth) const { return std::max(1, ARowWidth - IconSize() - 3 * Gap()); }

    int NodeHeight(const QString& AText, int ARowWidth) const
    {
        const QFontMetrics metrics(FTree->font());
        // The bounding box is measured against a practically unbounded height, so only the width
        // limits the wrapping, exactly as paint draws it.
        const QRect r =
            metrics.boundingRect(QRect(0, 0, TextWidth(ARowWidth), INT_MAX / 4),
                                 Qt::TextWordWrap | Qt::TextExpandTabs, DisplayText(AText));
        return std::max(IconSize(), r.height() + 6);
    }

    // The width a top-level row gets: the tree's visible width less the indentation.
    int RowWidth() const
    {
        // The root is never decorated in this dialog, so this is simply the viewport width, and
        // the node heights therefore change whenever that width changes.
        return FTree->viewport()->width() - (FTree->rootIsDecorated() ? FTree->indentation() : 0);
    }

    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        Q_UNUSED(AOption);
        // The option's own rect is ignored: the height is measured for the full row width, the
        // same value FitHeight sums.
        return QSize(RowWidth(), NodeHeight(AIndex.data(Qt::DisplayRole).toString(), RowWidth()));
    }

    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override
    {
        QStyleOptionViewItem option = AOption;
        // The standard item background is drawn first so selection and hover look native; the icon
        // and text are then drawn by hand on top.
        initStyleOption(&option, AIndex);
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, APainter, option.widget);

        const QRect rect = option.rect;
        const int iconSize = IconSize();
        const QIcon icon = AIndex.data(Qt::DecorationRole).value<QIcon>();
        icon.paint(APainter, QRect(rect.left() + Gap(), rect.top() + (rect.height() - iconSize) / 2,
                                   iconSize, iconSize));

        // The text box starts after gap, icon and gap and is inset by 3 pixels top and bottom,
        // matching the 6 added in NodeHeight.
        const QRect textRect(rect.left() + iconSize + 2 * Gap(), rect.top() + 3,
                             TextWidth(rect.width()), rect.height() - 6);
        const bool selected = option.state & QStyle::State_Selected;
        APainter->save();
        APainter->setFont(option.font);
        APainter->setPen(
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        APainter->drawText(textRect,
                           Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextExpandTabs,
                           DisplayText(AIndex.data(Qt::DisplayRole).toString()));
        APainter->restore();
    }

private:
    QTreeWidget* FTree;
};

// Builds a read-only, frameless memo that never wraps lines, so long lines of extra info or server
// answer scroll sideways instead.
QPlainTextEdit* NewMemo(QWidget* AParent, const char* AName)
{
    auto* memo = new QPlainTextEdit(AParent);
    memo->setObjectName(QString::fromLatin1(AName));
    memo->setFrameShape(QFrame::NoFrame);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return memo;
}

// Reparents the content into a margin-free page so it fills the tab.
QWidget* NewPage(QWidget* AParent, const char* AName, QWidget* AContent)
{
    auto* page = new QWidget(AParent);
    page->setObjectName(QString::fromLatin1(AName));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    AContent->setParent(page);
    layout->addWidget(AContent);
    return page;
}

} // namespace

TNErrorDlg::TNErrorDlg(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("NErrorDlg"));
    // The custom hints give a title bar with system menu, maximize and close but no minimize
    // button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    setMinimumSize(DesignLength(this, 400), DesignLength(this, 240));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    panTitle = new QWidget(this);
    panTitle->setObjectName(QStringLiteral("panTitle"));
    panTitle->setFixedHeight(DesignLength(this, 44));
    auto* titleColumn = new QVBoxLayout(panTitle);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(0);
    auto* titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(0);
    imgIcon = new QLabel(panTitle);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setFixedWidth(DesignLength(this, 40));
    imgIcon->setAlignment(Qt::AlignCenter);
    panTitleMsg = new QLabel(QStringLiteral("Ошибки при выполнении операции."), panTitle);
    panTitleMsg->setObjectName(QStringLiteral("panTitleMsg"));
    panTitleMsg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panTitleMsg->setContentsMargins(DesignLength(this, 12), 0, 0, 0);
    titleRow->addWidget(imgIcon);
    titleRow->addWidget(panTitleMsg, 1);
    titleColumn->addLayout(titleRow, 1);
    // The soft bevel along the bottom edge.
    auto* bevel = new QFrame(panTitle);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    titleColumn->addWidget(bevel);
    layout->addWidget(panTitle);

    trvData = new QTreeWidget(this);
    trvData->setObjectName(QStringLiteral("trvData"));
    trvData->setFrameShape(QFrame::NoFrame);
    trvData->setHeaderHidden(true);
    trvData->setColumnCount(1);
    trvData->header()->setStretchLastSection(true);
    trvData->setUniformRowHeights(false);
    trvData->setWordWrap(true);
    trvData->setRootIsDecorated(false);
    trvData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    trvData->setIconSize(QSize(DesignLength(this, 24), DesignLength(this, 24)));
    // The delegate measures rows by the tree's own width, so it must be the tree's delegate for
    // FitHeight's cast to hold.
    trvData->setItemDelegate(new TMessageNodeDelegate(trvData));
    // Watching the viewport lets width changes trigger re-measuring the wrapped nodes; the memos
    // are watched for Ctrl+A.
    trvData->viewport()->installEventFilter(this);
    edtAltMsg = NewMemo(this, "edtAltMsg");
    edtResponse = NewMemo(this, "edtResponse");
    edtAltMsg->installEventFilter(this);
    edtResponse->installEventFilter(this);

    auto* dataPanel = new QWidget(this);
    auto* dataLayout = new QVBoxLayout(dataPanel);
    const int margin = DesignLength(this, 4);
    dataLayout->setContentsMargins(margin, margin, margin, 0);
    pgsData = new QTabWidget(dataPanel);
    pgsData->setObjectName(QStringLiteral("pgsData"));
    tabError = NewPage(pgsData, "tabError", trvData);
    tabDetails = NewPage(pgsData, "tabDetails", edtAltMsg);
    tabResponse = NewPage(pgsData, "tabResponse", edtResponse);
    pgsData->addTab(tabError, QStringLiteral("Ошибка"));
    pgsData->addTab(tabDetails, QStringLiteral("Подробно"));
    pgsData->addTab(tabResponse, QStringLiteral("Ответ сервера"));
    dataLayout->addWidget(pgsData);
    layout->addWidget(dataPanel, 1);

    panButons = new QWidget(this);
    panButons->setObjectName(QStringLiteral("panButons"));
    panButons->setFixedHeight(DesignLength(this, 35));
    auto* buttonRow = new QHBoxLayout(panButons);
    const int buttonMargin = DesignLength(this, 6);
    buttonRow->setContentsMargins(buttonMargin, buttonMargin, buttonMargin, buttonMargin);
    buttonRow->setSpacing(buttonMargin);
    auto newButton = [this](const QString& ACaption, const char* AName, int AWidth) {
        auto* button = new QPushButton(ACaption, panButons);
        button->setObjectName(QString::fromLatin1(AName));
        button->setFixedWidth(DesignLength(this, AWidth));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        return button;
    };
    btnDetails = newButton(QStringLiteral("<<"), "btnDetails", 59);
    btnYes = newButton(QStringLiteral("Да"), "btnYes", 90);
    btnYesToAll = newButton(QStringLiteral("Да для всех"), "btnYesToAll", 90);
    btnCancel = newButton(QStringLiteral("Нет"), "btnCancel", 90);
    buttonRow->addWidget(btnDetails);
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnYes);
    buttonRow->addWidget(btnYesToAll);
    buttonRow->addWidget(btnCancel);
    layout->addWidget(panButons);
    // Yes is the default button while the error can be ignored; InitButtons moves the default to
    // the renamed cancel button otherwise.
    btnYes->setDefault(true);
    connect(btnDetails, &QPushButton::clicked, this, [this] { btnDetailsClick(); });
    connect(btnYes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(btnYesToAll, &QPushButton::clicked, this, [this] { done(mrYesToAll); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    auto* actCopyInfo = new QAction(QStringLiteral("Копировать в буфер обмена"), this);
    actCopyInfo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // WindowShortcut makes Ctrl+C copy the full message text from anywhere in the dialog, not only
    // from the tree.
    actCopyInfo->setShortcutContext(Qt::WindowShortcut);
    addAction(actCopyInfo);
    connect(actCopyInfo, &QAction::triggered, this, [this] { actCopyInfoExecute(); });

    const QRect screen = ScreenOf(this)->geometry();
    // The dialog starts at a third of the screen in each direction and centred on it; Init and
    // FitHeight adjust the height later.
    resize(screen.width() / 3, screen.height() / 3);
    move(screen.x() + (screen.width() - width()) / 2,
         screen.y() + (screen.height() - height()) / 2);
}

TNErrorDlg::~TNErrorDlg() = default;

void TNErrorDlg::Init(const QString& AResponseData, const QString& AMessage, const QString& AExInfo,
                      bool ACanIgnore, bool ACanIgnoreAll)
{
    FCanIgnore = ACanIgnore;
    setWindowTitle(AppTitle);
    InitTitle();
    InitButtons(ACanIgnoreAll);

    TXMLNode node;
    if (!AResponseData.isEmpty()) {
        try {
            // A failed parse leaves node null, so the branch below falls back to showing
            // AResponseData verbatim.
            node = LoadXMLNode(AResponseData);
        } catch (const std::exception&) {
            // Not an XML document: the answer is shown as it came.
        }
    }
    // The single message node carries flag 1 exactly when the caller allows ignoring, giving it
    // the warning icon.
    const int flags = FCanIgnore ? 1 : 0;
    if (!node.IsNull()) {
        edtResponse->setPlainText(node.XML());
        TXMLNode list;
        // With an ERROR-LIST the nodes come from the list alone and AMessage is not shown in the
        // tree; the response memo shows node.XML() rather than the raw string.
        if (FindChildNode(node, QStringLiteral("ERROR-LIST"), list))
            LoadErrorList(list);
        else
            AddMessageNode(AMessage, flags);
    } else {
        AddMessageNode(AMessage, flags);
        edtResponse->setPlainText(AResponseData);
    }
    edtAltMsg->setPlainText(AExInfo);
    // HideDetails runs before the heights are set, so its call to ApplyHeight stores values that
    // the next two lines replace.
    HideDetails();
    FDetails_H[0] = 0;
    // Folded height 0 means the first unfold keeps no stored folded height and ApplyHeight records
    // the current one; unfolded starts at a third of the screen, e.g. 360 on a 1080 high screen.
    FDetails_H[1] = ScreenOf(this)->geometry().height() / 3;
}

void TNErrorDlg::InitTitle()
{
    if (FCanIgnore)
        panTitleMsg->setText(panTitleMsg->text() + QStringLiteral(" Игнорировать?"));
    const int size = DesignLength(this, 32);
    const QStyle::StandardPixmap icon =
        FCanIgnore ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxCritical;
    imgIcon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
}

void TNErrorDlg::InitButtons(bool ACanIgnoreAll)
{
    // Without ignoring only the cancel button remains, renamed OK and made default, and it still
    // returns mrCancel.
    btnYes->setVisible(FCanIgnore);
    btnYesToAll->setVisible(FCanIgnore && ACanIgnoreAll);
    if (!FCanIgnore) {
        btnCancel->setText(QStringLiteral("OK"));
        btnCancel->setDefault(true);
    }
}

void TNErrorDlg::AddMessageNode(const QString& AText, int AFlags)
{
    auto* item = new QTreeWidgetItem(trvData);
    item->setText(0, AText);
    item->setData(0, FlagsRole, AFlags);
    item->setIcon(0, style()->standardIcon((AFlags & 1) ? QStyle::SP_MessageBoxWarning
                                                        : QStyle::SP_MessageBoxCritical,
                                           nullptr, this));
}

void TNErrorDlg::LoadErrorList(const TXMLNode& AList)
{
    // Updates are suspended while nodes are added so the tree repaints once when the list is
    // complete.
    trvData->setUpdatesEnabled(false);
    for (const TXMLNode& child : ChildElements(AList)) {
        QString flagsText;
        ReadAttrStr(child, QStringLiteral("flags"), flagsText);
        bool ok = false;
        // Missing or non-numeric flags text gives 0, so such a node shows the critical icon.
        int flags = flagsText.trimmed().toInt(&ok);
        if (!ok)
            flags = 0;
        const QString text = GetChildCData(child, QStringLiteral("MESSAGE")).toString();
        AddMessageNode(text, flags);
    }
    trvData->setUpdatesEnabled(true);
}

bool TNErrorDlg::DetailsShown() const
{
    // The tab bar's visibility is the only record of whether the details are unfolded.
    return !pgsData->tabBar()->isHidden();
}

void TNErrorDlg::HideDetails()
{
    pgsData->setCurrentWidget(tabError);
    // Only the tab bar is hidden; forcing tabError keeps the tree visible as a plain page.
    pgsData->tabBar()->hide();
    btnDetails->setText(QStringLiteral("<<"));
    ApplyHeight(false);
}

void TNErrorDlg::ShowDetails()
{
    pgsData->setTabVisible(pgsData->indexOf(tabError), true);
    const bool details = !edtAltMsg->toPlainText().isEmpty();
    // Tabs with nothing to show are hidden, and tabResponse additionally needs developer mode;
    // tabDetails becomes current when it has text, else tabError.
    pgsData->setTabVisible(pgsData->indexOf(tabDetails), details);
    pgsData->setTabVisible(pgsData->indexOf(tabResponse),
                           IsDeveloperMode() && !edtResponse->toPlainText().isEmpty());
    pgsData->tabBar()->show();
    pgsData->setCurrentWidget(details ? tabDetails : tabError);
    btnDetails->setText(QStringLiteral(">>"));
    ApplyHeight(true);
    QWidget* page = pgsData->currentWidget();
    // Focus goes to the first enabled tab-focusable control findChildren returns on the current
    // page, so keyboard use lands in the tree or memo.
    for (QWidget* control : page->findChildren<QWidget*>()) {
        if ((control->focusPolicy() & Qt::TabFocus) && control->isEnabled()) {
            control->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

// Folded and unfolded each come back at the height the user last left them in.
void TNErrorDlg::ApplyHeight(bool AState)
{
    // The height being left is stored for the other state before switching. For example, folded at
    // 250 and unfolding: slot 0 gets 250 and the dialog grows to slot 1's 360; folding again
    // stores the possibly user-resized 360 in slot 1 and returns to 250.
    FDetails_H[AState ? 0 : 1] = height();
    if (FDetails_H[AState ? 1 : 0] > 0)
        resize(width(), FDetails_H[AState ? 1 : 0]);
    const QRect screen = ScreenOf(this)->geometry();
    // Only the vertical position is recentred on the screen; the horizontal position is kept.
    move(x(), screen.y() + (screen.height() - height()) / 2);
}

void TNErrorDlg::FitHeight()
{
    const auto* delegate = static_cast<const TMessageNodeDelegate*>(trvData->itemDelegate());
    const int rowWidth = delegate->RowWidth();
    int total = 0;
    for (int i = 0; i < trvData->topLevelItemCount(); ++i)
        total += delegate->NodeHeight(trvData->topLevelItem(i)->text(0), rowWidth);
    // The target is the summed node heights plus 6, but never less than three text lines, measured
    // by the height of 'W'.
    const int target =
        std::max(total + 6, 3 * QFontMetrics(font()).boundingRect(QLatin1Char('W')).height());
    const int clientHeight = trvData->viewport()->height();
    // FitHeight only shrinks. With a 300 pixel viewport and two 30 pixel nodes the target is 66
    // (if three lines need less), so the dialog loses 234 pixels and is recentred.
    if (clientHeight > target) {
        resize(width(), height() - (clientHeight - target));
        const QRect screen = ScreenOf(this)->geometry();
        move(x(), screen.y() + (screen.height() - height()) / 2);
    }
}

QString TNErrorDlg::GetMessagesText() const
{
    QString result;
    for (int i = 0; i < trvData->topLevelItemCount(); ++i) {
        const QString text = trvData->topLevelItem(i)->text(0);
        if (text.isEmpty())
            continue;
        // Non-empty node texts are joined with CR CR and the details text always follows another
        // CR CR. Nodes "A", "" and "B" with details "X" give "A\r\rB\r\rX"; empty details leave a
        // trailing "\r\r".
        if (!result.isEmpty())
            result += QStringLiteral("\r\r");
        result += text;
    }
    return result + QStringLiteral("\r\r") + edtAltMsg->toPlainText();
}

void TNErrorDlg::btnDetailsClick()
{
    if (DetailsShown())
        HideDetails();
    else
        ShowDetails();
}

void TNErrorDlg::actCopyInfoExecute()
{
    QGuiApplication::clipboard()->setText(GetMessagesText());
}

void TNErrorDlg::RelayoutTree()
{
    // The node heights depend on the tree's width: measure them again.
    if (FRelayingOut)
        return;
    // The flag stops a resize raised while laying out from starting a nested pass.
    FRelayingOut = true;
    trvData->doItemsLayout();
    FRelayingOut = false;
}

void TNErrorDlg::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // Spontaneous show events come from the window system, not from exec, so the fit is done only
    // for the dialog's own showing and does not re-shrink a window the user has sized.
    if (!AEvent->spontaneous()) {
        RelayoutTree();
        FitHeight();
    }
}

bool TNErrorDlg::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == trvData->viewport()) {
        if (AEvent->type() == QEvent::Resize) {
            const auto* resize = static_cast<const QResizeEvent*>(AEvent);
            // Only width changes matter, because the wrapped node heights depend on width alone.
            if (resize->size().width() != resize->oldSize().width())
                RelayoutTree();
        }
        return QDialog::eventFilter(AWatched, AEvent);
    }
    const bool memo = AWatched == edtAltMsg || AWatched == edtResponse;
    if (memo &&
        (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::ShortcutOverride)) {
        const auto* key = static_cast<const QKeyEvent*>(AEvent);
        if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_A) {
            if (AEvent->type() == QEvent::KeyPress)
                static_cast<QPlainTextEdit*>(AWatched)->selectAll();
            AEvent->accept();
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TNErrorDlg::reject()
{
    // Esc and the close box both end the dialog with mrCancel, the same answer as the cancel
    // button.
    done(mrCancel);
}

TModalResult TNErrorDlg::ShowDlg(const ENError& E, bool ACanIgnore)
{
    // The dialog may only be built on the application's main thread.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Esc's answer: nothing is ignored.
    if (ReportUnshownBox(E.Msg()))
        return mrCancel;
    // When ReportUnshownBox returns true the dialog is never built, and the caller gets mrCancel,
    // meaning nothing is ignored.
    TNErrorDlg dialog;
    // Ignore-all is offered only when the error carries ignore parameters and they are not empty.
    const bool canIgnoreAll = E.IgnoreParams().has_value() && !E.IgnoreParams()->isEmpty();
    dialog.Init(E.ResponseData(), E.Msg(), E.Info(), ACanIgnore, canIgnoreAll);
    return dialog.exec();
}

TModalResult TNErrorDlg::ShowDlg(const QString& AResponseData, const QString& AMessage,
                                 const QString& AExInfo, bool ACanIgnore, bool ACanIgnoreAll)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Esc's answer: nothing is ignored.
    if (ReportUnshownBox(AMessage))
        return mrCancel;
    TNErrorDlg dialog;
    dialog.Init(AResponseData, AMessage, AExInfo, ACanIgnore, ACanIgnoreAll);
    return dialog.exec();
}

TModalResult TNErrorDlg::ShowDlg(const INServerError& AError)
{
    // Delegates to the string overload, taking every field, ignorability included, from the server
    // error.
    return ShowDlg(AError.GetErrorData(), AError.GetMessage(), AError.GetExInfo(),
                   AError.GetIgnorable(), AError.HasIgnoreParams());
}
