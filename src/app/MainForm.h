#pragma once

// TMainForm: the update settings window, the program's only main window, and Start, the
// program's main routine.
//
// In the window the user picks the update kind (shared folder, remote connection to the
// application server, extended list of folders), edits the share path and the path list, sees
// the components of the client that an update covers, and starts one update with "OK". A
// successful update closes the window, which ends the program's message loop; "Отмена" closes it
// without an update.
//
// The window reads and writes the global UpdaterParams (which must exist while it lives), connects
// through GlobalServer() and runs the update with RunUpdate(true). Everything runs on the main
// thread; no exception leaves a slot: the errors of "OK" are shown in message boxes.

#include "update/UpdateKind.h"

#include <QDialog>
#include <functional>

class QAction;
class QActionGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

class TMainForm final : public QDialog
{
    Q_OBJECT

public:
    // Builds the window and loads the settings (FormCreate). A resource description that does not
    // parse is shown in an error box with the parser's message (nothing goes to the boot log);
    // the window then lists no component, so "OK" stays disabled. Raises `Exception` when
    // UpdaterParams does not exist.
    explicit TMainForm(QWidget* AParent = nullptr);
    ~TMainForm() override;

    // The program's main routine: the whole life of the process, on the main thread. Takes the
    // updater mutex (another updater running: returns at once, without a window or a log line),
    // makes the application object (ApplicationObject.h), prepares the process environment,
    // copies and registers "servintf.dll", initialises GlobalServer() from the settings file,
    // connects and loads the updater parameters from the server, then runs the update unattended
    // ("/UPDATEMODE") or shows this window and runs the message loop until it closes, and at the
    // end closes the session and deletes the library copy. Writes its steps to the boot log.
    // Raises ENError "Не найден файл параметров \"<IniFileName>\"" (code -1, also logged) when
    // the settings file is missing, and what the environment, the library registration and
    // TNServer::Init raise; the caller shows it (StartError.h) and ends the process with exit
    // code 1.
    static void Start();

    // How "OK" runs the update: RunUpdate (RunUpdate.h) unless a test puts a recorder here.
    using TRunUpdateProc = std::function<void(bool AInteractive)>;
    void SetRunUpdateProc(TRunUpdateProc AProc);

    // The number of checked components; "OK" needs at least one.
    int CountChecked() const noexcept { return FCountChecked; }

    // The action-list handlers of the window. They run after every change of a control that
    // they read; tests call them directly too.
    // edtPath (and lblPath) enabled exactly while cmbShare is checked; edtExPathes (and
    // lblExPathes) exactly while cmbExPathes is checked.
    void aclPropertyUpdate();
    // Enables OkAction (and btnOK) by the rules: no checked component: disabled; cmbShare with a
    // non-empty edtPath, cmbCORBA, or cmbExPathes with a non-empty edtExPathes: enabled;
    // otherwise disabled. Always disabled while an update started by "OK" runs.
    void OkActionUpdate();
    // "OK": stores the settings; for the remote kind with GlobalServer() not active, connects
    // (OpenNoBody, then TUpdateEngine::LoadParamsFromServer) and on a failure shows
    // "Не удалось подключиться к серверу приложения. " (no update server in UpdaterParams) or
    // "Не удалось подключиться к серверу обновлений." followed by "\r\r" and the error's message,
    // and stays open; then runs one update (interactive) and closes the window when it succeeds.
    // When the update fails the window stays open (RunUpdate has shown the error). While it runs,
    // "OK" is disabled and the busy cursor shows.
    void OkActionExecute();
    // "Отмена": closes the window.
    void CancelActionExecute();
    // A component toggled by the user: FCountChecked follows its check mark.
    void lstListClickCheck(QListWidgetItem* AItem);

private:
    void BuildControls();
    // Sets the controls from UpdaterParams (raises the XML error of a description that does not
    // parse, after the update kind, the paths and the emptied list are set).
    void LoadSettings();
    // Stores the update kind of the checked radio button (None for none), the path and the list.
    void SaveSettings();
    void UpdateActions();
    void CheckUpdateKind(TUpdateKind AKind);
    TUpdateKind CheckedUpdateKind() const;
    // Connects for the remote kind; false (after the error box) when that failed.
    bool ConnectForRemoteKind();

    int FCountChecked = 0;
    bool FRunning = false;
    TRunUpdateProc FRunUpdateProc;

    QGroupBox* grpType = nullptr;
    QRadioButton* cmbShare = nullptr;
    QLabel* lblPath = nullptr;
    QLineEdit* edtPath = nullptr;
    QRadioButton* cmbCORBA = nullptr;
    QRadioButton* cmbExPathes = nullptr;
    QLabel* lblExPathes = nullptr;
    QLineEdit* edtExPathes = nullptr;
    QGroupBox* grpList = nullptr;
    QListWidget* lstList = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QActionGroup* aclProperty = nullptr;
    QAction* OkAction = nullptr;
    QAction* CancelAction = nullptr;
};
