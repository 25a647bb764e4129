#pragma once

// The update engine: IUpdateEngine, the interface through which the unattended run and the
// settings window drive an update, and TUpdateEngine, the state and services every engine shares
// (the resource description, the step that moves an old file aside, the program folder, the
// choice of the first reachable folder of a list and the start of a new updater process).
//
// Resource description (UpdaterParams' ResData): RESOURCELIST > RESOURCE (container) > RESOURCE
// (NAME, CAPTION, REQUIRED) > ITEM (container) > ITEM (PATH). A resource is selected by NAME
// ignoring letter case; PATH is a mask relative to the program folder.
//
// Paths are native disk paths ("/" between levels); "\" is accepted as a separator wherever a
// path is taken. Main thread only.

#include "common/XmlNode.h"
#include "update/UpdatePlan.h"
#include "update/UpdateProgress.h"
#include "update/UpdateStaging.h"
#include "update/UpdaterTransaction.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <sys/types.h>

class TNServer;

class IUpdateEngine
{
public:
    // {8782DE51-506C-4A0F-BD16-A5AE8F2CF70B}
    static constexpr QUuid IID{0x8782DE51, 0x506C, 0x4A0F, 0xBD, 0x16, 0xA5,
                               0xAE,       0x8F,   0x2C,   0xF7, 0x0B};

    virtual ~IUpdateEngine() = default;

    // The names of the description's required resources, in document order.
    virtual void GetResourceNames(QStringList& ANames) = 0;
    // Gets ready before an update; Finish undoes it and is called whenever Prepare succeeded.
    virtual void Prepare() = 0;
    virtual void Finish() = 0;
    // True when an update of the required resources would change any file; changes nothing.
    virtual bool IsUpdateNeeded() = 0;
    // Brings the named resources up to date in one transaction. A failure is raised after the
    // rollback: ENError for the expected ones (a source out of reach, a file that cannot be
    // replaced), the underlying exception otherwise.
    virtual void Update(const QStringList& AResNames) = 0;
    // Command-line switch that makes a new updater process use the same engine and source.
    virtual void GetEngineParams(QString& AParams) = 0;
};

class TUpdateEngine : public IUpdateEngine
{
public:
    // Reads the description from the global UpdaterParams (which must exist: Exception
    // otherwise) and keeps it, with the names of its required resources, for the engine's life.
    // Raises the XML helpers' errors for a description that does not parse or a required
    // resource without NAME.
    TUpdateEngine();
    ~TUpdateEngine() override;
    TUpdateEngine(const TUpdateEngine&) = delete;
    TUpdateEngine& operator=(const TUpdateEngine&) = delete;

    void GetResourceNames(QStringList& ANames) override;
    // Nothing to get ready or undo for this engine.
    void Prepare() override;
    void Finish() override;
    // Empty text.
    void GetEngineParams(QString& AParams) override;

    // The update sequence every engine runs:
    // 1. the progress window, when the installed factory makes one: caption "Обновление файлов
    //    программы", text "Процесс обновления.."; shown before the plan is made when
    //    ShowsProgressWhilePlanning(), its maximum set to the plan's size afterwards; otherwise
    //    made only for a plan that is not empty, its maximum set before it is shown;
    // 2. the plan (PlanUpdate), which raises before anything is staged;
    // 3. for a plan that is not empty, the run's scope (TUpdateRun: the folder's lock, the
    //    recovery of an interrupted run, the journal), then for each item in order: a stop when the
    //    session ends, the status "Копируется файл: " (add, replace) or "Удаляется файл: " (delete)
    //    + the item's name in the window, StageItem, and the item counted for the run's record;
    // 4. the commit, then RunCommitted. Any failure after the start of the scope rolls back and
    //    removes what the run staged, then raises the same error again. RunEnded, the window's
    //    close and the staging's records forgotten follow on every way out.
    void Update(const QStringList& AResNames) final;
    // What the engine changes for AResNames, in staging order; changes nothing in the program
    // folder. Raises for a source out of reach or a name the update cannot take.
    virtual TUpdatePlan PlanUpdate(const QStringList& AResNames) = 0;

