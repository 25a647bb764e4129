#pragma once

// IUpdateEngine drives an update (the unattended run, the settings window); TUpdateEngine holds
// what every engine shares: the resource description (UpdaterParams' ResData), the program
// folder and the update sequence. Native paths ("\" accepted). Main thread only.

#include "common/XmlNode.h"
#include "update/InstalledState.h"
#include "update/SignedRelease.h"
#include "update/TrustFile.h"
#include "update/UpdatePlan.h"
#include "update/UpdateProgress.h"
#include "update/UpdateStaging.h"
#include "update/UpdaterTransaction.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>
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
    // Reads the description from the global UpdaterParams (Exception when there is none). Raises
    // the XML helpers' errors for a description that does not parse or a required resource
    // without NAME.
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

    // Makes the plan (which raises before anything is staged), stages each item under the run's
    // scope (TUpdateRun) with a progress window when the factory makes one, commits, then calls
    // RunCommitted. Any failure after staging began rolls back, removes what the run staged and
    // raises the error again. RunEnded follows on every way out.
    void Update(const QStringList& AResNames) final;
    // What the engine changes for AResNames, in staging order; changes nothing in the program
    // folder. Raises for a source out of reach or a name the update cannot take.
    virtual TUpdatePlan PlanUpdate(const QStringList& AResNames) = 0;
    // Reads the machine's trust file (TrustFile.h), then PlanUpdate, which with a trust file
    // plans from a release it accepted (SignedRelease.h), with the start files guarded
    // (StartSet.h): "updater.exe" left out, a plan that would leave the folder without a start
    // file refused. What Update carries out.
    TUpdatePlan MakePlan(const QStringList& AResNames);
    // The release the last plan accepted; none for an unsigned one.
    const std::optional<TSignedRelease>& Release() const noexcept { return FRelease; }
    // Which release the last plan installs (ReleaseIdentity.h); empty when it changes nothing.
    const QString& ReleaseIdentity() const noexcept { return FReleaseIdentity; }

    // Makes Update keep the previous release in the program folder (KeptRelease.h): the files
    // the commit replaces or deletes are moved into the kept folder instead of being removed,
    // so that a health check or an administrator can put them back (ReleaseRevert.h).
    void SetKeepPreviousRelease(bool AValue) noexcept { FKeepPreviousRelease = AValue; }
    // Whether the last Update committed and kept the previous release whole.
    bool KeptPreviousRelease() const noexcept { return FKeptPreviousRelease; }

    // What a check of a plan before the run (the dry run) asks of the engine; none of it changes
    // anything on disk.
    //
    // The disk path in the program folder that AItem writes or removes, resolved as its staging
    // resolves it. Raises as TKeyPathResolver::Resolve does.
    virtual QString PlanTargetOf(const TPlanItem& AItem) = 0;
    struct TPlanSource
    {
        // The file AItem's new content is copied from; empty when it comes from no file here (a
        // download, a deletion).
        QString Path;
        // Why the staging could not open it for its copy; empty when it can.
        QString Problem;
    };
    // Opens AItem's source as its staging would, and closes it again.
    virtual TPlanSource CheckPlanSource(const TPlanItem& AItem);
    // The folder outside the program folder that the run's downloads are written to first;
    // empty when there is none.
    virtual QString DownloadFolder() const;

    // The program folder with a trailing "/": the folder set by SetExePath, else the folder of
    // the running program's file.
    static QString GetExePath();
    // Makes AValue the program folder of engines made afterwards and of StartUpdater; empty goes
    // back to the running program's folder.
    static void SetExePath(const QString& AValue);

    // The first entry of the ";" list Pathes (SplitDelimitedText's rules) that is an existing
    // folder, trimmed. When none is: "Ни один путь из списка " + Pathes + " не доступен. " to the
    // boot log, raised as ENError (code -1) with RaiseException, else an empty result.
    static QString LookupPath(const QString& Pathes, bool RaiseException);

    // Starts the program folder's "updater.exe" detached with this process's switches,
    // "/ROOTPROCESS:" + our pid, "/UPDATEMODE" unless AInteractive, and AEngineParams; does not
    // wait. Returns its pid; raises Exception (also logged) when it cannot be started.
    static pid_t StartUpdater(bool AInteractive, const QString& AEngineParams);

    // Loads the updater parameters from the global session into UpdaterParams (the persisted
    // ones reach the registry). Server errors propagate.
    static void LoadParamsFromServer();
    // With UpdaterParams' ConnectionIni set: a new session (as "nobody") on that update server in
    // Server, and true; otherwise false.
    static bool GetUpdateServerConnection(std::unique_ptr<TNServer>& Server);

    // The PATH masks of the resources named in AResNames (ignoring case), in document order, each
    // once. Raises the XML helpers' "child node not found" error for a missing "RESOURCE" or
    // "ITEM" container.
    QStringList GetResPathes(const QStringList& AResNames) const;

    // Records X + ".~del" with actDelete in the global transaction (nothing for a missing X or a
    // folder); X stays in place until the commit. Raises EOSError when a stale X + ".~del" cannot
    // be removed. True when X was recorded, false when there was nothing to move aside.
    bool MoveAside(const QString& AFileName);

    const QString& ExePath() const noexcept { return FExePath; }
    const TXMLNode& ResData() const noexcept { return FResData; }
    const TXMLNode& ResDataElement() const noexcept { return FResDataElement; }

