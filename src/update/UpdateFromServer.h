#pragma once

// TUpdateFromServer: the update engine whose source is the application server. It sends the
// inventory of the program folder ("compare_files"), downloads the files the answer names for
// copying ("get_file", in parts) and installs them and the deletions in one transaction
// (UpdateRun.h). When the updater parameters name a separate update server, Prepare makes its
// session the global one until Finish.
//
// Server names are paths relative to the program folder with "\" between levels, resolved by
// ResolveKeyPath; "\SERVINTF.DLL" is stored as "\_SERVINTF.DLL" (the running updater holds it).
// A name outside the program folder or one of the update's own staging names is refused with
// ENError (code -1) "Не удалось обновить файл: " + name before anything is staged.
//
// Downloads go through the user's download cache (DownloadCache.h) when the server gives a CRC,
// so that an interrupted run loses nothing it received. A bad answer or a CRC-32 that differs
// from the expected one fails the update (ReadFilePart, CheckPartRequests; ENError code -1
// "Не удалось обновить файл: " + name, also logged); the update is then rolled back and the
// program folder holds exactly its old files.
//
// Main thread only (the session, the progress window and the waits process window messages).

#include "update/DownloadCache.h"
#include "update/UpdateEngine.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

class TNServer;
class TSha256;

class TUpdateFromServer final : public TUpdateEngine
{
public:
    // The most bytes asked for in one "get_file" part.
    static constexpr int MaxPartSize = 100000;

    TUpdateFromServer();
    // Puts the main session back when Finish was not called after a successful Prepare.
    ~TUpdateFromServer() override;

    // Opens the configured update server's session, if any, and makes it global. Connection
    // errors propagate; the main session then stays global.
    void Prepare() override;
    // Makes the main session global again and frees the update server's session. Never raises.
    void Finish() override;
    // CompareFiles for the required resources; true when the answer names at least one FILE.
    bool IsUpdateNeeded() override;
    // Sends "compare_files"; AAnswer is the answer's root (null when empty). Errors propagate.
    void CompareFiles(const QStringList& AResNames, TXMLNode& AAnswer);
    // Appends one FILE element (NAME, SIZE, TIME, CRC) per file the masks find, each key once.
    // Raises ENError (code -1) "Указанный путь: " + folder + " не доступен. " (also logged) when
    // the program folder does not exist.
    void AddFilesInfo(const QStringList& AMasks, const TXMLNode& AContainer);
    // Stages the server's file AName as its target's ".~new" file and records it with actCopy.
    // ACRC is the expected CRC-32, 0 when unknown (no check, no cache). With AExpected (a signed
    // run) the file must have the item's SHA-256, computed as it is written, and at most its
    // size; another one fails the update.
    void DownloadFile(const QString& AName, quint32 ACRC, const TPlanItem* AExpected = nullptr);

    // The session Prepare made global, null when the main session serves the update.
    TNServer* UpdateServer() const noexcept { return FUpdateServer.get(); }

    // The answer's "copy" and "delete" entries in document order; other actions are left out.
    // Raises the refusal of a name the update cannot take. With a trust file the server's
    // release is accepted first (its manifest and signature fetched with "get_file"); a copy of
    // a file it does not list or a deletion of one it lists is refused, and every file of it
    // under the masks that the answer leaves out must be installed already with its content, or
    // is fetched as well; the manifest and signature follow where they differ.
    TUpdatePlan PlanUpdate(const QStringList& AResNames) override;
    // The local file of the name ("\SERVINTF.DLL" kept aside as "\_SERVINTF.DLL" for a copy).
    QString PlanTargetOf(const TPlanItem& AItem) override;
    // The download cache's folder while the cache is on ("DownloadCacheMaxMB" not 0).
    QString DownloadFolder() const override;

protected:
    // DownloadFile for a copy, MoveAside of the local file for a deletion.
    void StageItem(const TPlanItem& AItem) override;
    // A committed run drops its cache entries; any run trims the cache to its bound.
    void RunCommitted() override;
    void RunEnded() noexcept override;

private:
    // Raises the refusal of a name outside the program folder.
    void CheckName(const QString& AName) const;
    // Stages AName from the download cache, fetching or resuming its entry as needed. False when
    // the cache cannot serve (unusable, or the entry busy in another process).
    // ADigest (when given) sees every byte staged; AMaxSize bounds the file.
    bool ReceiveThroughCache(const QString& AName, quint32 ACRC, const QString& AStaged,
                             const QString& ATarget, TSha256* ADigest, qint64 AMaxSize);
    // Fetches the server's manifest and signature and accepts its release.
    void AcceptServerRelease();
    // Adds to APlan the release's files under AResNames' masks that the server leaves out and
    // the program folder lacks in the release's content, then the manifest and signature.
    void PlanReleasedFiles(const QStringList& AResNames, TUpdatePlan& APlan);

    // The main session while the update server's session is global; null otherwise.
    TNServer* FSaveServer = nullptr;
    std::unique_ptr<TNServer> FUpdateServer;

    // The sizes of the files the last inventory listed, by case-folded native key.
    QHash<QString, qint64> FLocalSizes;
    // The download cache (made on first use) and the entries this run used.
    std::unique_ptr<TDownloadCache> FCache;
    QStringList FCacheKeys;
};
