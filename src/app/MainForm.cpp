#include "app/MainForm.h"

#include "app/RunUpdate.h"
#include "app/StartError.h"
#include "common/ApplicationTitle.h"
#include "common/Exceptions.h"
#include "common/XmlHelpers.h"
#include "runtime/BootLog.h"
#include "server/NServer.h"
#include "server/NServerTask.h"
#include "ui/MessageBox.h"
#include "update/UpdateEngine.h"
#include "update/UpdaterParams.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QThread>
#include <QVBoxLayout>

namespace {

// The check mark a component had when the window last looked, so that a change of the item's
// text or flags is not taken for a toggle.
constexpr int KnownCheckStateRole = Qt::UserRole + 1;

const QString ResourceTag = QStringLiteral("RESOURCE");
const QString UpdaterResourceName = QStringLiteral("UPDATER");

// Indent of a label row under the text of its radio button.
constexpr int LabelRowIndent = 18;
constexpr int EditWidth = 184;

void AssertMainThread()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
}

QHBoxLayout* LabelRow(QLabel* ALabel, QLineEdit* AEdit)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(LabelRowIndent, 0, 0, 0);
    row->addWidget(ALabel);
    row->addStretch(1);
    AEdit->setMinimumWidth(EditWidth);
    row->addWidget(AEdit);
    return row;
}

} // namespace

