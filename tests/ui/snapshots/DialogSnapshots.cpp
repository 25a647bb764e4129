// Renders every state of the message dialogs, the error list dialog, the status window and the
// update settings window to PNG files, so that their look can be checked by eye:
//   dialog_snapshots [<output folder>]      (default: ./snapshots)
// Without QT_QPA_PLATFORM it runs on the offscreen platform with one 1920 by 1080 screen at
// 96 dpi; the fonts are the system's (fontconfig). The settings window reads its values from a
// registry in a temporary folder, never the user's own.

#include "app/MainForm.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "ui/Dlg.h"
#include "ui/MsgDlg.h"
#include "ui/NErrorDlg.h"
#include "ui/StatusFormAdapter.h"
#include "update/UpdaterParams.h"

#include "SnapshotSupport.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Set once in main from the first argument before any state is rendered; every Save writes into
// it.
QString OutputFolder;
// Counts snapshots that could not be saved and modal boxes that were not found; main returns 1
// when it is nonzero.
int Failures = 0;

void Settle()
{
    SettleSnapshot();
}

// A failed save is counted but does not stop the run, so the remaining states are still rendered.
void Save(QWidget* AWidget, const QString& AName)
{
    if (!SaveSnapshot(AWidget, OutputFolder, AName))
        ++Failures;
}

// Init runs only after type, info, message and buttons are all set. With AUnfold, btnInfo is
// clicked and the dialog settled again, so the snapshot shows the expanded details.
void MsgDlgState(const QString& AName, TMsgDlgType AType, const QString& AMsg, const QString& AInfo,
                 TMsgDlgButtons AButtons, bool AUnfold = false)
{
    TMsgDlg dialog;
    dialog.SetDlgType(AType);
    dialog.SetInfo(AInfo);
    dialog.SetDlgMessage(AMsg);
    dialog.SetDlgBtns(AButtons);
    dialog.Init();
    dialog.show();
    Settle();
    if (AUnfold) {
        dialog.findChild<QPushButton*>(QStringLiteral("btnInfo"))->click();
        Settle();
    }
    Save(&dialog, AName);
}

// AResponse receives either an ERROR document with an error list, plain text, or nothing.
// ACanIgnore and ACanIgnoreAll select the ignore variants, and AUnfold clicks btnDetails before
// the grab.
void NErrorDlgState(const QString& AName, const QString& AResponse, const QString& AMessage,
                    const QString& AInfo, bool ACanIgnore, bool ACanIgnoreAll, bool AUnfold)
{
    TNErrorDlg dialog;
    dialog.Init(AResponse, AMessage, AInfo, ACanIgnore, ACanIgnoreAll);
    dialog.show();
    Settle();
    if (AUnfold) {
        dialog.findChild<QPushButton*>(QStringLiteral("btnDetails"))->click();
        Settle();
    }
    Save(&dialog, AName);
}

// The standard message box runs its own modal loop: grab it from inside.
void ModalState(const QString& AName, const std::function<void()>& AShow)
{
    // The timer is queued before AShow enters its modal loop and fires inside that loop. It grabs
    // the active modal widget and closes it, which lets AShow return.
    QTimer::singleShot(200, [AName] {
        QWidget* box = QApplication::activeModalWidget();
        // Finding no modal widget when the timer fires is counted as a failure.
        if (!box) {
            std::fprintf(stderr, "no modal window for %s\n", qPrintable(AName));
            ++Failures;
            return;
        }
        Save(box, AName);
        box->close();
    });
    AShow();
}

// ASet runs on a fresh status window before Show, so the snapshot shows the state after all the
// setters.
void StatusState(const QString& AName, int AFlags, const std::function<void(IStatusForm&)>& ASet)
{
    std::shared_ptr<IStatusForm> status;
    GetStatusFormIntf(AFlags, status);
    ASet(*status);
    status->Show();
    Settle();
    // Grabs the TStatusForm behind the adapter, not the interface object.
    Save(static_cast<TStatusFormAdapter&>(*status).Form(), AName);
}

// The kind and paths are written into the global UpdaterParams before TMainForm is built, so they
// are in place when the form is constructed. UpdaterParams must already have been created by
// TUpdaterParams::Init.
void MainFormState(const QString& AName, TUpdateKind AUpdateKind, const QString& APath,
                   const QString& AExPathes)
{
    UpdaterParams->Set_UpdateKind(AUpdateKind);
    UpdaterParams->SetPath(APath);
    UpdaterParams->SetExPathes(AExPathes);
    TMainForm form;
    form.show();
    Settle();
    Save(&form, AName);
}

