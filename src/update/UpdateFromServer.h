#pragma once

// TUpdateFromServer: the update engine whose source is the application server. It sends the
// server the inventory of the program folder for the chosen resources (task "compare_files"),
// downloads each file the answer names for copying in base64 parts (task "get_file", at most
// 100000 bytes a part), plans the move aside of each file named for deletion, and installs
// everything in one transaction (".~new" beside the target; the old file stays in place until the
// commit moves it to ".~del"; UpdateRun.h: the folder's lock, the journal, the recovery of an
// interrupted run, the rollback unless committed).
//
// The update itself is TUpdateEngine::Update's sequence over the plan PlanUpdate makes.
//
// When the updater parameters name a separate update server (ConnectionIni), Prepare opens a
// session there and makes it the global session, so that every task of the update goes to it;
// Finish puts the main session back.
//
// Names. The server's names are paths relative to the program folder with "\" between levels
// (a leading "\" is allowed). A name becomes a disk path through ResolveKeyPath's rules (one
// TKeyPathResolver per run): an existing entry of that name in another letter case is the target,
// so a file is replaced, never doubled. The server-interface library at the top level
// ("\SERVINTF.DLL" in any letter case, also without the leading "\") is stored as
// "\_SERVINTF.DLL". A name that would reach outside the program folder (a ".." level, no level at
// all), and a name that is one of the update's own (a staged name "*.~new", "*.~del", or the
// journal "*.~jnl"), is refused for copying and deleting alike: ENError (code -1) "Не удалось
// обновить файл: " + the name, before anything is staged. A "delete" of a folder changes nothing;
// a "copy" onto a folder fails at the commit ("Не удалось скопировать файл: "), the folder
// untouched.
//
// Downloads. Each part is written to the staged file as it arrives, so memory does not grow with
// the file's size. The staged file gets the modification time of the last answer at the two-
// second resolution of a DOS file date (left as written when that time is outside the DOS range
// or missing), and the mode of the file it replaces; a new file that starts with "#!" or the ELF
// magic gets execute bits. A staged file already holding the expected CRC (from an earlier run
// that ended before its commit) is installed without downloading it again.
// A file with an expected CRC is received through the user's download cache (DownloadCache.h,
// keyed by the session's server address, the name and the CRC): a whole entry is copied to the
// staged name without asking the server; otherwise what a partial entry holds is copied to the
// staged file, the rest is asked for from the offset the entry reached, and each part goes to the
// entry and to the staged file. A resumed file whose CRC does not match, and one whose resumed
// offset the server answers with an error (a lost connection aside), are fetched whole once more;
// a partial entry longer than the largest file taken (InputLimits) is not resumed; a partial
// entry's name that holds no regular file of the user's is cleared, or, when it cannot be, the
// file is downloaded without the cache. So a failed or interrupted run loses nothing it received,
// and the program folder stays as it was. After a commit the run's entries are dropped; after a
// failure the cache is trimmed to its bound ("DownloadCacheMaxMB" of the settings,
// TDownloadCache::DefaultMaxBytes without it), this run's entries kept. Without a CRC (or a CRC
// of 0), or without a usable cache, parts go straight to the staged file.
// The download fails, and with it the update:
// - "part_size" differs from the bytes of the part: Exception "Assertion failure: ...";
// - "part_size" or "finished" missing or not convertible: EConvertError;
// - an answer without a FILE element, or one whose FILE element holds no data while "finished"
//   is not true: ENError (code -1) "Не удалось обновить файл: " + name;
// - more parts than the bytes received justify (CheckPartRequests in ServerFileAnswers.h: a
//   server that trickles tiny parts without finishing): the same ENError;
// - the server gave an expected CRC (not 0) and the downloaded file's CRC-32 differs from it:
//   ENError (code -1) "Не удалось обновить файл: " + name.
// Each ENError message also goes to the boot log.
//
// When an update fails, the transaction is rolled back and the staged files this run wrote and
// the folders it created are removed, so that the program folder holds exactly its old files.
// Names ending in ".~new" or ".~del" are the transaction's own files and are never listed.
//
// Main thread only (the session, the progress window and the waits between parts process window
// messages).

