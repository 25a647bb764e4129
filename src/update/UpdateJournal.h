#pragma once

// The durable journal of one update run, a small file in the program folder: what the run staged
// (noted before each is made) and, from the commit on, the planned changes with the run's phase.
// A later start reads it to finish or undo an interrupted run (UpdateRecovery.h).
//
// Staging lines are appended without a flush; commit and rollback records are written durably
// and atomically. Names end in ".~jnl" (IsStagingName). One object per run, on its thread.

#include "common/Exceptions.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// "~update.~jnl" and the temporary name its durable writes go through.
extern const QString JournalFileName;
extern const QString JournalTemporaryName;
inline constexpr QLatin1String JournalSuffix(".~jnl");

// A journal that is never followed: not a regular file (a link, a pipe), larger than its bound,
// or damaged.
class EJournalRefused : public Exception
{
public:
    explicit EJournalRefused(const QString& AMessage);
    QString ClassName() const override;
};

// Staging: nothing installed is touched yet (undo: remove what was staged). Commit: every new
// content is durable (finish the renames and removals). Rollback: a failed commit being undone.
enum class TJournalPhase { Staging, Commit, Rollback };

struct TJournalChange
{
    // Path relative to the folder, "/" between levels.
    QString Target;
    // Install the target's ".~new" file; otherwise move the target aside and remove it.
    bool Copy = false;
    // The copy replaces the old file (moved aside to ".~del").
    bool Replace = false;
    // Inode of the new content (0: none) and of the old file (0: none).
    quint64 NewInode = 0;
    quint64 OldInode = 0;

    friend bool operator==(const TJournalChange&, const TJournalChange&) = default;
};

struct TJournalRecord
{
    TJournalPhase Phase = TJournalPhase::Staging;
    QList<TJournalChange> Changes;
    // Relative paths, in the order noted; folders outermost first.
    QStringList StagedFiles;
    QStringList CreatedFolders;

    friend bool operator==(const TJournalRecord&, const TJournalRecord&) = default;
};

// A relative path as a line of the journal (and of other records of the folder) holds it:
// percent-encoded, "/" kept. Decoding raises Exception for a text that leads out of the folder.
QByteArray EncodeJournalPath(const QString& APath);
QString DecodeJournalPath(const QByteArray& AText);

class TUpdateJournal final
{
public:
    // The journal of the folder AFolder. Touches nothing yet.
    explicit TUpdateJournal(const QString& AFolder);
    ~TUpdateJournal();
    TUpdateJournal(const TUpdateJournal&) = delete;
    TUpdateJournal& operator=(const TUpdateJournal&) = delete;

    // The folder (native, with a trailing "/") and the journal's path in it.
    const QString& Folder() const noexcept { return FFolder; }
    QString FilePath() const;
    bool Exists() const;

    // Starts a new journal in phase staging, replacing one that is there. Raises EOSError.
    void BeginStaging();
    // Notes a file or folder of the folder before the run creates it. Raises EOSError when the
    // line cannot be written, Exception for a path outside the folder.
    void NoteStagedFile(const QString& APath);
    void NoteCreatedFolder(const QString& APath);
    // What was noted since BeginStaging (relative paths).
    const QStringList& StagedFiles() const noexcept { return FStagedFiles; }
    const QStringList& CreatedFolders() const noexcept { return FCreatedFolders; }

    // Writes ARecord durably (replacing what is there). Raises EOSError.
    void Write(const TJournalRecord& ARecord);
    // The same for a record formatted already (Format).
    void WriteText(const QByteArray& AText);
    // Removes the journal and its temporary name durably; nothing when there is none. Raises
    // EOSError when the folder cannot be flushed.
    void Remove();

    // Reads the journal: false when there is none. It is opened without following a link or
    // waiting on a pipe and read up to InputLimits().MaxJournalSize. Raises EJournalRefused for a
    // journal that is no regular file, is larger, does not parse, or names a path outside the
    // folder, and for a commit or rollback record without its end line; EOSError when it cannot
    // be read otherwise.
    bool Read(TJournalRecord& ARecord) const;

    // A path in the folder relative to it ("/" between levels), and back. Relative raises
    // Exception for a path outside the folder.
    QString Relative(const QString& APath) const;
    QString Absolute(const QString& ARelative) const;

    // The text of a record and its parse (for tests of the format).
    static QByteArray Format(const TJournalRecord& ARecord);
    // Parse raises EJournalRefused for damage.
    static TJournalRecord Parse(const QByteArray& AText);

private:
    void Append(const QByteArray& ALine);
    void CloseAppend() noexcept;

    QString FFolder;
    int FAppendFd = -1;
    QStringList FStagedFiles;
    QStringList FCreatedFolders;
};