TMainForm::TMainForm(QWidget* AParent)
    : QDialog(AParent), FRunUpdateProc([](bool AInteractive) { RunUpdate(AInteractive); })
{
    AssertMainThread();
    LoadedUpdaterParams();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Обновление клиентской части"));
    // The main window of the program: a frame with its own caption buttons, not a dialog's.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont formFont = font();
    formFont.setFamilies({QStringLiteral("MS Sans Serif"), formFont.family()});
    setFont(formFont);
    BuildControls();
    // The designed sizes, unless the system's fonts need more room than they give.
    setMinimumSize(layout()->minimumSize().expandedTo(QSize(422, 190)));
    resize(QSize(507, 206).expandedTo(minimumSize()));

    // FormCreate. A description that does not parse is the one error the window reports itself,
    // as the platform shows an error of a form's creation (a box, no log line); it then opens
    // with what was set before the list.
    try {
        LoadSettings();
    } catch (const Exception& E) {
        ShowMessageBox(E.Message(), MB_ICONERROR);
    }
    UpdateActions();
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildControls()
{
    grpType = new QGroupBox(QStringLiteral("Тип обновления"), this);
    grpType->setObjectName(QStringLiteral("grpType"));
    grpType->setMinimumHeight(168);
    cmbShare = new QRadioButton(QStringLiteral("Общая папка"), grpType);
    cmbShare->setObjectName(QStringLiteral("cmbShare"));
    lblPath = new QLabel(QStringLiteral("Полный путь"), grpType);
    lblPath->setObjectName(QStringLiteral("lblPath"));
    edtPath = new QLineEdit(grpType);
    edtPath->setObjectName(QStringLiteral("edtPath"));
    lblPath->setBuddy(edtPath);
    cmbCORBA = new QRadioButton(QStringLiteral("Удаленное соединение"), grpType);
    cmbCORBA->setObjectName(QStringLiteral("cmbCORBA"));
    cmbExPathes = new QRadioButton(QStringLiteral("Расширенный список"), grpType);
    cmbExPathes->setObjectName(QStringLiteral("cmbExPathes"));
    lblExPathes = new QLabel(QStringLiteral("Список путей"), grpType);
    lblExPathes->setObjectName(QStringLiteral("lblExPathes"));
    edtExPathes = new QLineEdit(grpType);
    edtExPathes->setObjectName(QStringLiteral("edtExPathes"));
    lblExPathes->setBuddy(edtExPathes);

    auto* typeLayout = new QVBoxLayout(grpType);
    typeLayout->addWidget(cmbShare);
    typeLayout->addLayout(LabelRow(lblPath, edtPath));
    typeLayout->addStretch(1);
    typeLayout->addWidget(cmbCORBA);
    typeLayout->addStretch(1);
    typeLayout->addWidget(cmbExPathes);
    typeLayout->addLayout(LabelRow(lblExPathes, edtExPathes));
    typeLayout->addStretch(2);

    grpList = new QGroupBox(QStringLiteral("Компоненты"), this);
    grpList->setObjectName(QStringLiteral("grpList"));
    grpList->setMinimumHeight(168);
    lstList = new QListWidget(grpList);
    lstList->setObjectName(QStringLiteral("lstList"));
    lstList->setUniformItemSizes(true);
    auto* listLayout = new QVBoxLayout(grpList);
    listLayout->addWidget(lstList);

    aclProperty = new QActionGroup(this);
    aclProperty->setObjectName(QStringLiteral("aclProperty"));
    aclProperty->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    OkAction = new QAction(QStringLiteral("OK"), aclProperty);
    OkAction->setObjectName(QStringLiteral("OkAction"));
    OkAction->setToolTip(QStringLiteral("Принять изменения"));
    OkAction->setStatusTip(QStringLiteral("Принять изменения"));
    CancelAction = new QAction(QStringLiteral("Отмена"), aclProperty);
    CancelAction->setObjectName(QStringLiteral("CancelAction"));

    btnOK = new QPushButton(OkAction->text(), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setToolTip(OkAction->toolTip());
    btnOK->setDefault(true);
    btnOK->setFixedWidth(78);
    btnOK->setMinimumHeight(20);
    btnCancel = new QPushButton(CancelAction->text(), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnCancel->setFixedWidth(79);
    btnCancel->setMinimumHeight(20);

    // The designed widths 292 and 201: the component list takes what the window gains.
    auto* groups = new QHBoxLayout;
    groups->addWidget(grpType, 292);
    groups->addWidget(grpList, 201);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(6, 6, 6, 6);
    formLayout->addLayout(groups, 1);
    formLayout->addLayout(buttons);

    // The buttons are linked to their actions: the action decides, the button follows.
    connect(btnOK, &QPushButton::clicked, OkAction, &QAction::trigger);
    connect(btnCancel, &QPushButton::clicked, CancelAction, &QAction::trigger);
    connect(OkAction, &QAction::changed, this,
            [this] { btnOK->setEnabled(OkAction->isEnabled()); });
    connect(OkAction, &QAction::triggered, this, &TMainForm::OkActionExecute);
    connect(CancelAction, &QAction::triggered, this, &TMainForm::CancelActionExecute);

    // The action-list updates run after each change of what they read, instead of at every idle
    // moment of the application.
    for (QRadioButton* button : {cmbShare, cmbCORBA, cmbExPathes})
        connect(button, &QRadioButton::toggled, this, &TMainForm::UpdateActions);
    for (QLineEdit* edit : {edtPath, edtExPathes})
        connect(edit, &QLineEdit::textChanged, this, &TMainForm::UpdateActions);
    connect(lstList, &QListWidget::itemChanged, this, &TMainForm::lstListClickCheck);
}

void TMainForm::SetRunUpdateProc(TRunUpdateProc AProc)
{
    FRunUpdateProc = std::move(AProc);
}

void TMainForm::CheckUpdateKind(TUpdateKind AKind)
{
    const std::pair<QRadioButton*, TUpdateKind> buttons[] = {{cmbShare, TUpdateKind::Share},
                                                             {cmbCORBA, TUpdateKind::Server},
                                                             {cmbExPathes, TUpdateKind::ExPathes}};
    // Exclusive radio buttons cannot all be cleared: the kinds without a button leave none
    // checked.
    for (const auto& [button, kind] : buttons) {
        button->setAutoExclusive(false);
        button->setChecked(kind == AKind);
        button->setAutoExclusive(true);
    }
}

TUpdateKind TMainForm::CheckedUpdateKind() const
{
    if (cmbShare->isChecked())
        return TUpdateKind::Share;
    if (cmbCORBA->isChecked())
        return TUpdateKind::Server;
    if (cmbExPathes->isChecked())
        return TUpdateKind::ExPathes;
    return TUpdateKind::None;
}

void TMainForm::LoadSettings()
{
    const QSignalBlocker blockShare(cmbShare);
    const QSignalBlocker blockCORBA(cmbCORBA);
    const QSignalBlocker blockExPathes(cmbExPathes);
    const QSignalBlocker blockPath(edtPath);
    const QSignalBlocker blockExPathesEdit(edtExPathes);
    const QSignalBlocker blockList(lstList);

    FCountChecked = 0;
    CheckUpdateKind(UpdaterParams->UpdateKind());
    edtPath->setText(UpdaterParams->Path());
    edtExPathes->setText(UpdaterParams->ExPathes());
    lstList->clear();

    // The description as the parameters give it (GetResData raises the parser's own message for
    // one that does not parse), read back as a document of its own.
    TXMLNode description;
    UpdaterParams->GetResData(description);
    const TXMLNode root = LoadXMLElement(description.XML(), true);
    const TXMLNode container = FindChildElement(root, ResourceTag);
    for (TXMLNode entry = FindChildElement(container, ResourceTag); entry;
         entry = NextSiblingElement(entry)) {
        // The updater never updates itself from here, so its own resource is not offered.
        if (entry.Attribute(QStringLiteral("NAME")).toString() == UpdaterResourceName)
            continue;
        const QString caption = entry.Attribute(QStringLiteral("CAPTION")).toString();
        auto item = std::make_unique<QListWidgetItem>(caption);
        // A long caption is cut short in the narrow list.
        item->setToolTip(caption);
        const bool required =
            entry.Attribute(QStringLiteral("REQUIRED")).toString() == QLatin1String("1");
        item->setCheckState(required ? Qt::Checked : Qt::Unchecked);
        item->setData(KnownCheckStateRole, required);
        if (required) {
            // A required component cannot be unchecked.
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            ++FCountChecked;
        }
        lstList->addItem(item.release());
    }
}

void TMainForm::SaveSettings()
{
    UpdaterParams->Set_UpdateKind(CheckedUpdateKind());
    UpdaterParams->SetPath(edtPath->text());
    UpdaterParams->SetExPathes(edtExPathes->text());
}

void TMainForm::UpdateActions()
{
    aclPropertyUpdate();
    OkActionUpdate();
}

void TMainForm::aclPropertyUpdate()
{
    edtPath->setEnabled(cmbShare->isChecked());
    lblPath->setEnabled(edtPath->isEnabled());
    edtExPathes->setEnabled(cmbExPathes->isChecked());
    lblExPathes->setEnabled(edtExPathes->isEnabled());
}

void TMainForm::OkActionUpdate()
{
    bool enabled = false;
    if (FRunning || FCountChecked < 1)
        enabled = false;
    else if (cmbShare->isChecked() && !edtPath->text().isEmpty())
        enabled = true;
    else if (cmbCORBA->isChecked())
        enabled = true;
    else if (cmbExPathes->isChecked() && !edtExPathes->text().isEmpty())
        enabled = true;
    OkAction->setEnabled(enabled);
}

void TMainForm::lstListClickCheck(QListWidgetItem* AItem)
{
    if (!AItem)
        return;
    const bool checked = AItem->checkState() == Qt::Checked;
    if (checked == AItem->data(KnownCheckStateRole).toBool())
        return;
    {
        const QSignalBlocker block(lstList);
        AItem->setData(KnownCheckStateRole, checked);
    }
    FCountChecked += checked ? 1 : -1;
    UpdateActions();
}

bool TMainForm::ConnectForRemoteKind()
{
    try {
        GlobalServer()->OpenNoBody();
        TUpdateEngine::LoadParamsFromServer();
        return true;
    } catch (const Exception& E) {
        const QString text = UpdaterParams->ConnectionIni().isEmpty()
                                 ? QStringLiteral("Не удалось подключиться к серверу приложения. ")
                                 : QStringLiteral("Не удалось подключиться к серверу обновлений.");
        ShowMessageBox(text + QStringLiteral("\r\r") + GetErrorMessage(E), MB_ICONERROR);
        return false;
    }
}

void TMainForm::OkActionExecute()
{
    AssertMainThread();
    // The update below processes window messages while it runs: a second "OK" that still
    // reaches here starts nothing.
    if (FRunning)
        return;
    try {
        SaveSettings();
        FRunning = true;
        OkAction->setEnabled(false);
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        const auto restore = qScopeGuard([this] {
            QGuiApplication::restoreOverrideCursor();
            FRunning = false;
            OkAction->setEnabled(true);
            UpdateActions();
        });

        if (cmbCORBA->isChecked() && !GlobalServer()->Active() && !ConnectForRemoteKind())
            return;
        try {
            FRunUpdateProc(true);
        } catch (const Exception&) {
            // RunUpdate has logged and shown its errors; the window stays open for another try.
            return;
        }
    } catch (const std::exception& E) {
        // Anything else (the registry refusing the settings, say) would otherwise cross the
        // event loop unseen.
        LogError(E);
        ShowMessageBox(StartErrorText(E), MB_ICONERROR);
        return;
    }
    close();
}

void TMainForm::CancelActionExecute()
{
    close();
}