#include "update/DownloadCache.h"
#include "update/UpdateEngine.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

class TNServer;

class TUpdateFromServer final : public TUpdateEngine
{
public:
    // The most bytes asked for in one "get_file" part.
    static constexpr int MaxPartSize = 100000;

    // TUpdateEngine's constructor (raises as it does).
    TUpdateFromServer();
    // Puts the main session back when Finish was not called after a successful Prepare.
    ~TUpdateFromServer() override;

    // Writes "Update from server..." to the boot log; when an update server is configured, opens
    // its session (TUpdateEngine::GetUpdateServerConnection) and makes it the global session.
    // Connection errors propagate, and the main session then stays global.
    void Prepare() override;
    // When Prepare switched: "Switching back to main server.." to the boot log, the main session
    // global again and the update server's session closed and freed. Never raises.
    void Finish() override;
    // CompareFiles for the required resources; true when the answer names at least one FILE.
    bool IsUpdateNeeded() override;
    // Sends "compare_files" with the program folder's inventory for the masks of AResNames and
    // the names themselves; AAnswer is the document element of the answer, with warnings and
    // hints taken out and shown (a null node for an empty answer). Server errors propagate.
    void CompareFiles(const QStringList& AResNames, TXMLNode& AAnswer);
    // Appends one FILE element (NAME, SIZE, TIME, CRC) per file that the masks find in the
    // program folder, in key order, each key once. Raises ENError (code -1) "Указанный путь: " +
    // folder + " не доступен. " (also logged) when the program folder does not exist.
    void AddFilesInfo(const QStringList& AMasks, const TXMLNode& AContainer);
    // Stages the server's file AName as its target's ".~new" file and records it with actCopy
    // (see Downloads above). ACRC is the expected CRC-32, 0 when unknown.
    void DownloadFile(const QString& AName, quint32 ACRC);

    // The session Prepare made global, null when the main session serves the update.
    TNServer* UpdateServer() const noexcept { return FUpdateServer.get(); }

    // The plan: "Synchronize...", CompareFiles, "Changed files: N" (every FILE of the answer) to
    // the boot log; then, in document order, each FILE with action "copy" (add when the
    // inventory sent had no such file, else replace, "different CRC"; no size; its "CRC", 0 when
    // missing or not a number) and each with "delete" ("not in the source", the local size when
    // the inventory had the file); other actions are left out. A name the update cannot take
    // raises its refusal (CheckName) before anything is staged.
    TUpdatePlan PlanUpdate(const QStringList& AResNames) override;

protected:
    // DownloadFile for a copy, MoveAside of the local file for a deletion.
    void StageItem(const TPlanItem& AItem) override;
    // The download cache's entries of a committed run are dropped; after any run the cache is
    // trimmed to its bound.
    void RunCommitted() override;
    void RunEnded() noexcept override;

private:
    // Raises the refusal of a name outside the program folder.
    void CheckName(const QString& AName) const;
    // With a usable download cache: takes AName's whole entry (ACRC) from the cache, or fetches
    // it into the cache, resuming a partial entry where it stopped, and copies it to AStaged.
    // False when the cache cannot serve (none usable, or the entry busy in another process).
    bool ReceiveThroughCache(const QString& AName, quint32 ACRC, const QString& AStaged,
                             const QString& ATarget);

    // The main session while the update server's session is global; null otherwise.
    TNServer* FSaveServer = nullptr;
    std::unique_ptr<TNServer> FUpdateServer;

    // The sizes of the files the last inventory listed, by case-folded native key.
    QHash<QString, qint64> FLocalSizes;
    // What downloads received, kept for a later run (made on first use), and the entries this
    // run used.
    std::unique_ptr<TDownloadCache> FCache;
    QStringList FCacheKeys;
};
