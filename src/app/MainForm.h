#pragma once

// TMainForm: the update settings window, the program's only main window, and Start, the
// program's main routine. The user picks the update kind and paths, sees the components an
// update covers, and starts one update with "OK"; a successful update closes the window, which
// ends the program.
//
// Reads and writes the global UpdaterParams (which must exist while it lives), connects through
// GlobalServer(). Main thread only; no exception leaves a slot: "OK"'s errors are shown in boxes.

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
    // Builds the window and loads the settings. A resource description that does not parse is
    // shown in an error box and leaves the list empty ("OK" disabled). Raises Exception when
    // UpdaterParams does not exist.
    explicit TMainForm(QWidget* AParent = nullptr);
    ~TMainForm() override;

    // The program's main routine: returns at once when another updater runs; otherwise connects
    // and updates unattended ("/UPDATEMODE") or runs this window. Raises RequireSettingsFile's
    // error and what the environment, the library registration and TNServer::Init raise; the
    // caller shows it (StartError.h) and exits with code 1.
    static void Start();

    // How "OK" runs the update: RunUpdate (RunUpdate.h) unless a test puts a recorder here.
    using TRunUpdateProc = std::function<void(bool AInteractive)>;
    void SetRunUpdateProc(TRunUpdateProc AProc);

    // The number of checked components; "OK" needs at least one.
    int CountChecked() const noexcept { return FCountChecked; }

    // The action-list handlers; they run after every change of a control they read (tests call
    // them directly). aclPropertyUpdate enables each path edit while its kind is checked.
    void aclPropertyUpdate();
    // "OK" is enabled with a checked component and a complete choice of kind and path, never
    // while an update it started runs.
    void OkActionUpdate();
    // "OK": stores the settings, connects for the remote kind when needed, runs one interactive
    // update and closes the window when it succeeds; on a failure the window stays open.
    void OkActionExecute();
    // "Отмена": closes the window.
    void CancelActionExecute();
    // A component toggled by the user: FCountChecked follows its check mark.
    void lstListClickCheck(QListWidgetItem* AItem);

private:
    void BuildControls();
    // Sets the controls from UpdaterParams; raises the XML error of a bad description after the
    // kind and paths are set and the list emptied.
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