// An ERROR document with three entries that mixes flags 1 and 0 and has one message containing a
// carriage return; it feeds the error list states.
QString ErrorListAnswer()
{
    return QStringLiteral(
        "<ERROR code=\"1234\"><Error-List>"
        "<E flags=\"1\"><MESSAGE><![CDATA[Остаток по статье 0702 будет отрицательным: "
        "-1 250,00.]]></MESSAGE></E>"
        "<E flags=\"0\"><MESSAGE><![CDATA[Документ № 17 от 12.03.2024 уже проведён.\r"
        "Повторное проведение невозможно.]]></MESSAGE></E>"
        "<E flags=\"1\"><MESSAGE><![CDATA[Дата документа вне рабочего периода.]]></MESSAGE></E>"
        "</Error-List></ERROR>");
}

} // namespace

int main(int argc, char** argv)
{
    // The platform is prepared before QApplication exists, because Qt chooses the platform plugin
    // when the application object is constructed. The returned path goes back to
    // FinishSnapshotPlatform at the end.
    const QString configPath = PrepareSnapshotPlatform();
    QApplication app(argc, argv);
    // The default folder is relative to the working directory; mkpath also succeeds when the
    // folder already exists.
    OutputFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("snapshots");
    if (!QDir().mkpath(OutputFolder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(OutputFolder));
        return 1;
    }

    const QString longText = QStringLiteral(
        "Не удалось загрузить описание ресурсов с сервера приложений. Проверьте, что сервер "
        "доступен и что у пользователя есть права на получение обновлений, затем повторите "
        "попытку. Если ошибка повторяется, обратитесь к администратору системы");
    // Forty CRLF-terminated lines make a message tall enough for the scrolling state.
    QString veryLongText;
    for (int i = 1; i <= 40; ++i)
        veryLongText += QStringLiteral("Строка %1 очень длинного сообщения, которое не "
                                       "помещается в треть экрана по высоте.\r\n")
                            .arg(i);
    const QString details = QStringLiteral(
        "ORA-20001: нарушено ограничение целостности\r\n"
        "  at NServer.Exec (task \"compare_files\")\r\n  at Session 42\r\nПодробности в "
        "журнале сервера.");

    MsgDlgState(QStringLiteral("msgdlg_warning_ok"), mtWarning,
                QStringLiteral("Файл занят другим процессом"), QString(), {mbOK});
    MsgDlgState(QStringLiteral("msgdlg_confirmation_yes_no_cancel"), mtConfirmation,
                QStringLiteral("Закрыть открытую ранее сессию?"), QString(),
                {mbYes, mbNo, mbCancel});
    MsgDlgState(QStringLiteral("msgdlg_information_long"), mtInformation, longText, QString(),
                {mbOK});
    MsgDlgState(QStringLiteral("msgdlg_warning_scrolling"), mtWarning, veryLongText, QString(),
                {mbOK, mbCancel});
    MsgDlgState(QStringLiteral("msgdlg_custom_all_buttons"), mtCustom,
                QStringLiteral("Все кнопки нижнего ряда."), QString(),
                {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll,
                 mbYesToAll, mbClose});
    MsgDlgState(QStringLiteral("msgdlg_error_empty"), mtError, QString(), QString(), {});
    MsgDlgState(QStringLiteral("msgdlg_error_folded"), mtError, longText, details, {});
    MsgDlgState(QStringLiteral("msgdlg_error_unfolded"), mtError, longText, details, {}, true);
    MsgDlgState(QStringLiteral("msgdlg_information_details_unfolded"), mtInformation,
                QStringLiteral("Обновление завершено"), details, {}, true);

    ModalState(QStringLiteral("dlg_msgbox_confirmation"), [] {
        TDlg::MsgBox(QStringLiteral("Восстановить соединение с сервером?"), mtConfirmation);
    });
    ModalState(QStringLiteral("dlg_yes_no_cancel"), [] {
        TDlg::YesNoCancel(QStringLiteral("Сохранить изменения в %s?"), {QStringLiteral("A.txt")});
    });
    ModalState(QStringLiteral("dlg_error"), [] { TDlg::Error(QStringLiteral("Нет связи.")); });

    {
        // The developer variable is set only around the error list states and removed afterwards,
        // so it does not carry into the later states.
        qputenv("developer", "1");
        NErrorDlgState(QStringLiteral("nerrordlg_ignorable_list_folded"), ErrorListAnswer(),
                       QStringLiteral("не показывается"), details, true, true, false);
        NErrorDlgState(QStringLiteral("nerrordlg_ignorable_list_unfolded"), ErrorListAnswer(),
                       QStringLiteral("не показывается"), details, true, true, true);
        NErrorDlgState(QStringLiteral("nerrordlg_ignorable_yes_no"), QString(),
                       QStringLiteral("Остаток по статье будет отрицательным."), QString(), true,
                       false, false);
        NErrorDlgState(QStringLiteral("nerrordlg_error_single"),
                       QStringLiteral("VYR-1234 Документ заблокирован"),
                       QStringLiteral("Документ заблокирован другим пользователем."), QString(),
                       false, false, false);
        NErrorDlgState(QStringLiteral("nerrordlg_error_unfolded_no_details"),
                       QStringLiteral("VYR-1234 Документ заблокирован"),
                       QStringLiteral("Документ заблокирован другим пользователем."), QString(),
                       false, false, true);
        // Thirty entries with flags alternating 1 and 0 through i % 2 make a list longer than the
        // dialog.
        QString longList = QStringLiteral("<ERROR><ERROR-LIST>");
        for (int i = 1; i <= 30; ++i)
            longList += QStringLiteral("<E flags=\"%1\"><MESSAGE><![CDATA[Ошибка номер %2 в "
                                       "длинном списке ошибок сервера.]]></MESSAGE></E>")
                            .arg(i % 2)
                            .arg(i);
        longList += QStringLiteral("</ERROR-LIST></ERROR>");
        NErrorDlgState(QStringLiteral("nerrordlg_long_list"), longList, QString(), QString(), false,
                       false, false);
        qunsetenv("developer");
    }

    // Flags 3 show both buttons, and Max 10 with position 4 fills the bar to 40 percent.
    StatusState(QStringLiteral("status_both_buttons"), 3, [](IStatusForm& AStatus) {
        AStatus.SetInfo(QStringLiteral("Сравнение файлов на сервере"));
        AStatus.SetMax(10);
        AStatus.SetPosition(4);
    });
    // Flags 0 show no buttons, and indeterminate mode gives the running bar.
    StatusState(QStringLiteral("status_no_buttons_running"), 0, [](IStatusForm& AStatus) {
        AStatus.SetInfo(QStringLiteral("Загрузка параметров обновления"));
        AStatus.SetProgressMode(false);
    });
    // Flags 1 show only Cancel, and twelve path entries overflow the info label so that it elides.
    StatusState(QStringLiteral("status_long_info"), 1, [](IStatusForm& AStatus) {
        AStatus.SetCaption(QStringLiteral("Получение файлов"));
        QString info;
        for (int i = 0; i < 12; ++i)
            info += QStringLiteral("Получение файла client\\modules\\module%1.dll; ").arg(i);
        AStatus.SetInfo(info);
        AStatus.SetMax(100);
        AStatus.SetPosition(75);
    });

    {
        // Pointing XDG_CONFIG_HOME at a temporary folder before TUpdaterParams::Init keeps the
        // settings away from the user's own configuration. The previous value is restored
        // afterwards, or the variable is unset if it had none.
        const QTemporaryDir registryFolder;
        const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", registryFolder.path().toUtf8());
        TUpdaterParams::Init();
        // Gives the parameters a resource list with required and optional entries before any main
        // form is built.
        UpdaterParams->SetResData(QStringLiteral(
            "<RESOURCELIST><RESOURCE>"
            "<RESOURCE NAME=\"INI\" CAPTION=\"Настройки соединения\" REQUIRED=\"0\"/>"
            "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Программа обновления\" REQUIRED=\"1\"/>"
            "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\"/>"
            "<RESOURCE NAME=\"HELP\" CAPTION=\"Справка\" REQUIRED=\"0\"/>"
            "</RESOURCE></RESOURCELIST>"));
        MainFormState(QStringLiteral("mainform_share"), TUpdateKind::Share,
                      QStringLiteral("/mnt/srv/ClientUpdater"), QString());
        MainFormState(QStringLiteral("mainform_remote"), TUpdateKind::Server, QString(), QString());
        MainFormState(QStringLiteral("mainform_extended_list"), TUpdateKind::ExPathes, QString(),
                      QStringLiteral("/mnt/srv1/ClientUpdater;/mnt/srv2/ClientUpdater"));
        // The server decides and has not said: no kind, "OK" disabled.
        MainFormState(QStringLiteral("mainform_no_kind"), TUpdateKind::AsServerSays, QString(),
                      QString());
        // UpdaterParams is released while XDG_CONFIG_HOME still points at the temporary folder,
        // which is removed when registryFolder leaves scope.
        UpdaterParams.reset();
        if (savedConfigHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }

    FinishSnapshotPlatform(configPath);
    return Failures == 0 ? 0 : 1;
}