protected:
    // An engine of the program folder AFolder that needs no resource description (the one that
    // puts back a kept release).
    struct TWithoutResources
    {};
    TUpdateEngine(TWithoutResources, const QString& AFolder);

    // Whether the run installs a release of a source: its plan is checked against the trust file
    // and the releases put back here, and its commit replaces what the program folder kept of
    // the release before. False for putting back the kept previous release itself.
    virtual bool InstallsRelease() const { return true; }
    // Stages one item of the plan in FStaging and the global transaction.
    virtual void StageItem(const TPlanItem& AItem) = 0;
    // Whether the progress window shows while the plan is made (a scan that may take long).
    virtual bool ShowsProgressWhilePlanning() const { return false; }
    // Ends what StageItem left running in the background: FinishStaging before the commit
    // (raises a failure of that work), AbandonStaging before a rollback.
    virtual void FinishStaging() {}
    virtual void AbandonStaging() noexcept {}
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
    // Whether "servintf.dll" is a start file: the program's connection is CORBA.
    bool FServerLibraryNeeded = false;
    // The source's entries that the last plan leaves out but the progress counts (a server's
    // FILE element with another action): how many stand before the plan item of each index, the
    // plan's size as index for those after the last. Each is one step of the bar that keeps the
    // status text as it was.
    QHash<qsizetype, qsizetype> FSkippedSteps;

    // Signed runs. FTrust is read by MakePlan; an engine's PlanUpdate with a trust file accepts
    // FRelease (AcceptSourceRelease) and plans from its manifest.
    std::optional<TTrustFile> FTrust;
    std::optional<TSignedRelease> FRelease;
    // What earlier signed runs installed; files verified or installed in this run are added.
    TInstalledState FInstalledState;
    QString FReleaseIdentity;
    bool FKeepPreviousRelease = false;
    bool FKeptPreviousRelease = false;

    // Accepts the release a source offers against the trust file and the installed release (see
    // AcceptRelease), reads the installed state and notes the release in the run report.
    void AcceptSourceRelease(const QByteArray& AManifestText, const QByteArray& ASignatureText);
    // Whether the installed file AKey at ADiskPath has the release's content ASha256: by the
    // installed state, else by hashing it (and recording it when it has).
    bool InstalledFileMatches(const QString& AKey, const QString& ADiskPath,
                              const QByteArray& ASha256);
    // Adds the manifest and its signature to APlan where the program folder's differ from the
    // accepted release's: they are installed with it, written from the bytes that were checked.
    void PlanReleaseFiles(TUpdatePlan& APlan);

private:
    void OpenProgress(qsizetype AMaximum);
    // Stages the manifest or its signature from the accepted release's bytes.
    void StageReleaseFile(const TPlanItem& AItem);
    // After a signed run: records the files APlan installed, and saves the installed state
    // when it changed.
    void SaveInstalledState(const TUpdatePlan& APlan);
    // Whether the release of APlan was put back in this program folder (KeptRelease.h).
    bool WasPutBackHere() const;
    // Before the commit of a release: what the folder kept of the release before is no longer
    // the previous one; with FKeepPreviousRelease the commit keeps the files it replaces.
    void PrepareKeptRelease();
    // After that commit: the list of the kept release, or the incomplete kept folder discarded.
    void RecordKeptRelease();
};