    // The program folder with a trailing "/": the folder set by SetExePath, else the folder of
    // the running program's file.
    static QString GetExePath();
    // Makes AValue (a folder; a trailing separator is added) the program folder of every engine
    // made afterwards and of StartUpdater; empty goes back to the running program's folder. For
    // an installation run from elsewhere, and for tests.
    static void SetExePath(const QString& AValue);

    // The first entry of the ";" list Pathes that names an existing folder, trimmed but as
    // written. Entries also end at unquoted blanks and control characters; a double-quoted entry
    // keeps its blanks. When none qualifies, "Ни один путь из списка " + Pathes + " не доступен. "
    // goes to the boot log and is raised as ENError (code -1) with RaiseException, else the
    // result is empty. Shows the busy cursor meanwhile.
    static QString LookupPath(const QString& Pathes, bool RaiseException);

    // Starts GetExePath() + "updater.exe" detached, without a shell, with the arguments: this
    // process's switch list, "/ROOTPROCESS:" + our process id, "/UPDATEMODE" unless AInteractive,
    // and AEngineParams as one argument when it is not empty (so a folder with blanks stays one
    // argument). Writes "Start updater: " + the arguments as command-line text to the boot log
    // and does not wait. Returns the new process's id; raises Exception when the program cannot
    // be started (also logged).
    static pid_t StartUpdater(bool AInteractive, const QString& AEngineParams);

    // Asks the application server (the global session) for the updater parameters and stores
    // them in UpdaterParams; the persisted ones reach the registry. Server and connection errors
    // propagate unchanged.
    static void LoadParamsFromServer();
    // When UpdaterParams' ConnectionIni is not empty: a new session on the update server it
    // describes, opened as "nobody", in Server; true. Otherwise false and nothing is opened.
    static bool GetUpdateServerConnection(std::unique_ptr<TNServer>& Server);

    // The PATH masks of the resources whose NAME equals one of AResNames ignoring case, in
    // document order, each once (compared ignoring case), empty ones left out. Raises "XML format
    // error: child node with name \"%s\" not found" when the container "RESOURCE" or a selected
    // resource's "ITEM" container is missing.
    QStringList GetResPathes(const QStringList& AResNames) const;

    // Plans to move the file X aside: nothing when X does not exist or is a folder (or a link
    // to one); otherwise a stale X + ".~del" left by an earlier run is deleted and X + ".~del"
    // is recorded with actDelete in the global transaction. X itself stays in place until the
    // commit renames it (TUpdaterTransaction::CommitChanges), which also reports a failure.
    // Raises EOSError when the stale file cannot be reached.
    void MoveAside(const QString& AFileName);

    const QString& ExePath() const noexcept { return FExePath; }
    const TXMLNode& ResData() const noexcept { return FResData; }
    const TXMLNode& ResDataElement() const noexcept { return FResDataElement; }

protected:
    // Stages one item of the plan in FStaging and the global transaction.
    virtual void StageItem(const TPlanItem& AItem) = 0;
    // Whether the progress window shows while the plan is made (a scan that may take long).
    virtual bool ShowsProgressWhilePlanning() const { return false; }
    // After a successful commit; after every run, committed or not (never raises).
    virtual void RunCommitted() {}
    virtual void RunEnded() noexcept {}

    QString FExePath;
    TXMLNode FResData;
    TXMLNode FResDataElement;
    QStringList FResNames;
    // The run's progress window (null when none is shown).
    std::unique_ptr<IUpdateProgress> FProgForm;
    // The run's targets, the files it wrote and the folders it made.
    TUpdateStaging FStaging{FExePath};

private:
    void OpenProgress(qsizetype AMaximum);
};
