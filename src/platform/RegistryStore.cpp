/*
 * Keeps a registry of keys and typed values in an SQLite file, one file per root. TRegistryStore
 * opens its connection lazily. Read calls use ReadableDb, which gives null when there is no file
 * or no tables, so they answer as empty. Write calls use WritableDb, which reopens read-write,
 * makes the folder, file and tables, and raises on failure. Key paths go through ParseKey into
 * case-folded paths that serve as row keys, and a subtree is found as a range of those paths;
 * TStatement binds every value as a parameter and raises ERegistryException on any SQLite error.
 */
#include "platform/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Kept in the file's user_version. A 0 means the tables were never made, and CheckedSchemaVersion
// refuses any number larger than this.
constexpr int SchemaVersion = 1;
// Names an environment variable that, when set and not empty, replaces the machine registry's
// default file path.
constexpr char MachineRegistryVariable[] = "DRAVIK_MACHINE_REGISTRY";
constexpr char DefaultMachineRegistry[] = "/etc/xdg/Dravik/registry.db";
constexpr QChar Separator = QLatin1Char('\\');

// Registry type codes as the Windows registry numbers them, so that the file reads familiar.
constexpr int RegSz = 1;
constexpr int RegExpandSz = 2;
constexpr int RegBinary = 3;
constexpr int RegDword = 4;

// Values are kept in the storage class of their type (INTEGER, TEXT, BLOB) so that the file can
// be read with any SQLite tool; keys and values carry their folded names for lookups, and their
// spelling for listings. The root key has the path "" and no parent.
constexpr char SchemaSql[] = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
    path   TEXT PRIMARY KEY,
    parent TEXT,
    name   TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS reg_keys_parent ON reg_keys(parent, path);
CREATE TABLE IF NOT EXISTS reg_values(
    key    TEXT NOT NULL,
    folded TEXT NOT NULL,
    name   TEXT NOT NULL,
    type   INTEGER NOT NULL,
    data,
    UNIQUE(key, folded)
);
INSERT OR IGNORE INTO reg_keys(path, parent, name) VALUES('', NULL, '');
)sql";

// rdUnknown maps to 0, which TypeFromCode reads back as rdUnknown.
int TypeCode(TRegDataType AType)
{
    switch (AType) {
    case TRegDataType::rdString:
        return RegSz;
    case TRegDataType::rdExpandString:
        return RegExpandSz;
    case TRegDataType::rdBinary:
        return RegBinary;
    case TRegDataType::rdInteger:
        return RegDword;
    case TRegDataType::rdUnknown:
        break;
    }
    return 0;
}

// Any stored code other than the four known ones reads as rdUnknown.
TRegDataType TypeFromCode(qint64 ACode)
{
    switch (ACode) {
    case RegSz:
        return TRegDataType::rdString;
    case RegExpandSz:
        return TRegDataType::rdExpandString;
    case RegBinary:
        return TRegDataType::rdBinary;
    case RegDword:
        return TRegDataType::rdInteger;
    default:
        return TRegDataType::rdUnknown;
    }
}

// A key path taken apart: its names as written and the folded path used for lookups.
struct TKeyPath
{
    // False for a path with an empty name between separators; a default-made TKeyPath is invalid.
    bool Valid = false;
    QStringList Names;
    QString Folded;

    bool IsRoot() const { return Valid && Names.isEmpty(); }
    // Bounds of the folded paths of all keys below this one: every such path starts with
    // Folded + "\", and in byte order those lie between Folded + "\" and Folded + "]".
    QString SubtreeLow() const { return Folded + Separator; }
    // ']' is the character right after '\' in byte order. Example: Folded "a" gives the range from
    // "a\" up to "a]", which takes "a\b" but not "a0", which lies below, nor "ab", which lies
    // above.
    QString SubtreeHigh() const { return Folded + QLatin1Char(']'); }
};

TKeyPath ParseKey(const QString& AKey)
{
    // Separators at both ends are dropped first, so "\Software\App\" and "Software\App" parse
    // alike. An empty result is the root: valid, with no names.
    const QString trimmed = TrimmedKeyPath(AKey);
    TKeyPath path;
    path.Valid = true;
    if (trimmed.isEmpty())
        return path;
    path.Names = trimmed.split(Separator);
    QStringList folded;
    for (const QString& name : std::as_const(path.Names)) {
        // Two separators in a row leave an empty name, and that makes the whole path invalid.
        if (name.isEmpty())
            return TKeyPath{};
        folded.append(name.toCaseFolded());
    }
    // Example: "Software\App" gives the names Software and App and the folded path "software\app".
    path.Folded = folded.join(Separator);
    return path;
}

QString ParentOf(const QString& AFolded)
{
    // Example: "a\b\c" gives "a\b", and a top-level "a" gives an empty string, which is the root's
    // path.
    const qsizetype separator = AFolded.lastIndexOf(Separator);
    return separator < 0 ? QString() : AFolded.left(separator);
}

[[noreturn]] void RaiseDatabaseError(sqlite3* ADb, const QString& AFileName)
{
    throw ERegistryException(QStringLiteral("Registry file \"%1\": %2")
                                 .arg(AFileName, QString::fromUtf8(sqlite3_errmsg(ADb))));
}

// One prepared statement; every value reaches SQL as a bound parameter.
class TStatement final
{
public:
    TStatement(sqlite3* ADb, const char* ASql, const QString& AFileName)
        : FDb(ADb), FFileName(AFileName)
    {
        if (sqlite3_prepare_v2(FDb, ASql, -1, &FStatement, nullptr) != SQLITE_OK)
            RaiseDatabaseError(FDb, FFileName);
    }
    ~TStatement() { sqlite3_finalize(FStatement); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int AIndex, const QString& AText)
    {
        // A null pointer would bind SQL NULL; an empty text must stay text.
        static const char16_t Empty[] = u"";
        const void* data = AText.isEmpty() ? static_cast<const void*>(Empty)
                                           : static_cast<const void*>(AText.utf16());
        // The length is in bytes, two per UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the
        // text, so the QString is not needed after binding.
        Check(sqlite3_bind_text16(FStatement, AIndex, data,
                                  static_cast<int>(AText.size() * sizeof(char16_t)),
                                  SQLITE_TRANSIENT));
        return *this;
    }
    TStatement& Bind(int AIndex, qint64 AValue)
    {
        Check(sqlite3_bind_int64(FStatement, AIndex, AValue));
        return *this;
    }
    TStatement& Bind(int AIndex, const QByteArray& AValue)
    {
        // An empty array binds a zero-length blob, so an empty binary value is still stored as a
        // blob.
        Check(AValue.isEmpty()
                  ? sqlite3_bind_zeroblob(FStatement, AIndex, 0)
                  : sqlite3_bind_blob(FStatement, AIndex, AValue.constData(),
                                      static_cast<int>(AValue.size()), SQLITE_TRANSIENT));
        return *this;
    }
    TStatement& BindNull(int AIndex)
    {
        Check(sqlite3_bind_null(FStatement, AIndex));
        return *this;
    }
    TStatement& BindVariant(int AIndex, const QVariant& AValue)
    {
        // Only strings, byte arrays and the two integer types get a storage class here; any other
        // variant, an invalid one included, binds NULL.
        switch (AValue.typeId()) {
        case QMetaType::QString:
            return Bind(AIndex, AValue.toString());
        case QMetaType::QByteArray:
            return Bind(AIndex, AValue.toByteArray());
        case QMetaType::Int:
        case QMetaType::LongLong:
            return Bind(AIndex, AValue.toLongLong());
        default:
            return BindNull(AIndex);
        }
    }

    // True while there is a row; false when the statement is done.
    bool Step()
    {
        // Any result other than a row or the end raises, so callers see errors only as exceptions.
        const int result = sqlite3_step(FStatement);
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        RaiseDatabaseError(FDb, FFileName);
    }
    // Runs the statement to its end and readies it for new parameters.
    void Run()
    {
        // Resetting readies the same statement for new bindings, which the insert loops rely on
        // when they bind and run it once per row.
        while (Step()) {
        }
        sqlite3_reset(FStatement);
    }

    QString Text(int AColumn) const
    {
        const auto* data = static_cast<const char16_t*>(sqlite3_column_text16(FStatement, AColumn));
        const int bytes = sqlite3_column_bytes16(FStatement, AColumn);
        // sqlite3_column_bytes16 counts bytes, so halving gives UTF-16 units; a NULL cell gives a
        // null QString.
        return data ? QString::fromUtf16(data, bytes / 2) : QString();
    }
    qint64 Integer(int AColumn) const { return sqlite3_column_int64(FStatement, AColumn); }
    QVariant Value(int AColumn) const
    {
        // Returns the cell in the type of its storage class: an integer as qint64, text as
        // QString, a blob as QByteArray, and anything else, such as NULL or REAL, as an invalid
        // QVariant.
        switch (sqlite3_column_type(FStatement, AColumn)) {
        case SQLITE_INTEGER:
            return Integer(AColumn);
        case SQLITE_TEXT:
            return Text(AColumn);
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(FStatement, AColumn));
            // A zero-length blob may come back as a null pointer, and it still becomes an empty
            // QByteArray rather than an invalid variant.
            return QByteArray(data ? data : "", sqlite3_column_bytes(FStatement, AColumn));
        }
        default:
            return {};
        }
    }

private:
    void Check(int AResult)
    {
        if (AResult != SQLITE_OK)
            RaiseDatabaseError(FDb, FFileName);
    }

    sqlite3* FDb;
    QString FFileName;
    sqlite3_stmt* FStatement = nullptr;
};

void Execute(sqlite3* ADb, const char* ASql, const QString& AFileName)
{
    // sqlite3_exec runs each statement in ASql in turn, which SchemaSql needs.
    if (sqlite3_exec(ADb, ASql, nullptr, nullptr, nullptr) != SQLITE_OK)
        RaiseDatabaseError(ADb, AFileName);
}

// A write transaction. IMMEDIATE takes the write lock at the start, so that two writers never
// both hold a read snapshot they cannot upgrade; a busy file is waited for by the busy timeout.
// Rolled back unless committed.
class TTransaction final
{
public:
    TTransaction(sqlite3* ADb, const QString& AFileName) : FDb(ADb), FFileName(AFileName)
    {
        Execute(FDb, "BEGIN IMMEDIATE", FFileName);
    }
    ~TTransaction()
    {
        // SQLite may already have rolled back on its own after some errors.
        if (!FCommitted && !sqlite3_get_autocommit(FDb))
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    void Commit()
    {
        // When COMMIT raises, FCommitted stays false, and the destructor rolls back if a
        // transaction is still open.
        Execute(FDb, "COMMIT", FFileName);
        FCommitted = true;
    }

private:
    sqlite3* FDb;
    QString FFileName;
    bool FCommitted = false;
};

// Deletes the key AKey with every key and value below it.
void DeleteSubtree(sqlite3* ADb, const QString& AFileName, const TKeyPath& AKey)
{
    // Removes the key's own row and, through the range from SubtreeLow to SubtreeHigh, every row
    // below it; values are matched the same way on their key column.
    TStatement keys(ADb, "DELETE FROM reg_keys WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
                    AFileName);
    keys.Bind(1, AKey.Folded).Bind(2, AKey.SubtreeLow()).Bind(3, AKey.SubtreeHigh()).Run();
    TStatement values(ADb, "DELETE FROM reg_values WHERE key = ?1 OR (key >= ?2 AND key < ?3)",
                      AFileName);
    values.Bind(1, AKey.Folded).Bind(2, AKey.SubtreeLow()).Bind(3, AKey.SubtreeHigh()).Run();
}

bool KeyRowExists(sqlite3* ADb, const QString& AFileName, const TKeyPath& AKey)
{
    TStatement select(ADb, "SELECT 1 FROM reg_keys WHERE path = ?1", AFileName);
    // True when a row comes back.
    return select.Bind(1, AKey.Folded).Step();
}

// Adds the key and every missing parent; existing keys keep their spelling.
void EnsureKey(sqlite3* ADb, const QString& AFileName, const TKeyPath& AKey)
{
    TStatement insert(ADb, "INSERT OR IGNORE INTO reg_keys(path, parent, name) VALUES(?1, ?2, ?3)",
                      AFileName);
    // Walks the names from the top, building each folded prefix. Example: "Software\App" inserts
    // ("software", "", "Software") and then ("software\app", "software", "App"), and rows already
    // there are ignored. Top-level keys get the parent '', the root's path; the root itself comes
    // from SchemaSql.
    QString folded;
    for (const QString& name : AKey.Names) {
        const QString parent = folded;
        folded = parent.isEmpty() ? name.toCaseFolded() : parent + Separator + name.toCaseFolded();
        insert.Bind(1, folded).Bind(2, parent).Bind(3, name).Run();
    }
}

QString FolderOf(const QString& AFileName)
{
    return QFileInfo(AFileName).absolutePath();
}

} // namespace

QString TrimmedKeyPath(const QString& AKey)
{
    qsizetype begin = 0;
    qsizetype end = AKey.size();
    while (begin < end && AKey.at(begin) == Separator)
        ++begin;
    while (end > begin && AKey.at(end - 1) == Separator)
        --end;
    return AKey.mid(begin, end - begin);
}

struct TRegistryStore::TStoredValue
{
    bool Exists = false;
    TRegDataType Type = TRegDataType::rdUnknown;
    QVariant Data;
};

QString ERegistryException::ClassName() const
{
    return QStringLiteral("ERegistryException");
}

QString RegistryRootName(TRegistryRoot ARoot)
{
    return ARoot == TRegistryRoot::HKEY_LOCAL_MACHINE ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                                      : QStringLiteral("HKEY_CURRENT_USER");
}

QString RegistryFileName(TRegistryRoot ARoot)
{
    if (ARoot == TRegistryRoot::HKEY_LOCAL_MACHINE) {
        // The variable wins when it is set and not empty.
        const QString configured = qEnvironmentVariable(MachineRegistryVariable);
        return configured.isEmpty() ? QString::fromLatin1(DefaultMachineRegistry) : configured;
    }
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and ~/.config is used in its place.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config) + QStringLiteral("/Dravik/registry.db");
}

// The machine registry uses a rollback journal so that users without write access to its folder
// can still read it; a write-ahead log would need its side files there.
TRegistryStore::TRegistryStore(TRegistryRoot ARoot)
    : FFileName(RegistryFileName(ARoot)), FWriteAheadLog(ARoot == TRegistryRoot::HKEY_CURRENT_USER),
      FPrivateFolder(ARoot == TRegistryRoot::HKEY_CURRENT_USER)
{}

// A file opened by name gets the private folder and file treatment only together with the
// write-ahead log.
TRegistryStore::TRegistryStore(const QString& AFileName, bool AWriteAheadLog)
    : FFileName(AFileName), FWriteAheadLog(AWriteAheadLog), FPrivateFolder(AWriteAheadLog)
{}

namespace {

// Folder 0700 and file 0600, the file created so when missing; a link is never followed and
// entries of other users are left as they are (the open that follows reports what it must).
void MakePrivate(const QString& AFolder, const QString& AFile)
{
    // lstat leaves a link to a folder alone, and only a folder owned by the effective user is
    // changed, to exactly 0700.
    const QByteArray folder = QFile::encodeName(AFolder);
    struct stat info = {};
    if (::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700)
        ::chmod(folder.constData(), 0700);
    const QByteArray file = QFile::encodeName(AFile);
    // O_CREAT makes a missing file with mode 0600, less the umask. O_NOFOLLOW makes the open fail
    // on a link, and the function then does nothing more.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Only the group and other bits are dropped: 0644 becomes 0600, and 0600 is left untouched.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) != 0)
        ::fchmod(fd, info.st_mode & 0700);
    ::close(fd);
}

} // namespace

TRegistryStore::~TRegistryStore()
{
    Disconnect();
}

void TRegistryStore::Disconnect() noexcept
{
    // FReadOnly is reset so that the next Connect decides afresh.
    if (FDb)
        sqlite3_close_v2(FDb);
    FDb = nullptr;
    FReadOnly = false;
}

bool TRegistryStore::Connect(bool AForWriting)
{
    // An open connection serves every read, and serves a write only when it is writable. A
    // read-only connection is closed and reopened when a write needs more.
    if (FDb && (!AForWriting || !FReadOnly))
        return true;
    Disconnect();

    const bool exists = QFileInfo::exists(FFileName);
    // No file and only reading: there are no keys, and nothing is made.
    if (!exists && !AForWriting)
        return false;
    if (!exists) {
        const QString folder = FolderOf(FFileName);
        if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
            throw ERegistryException(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
    }
    // The user's registry may hold paths and settings that are nobody else's business: the file
    // is the owner's alone, in a folder that is the owner's alone, whoever made them.
    if (FPrivateFolder && AForWriting)
        MakePrivate(FolderOf(FFileName), FFileName);

    // Read-write where possible: SQLite falls back to read-only by itself when the file may
    // not be written.
    const QByteArray path = QFile::encodeName(FFileName);
    // Without SQLITE_OPEN_CREATE a read never makes the file.
    const int flags = SQLITE_OPEN_READWRITE | (AForWriting ? SQLITE_OPEN_CREATE : 0);
    // On failure SQLite may still hand back a handle that carries the message; Disconnect closes
    // it before raising.
    if (sqlite3_open_v2(path.constData(), &FDb, flags, nullptr) != SQLITE_OK) {
        const QString reason =
            FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QStringLiteral("out of memory");
        Disconnect();
        throw ERegistryException(QStringLiteral("Registry file \"%1\": %2").arg(FFileName, reason));
    }
    // Set when SQLite opened the file read-only even though read-write was asked for.
    FReadOnly = sqlite3_db_readonly(FDb, "main") == 1;
    // A lock held by another connection is waited for up to BusyTimeoutMs before a statement fails
    // as busy.
    sqlite3_busy_timeout(FDb, BusyTimeoutMs);
    sqlite3_extended_result_codes(FDb, 1);

    try {
        if (FReadOnly) {
            if (AForWriting)
                throw ERegistryException(
                    QStringLiteral("The registry file \"%1\" is read-only").arg(FFileName));
            // A file that was never given our tables holds no keys.
            TStatement tables(FDb, "SELECT 1 FROM sqlite_master WHERE name = 'reg_values'",
                              FFileName);
            // A file without reg_values answers as having no keys, and the connection is not kept.
            if (!tables.Step()) {
                Disconnect();
                return false;
            }
            CheckedSchemaVersion();
        } else {
            // The write-ahead log or the rollback journal, as the constructor chose.
            const char* wanted = FWriteAheadLog ? "wal" : "delete";
            if (JournalMode() != QLatin1String(wanted)) {
                // Switching needs the file to ourselves; when another process holds it
                // meanwhile, it has usually just made the same switch.
                const QByteArray sql = QByteArray("PRAGMA journal_mode = ") + wanted;
                // A failed switch is still accepted when the mode read back is already the wanted
                // one.
                if (sqlite3_exec(FDb, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK &&
                    JournalMode() != QLatin1String(wanted))
                    RaiseDatabaseError(FDb, FFileName);
            }
            Execute(FDb, "PRAGMA synchronous = NORMAL", FFileName);
            // The tables are made once; later connections only look at the format number.
            if (CheckedSchemaVersion() < SchemaVersion) {
                TTransaction transaction(FDb, FFileName);
                // Checked again under the write lock, because another process may have made the
                // tables between the first check and BEGIN IMMEDIATE.
                if (CheckedSchemaVersion() < SchemaVersion) {
                    Execute(FDb, SchemaSql, FFileName);
                    Execute(
                        FDb,
                        (QByteArray("PRAGMA user_version = ") + QByteArray::number(SchemaVersion))
                            .constData(),
                        FFileName);
                }
                transaction.Commit();
            }
        }
    } catch (...) {
        // Any failure leaves no half-set connection, so the next call starts from the closed
        // state.
        Disconnect();
        throw;
    }
    return true;
}

qint64 TRegistryStore::CheckedSchemaVersion()
{
    qint64 found = 0;
    {
        // A new or empty file reads 0, which makes Connect create the tables.
        TStatement version(FDb, "PRAGMA user_version", FFileName);
        if (version.Step())
            found = version.Integer(0);
    }
    // Example: a file of format 2 raises here on every connect, whether for reading or writing.
    if (found > SchemaVersion)
        throw ERegistryException(
            QStringLiteral("The registry file \"%1\" has format %2, which this program does not "
                           "know")
                .arg(FFileName)
                .arg(found));
    return found;
}

QString TRegistryStore::JournalMode()
{
    TStatement mode(FDb, "PRAGMA journal_mode", FFileName);
    // SQLite gives the mode in lower case, such as "wal" or "delete", which is how Connect
    // compares it.
    return mode.Step() ? mode.Text(0) : QString();
}

sqlite3* TRegistryStore::ReadableDb()
{
    // Null when the file is missing or has no tables, and callers treat that as empty.
    return Connect(false) ? FDb : nullptr;
}

sqlite3* TRegistryStore::WritableDb()
{
    // Connect(true) either returns true or raises, so the handle is not null here.
    Connect(true);
    return FDb;
}

bool TRegistryStore::IsReadOnly()
{
    // An open writable connection settles the question at once.
    if (FDb && !FReadOnly)
        return false;
    if (!QFileInfo::exists(FFileName)) {
        // Not made yet: it can be made when the nearest existing folder on its path may be
        // written. The probe itself makes nothing.
        QFileInfo folder(FolderOf(FFileName));
        // Walks up to the nearest folder that exists. Example: with ~/.config present but
        // ~/.config/Dravik missing, the probe tests ~/.config for write and search access.
        while (!folder.exists() && !folder.isRoot())
            folder.setFile(folder.absolutePath());
        // A nonzero result from access means the folder cannot be written to, so the file could
        // not be made.
        return ::access(QFile::encodeName(folder.absoluteFilePath()).constData(), W_OK | X_OK) != 0;
    }
    try {
        // For an existing file the answer is whether a writable connection opens, which also
        // leaves that connection open and may make the tables.
        Connect(true);
        return false;
    } catch (const ERegistryException&) {
        return true;
    }
}

bool TRegistryStore::KeyExists(const QString& AKey)
{
    const TKeyPath key = ParseKey(AKey);
    // The root always exists, even with no file.
    if (key.IsRoot())
        return true;
    if (!key.Valid)
        return false;
    sqlite3* db = ReadableDb();
    // With no file or no tables, no key exists.
    return db && KeyRowExists(db, FFileName, key);
}

void TRegistryStore::CreateKey(const QString& AKey)
{
    try {
        const TKeyPath key = ParseKey(AKey);
        // The root is a valid key here: no row is inserted, but the file and tables are made.
        if (!key.Valid)
            throw ERegistryException(QStringLiteral("the key name is invalid"));
        sqlite3* db = WritableDb();
        TTransaction transaction(db, FFileName);
        EnsureKey(db, FFileName, key);
        transaction.Commit();
    } catch (const ERegistryException& e) {
        // Every failure is reported with the key's name, and e.Message() keeps the cause.
        throw ERegistryException(
            QStringLiteral("Failed to create key %1: %2").arg(AKey, e.Message()));
    }
}

bool TRegistryStore::DeleteKey(const QString& AKey)
{
    const TKeyPath key = ParseKey(AKey);
    // The root is never deleted. The check outside the transaction keeps the file from being
    // opened for writing when the key is missing.
    if (!key.Valid || key.IsRoot() || !KeyExists(AKey))
        return false;
    sqlite3* db = WritableDb();
    TTransaction transaction(db, FFileName);
    // Checked again inside the transaction: another process may have deleted it meanwhile.
    if (!KeyRowExists(db, FFileName, key))
        return false;
    DeleteSubtree(db, FFileName, key);
    transaction.Commit();
    return true;
}

QStringList TRegistryStore::SelectNames(const char* ASql, const QString& AKey)
{
    QStringList names;
    const TKeyPath key = ParseKey(AKey);
    sqlite3* db = key.Valid ? ReadableDb() : nullptr;
    if (!db)
        return names;
    TStatement select(db, ASql, FFileName);
    // Both queries take the folded key as their only parameter and read the names from the first
    // column.
    select.Bind(1, key.Folded);
    while (select.Step())
        names.append(select.Text(0));
    return names;
}

QStringList TRegistryStore::GetKeyNames(const QString& AKey)
{
    // Sorted by folded path, so the order ignores case while each key keeps its own spelling.
    return SelectNames("SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY path", AKey);
}

bool TRegistryStore::HasSubKeys(const QString& AKey)
{
    const TKeyPath key = ParseKey(AKey);
    sqlite3* db = key.Valid ? ReadableDb() : nullptr;
    if (!db)
        return false;
    // LIMIT 1 stops at the first child.
    TStatement select(db, "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1", FFileName);
    return select.Bind(1, key.Folded).Step();
}

bool TRegistryStore::MoveKey(const QString& AOldName, const QString& ANewName, bool ADelete)
{
    const TKeyPath from = ParseKey(AOldName);
    const TKeyPath to = ParseKey(ANewName);
    // A missing, invalid or root source is simply false, while a bad target raises.
    if (!from.Valid || from.IsRoot())
        return false;
    if (!to.Valid || to.IsRoot())
        throw ERegistryException(
            QStringLiteral("Failed to create key %1: the key name is invalid").arg(ANewName));
    // The target may not be the source or lie below it. Example: moving "a" to "a\b" raises, since
    // "a\b" starts with "a\", while moving "a" to "ab" is allowed.
    if (to.Folded == from.Folded || to.Folded.startsWith(from.SubtreeLow()))
        throw ERegistryException(QStringLiteral("Cannot copy the key %1 into %2, which lies in it")
                                     .arg(AOldName, ANewName));
    if (!KeyExists(AOldName))
        return false;

    sqlite3* db = WritableDb();
    TTransaction transaction(db, FFileName);
    // Checked again under the write lock. An existing target makes the move fail with nothing
    // changed.
    if (!KeyRowExists(db, FFileName, from) || KeyRowExists(db, FFileName, to))
        return false;

    // Rows are read in full before any is written, so that the copy never sees itself.
    struct TKeyRow
    {
        QString Path;
        QString Parent;
        QString Name;
    };
    std::vector<TKeyRow> keyRows;
    {
        TStatement select(db,
                          "SELECT path, parent, name FROM reg_keys "
                          "WHERE path = ?1 OR (path >= ?2 AND path < ?3) ORDER BY path",
                          FFileName);
        select.Bind(1, from.Folded).Bind(2, from.SubtreeLow()).Bind(3, from.SubtreeHigh());
        while (select.Step())
            keyRows.push_back({select.Text(0), select.Text(1), select.Text(2)});
    }
    struct TValueRow
    {
        QString Key;
        QString Folded;
        QString Name;
        qint64 Type;
        QVariant Data;
    };
    std::vector<TValueRow> valueRows;
    {
        TStatement select(db,
                          "SELECT key, folded, name, type, data FROM reg_values "
                          "WHERE key = ?1 OR (key >= ?2 AND key < ?3) ORDER BY rowid",
                          FFileName);
        select.Bind(1, from.Folded).Bind(2, from.SubtreeLow()).Bind(3, from.SubtreeHigh());
        while (select.Step())
            valueRows.push_back({select.Text(0), select.Text(1), select.Text(2), select.Integer(3),
                                 select.Value(4)});
    }
    // Swaps the source's prefix for the target's. Example: moving "a\b" to "x" turns the row
    // "a\b\c" into "x\c".
    const auto moved = [&](const QString& AFolded) {
        return to.Folded + AFolded.mid(from.Folded.size());
    };

    // The target is not the root, so it has at least one name to drop; its parents are made if
    // missing.
    TKeyPath parent = to;
    parent.Names.removeLast();
    parent.Folded = ParentOf(to.Folded);
    EnsureKey(db, FFileName, parent);
    TStatement insertKey(db, "INSERT INTO reg_keys(path, parent, name) VALUES(?1, ?2, ?3)",
                         FFileName);
    for (const TKeyRow& row : keyRows) {
        // Only the top row gets a new parent and the target's last name as its spelling. Rows
        // below keep their names and follow their moved parents.
        const bool top = row.Path == from.Folded;
        insertKey.Bind(1, moved(row.Path))
            .Bind(2, top ? parent.Folded : moved(row.Parent))
            .Bind(3, top ? to.Names.last() : row.Name)
            .Run();
    }
    TStatement insertValue(
        db, "INSERT INTO reg_values(key, folded, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)",
        FFileName);
    // Values keep their names, types and data, and only their key path changes. Reading them in
    // rowid order keeps GetValueNames' order in the copy.
    for (const TValueRow& row : valueRows)
        insertValue.Bind(1, moved(row.Key))
            .Bind(2, row.Folded)
            .Bind(3, row.Name)
            .Bind(4, row.Type)
            .BindVariant(5, row.Data)
            .Run();

    // Without ADelete the source stays, so the call is a copy.
    if (ADelete)
        DeleteSubtree(db, FFileName, from);
    transaction.Commit();
    return true;
}

bool TRegistryStore::ValueExists(const QString& AKey, const QString& AName)
{
    return ReadValue(AKey, AName).Exists;
}

TRegDataType TRegistryStore::GetDataType(const QString& AKey, const QString& AName)
{
    return ReadValue(AKey, AName).Type;
}

QStringList TRegistryStore::GetValueNames(const QString& AKey)
{
    return SelectNames("SELECT name FROM reg_values WHERE key = ?1 ORDER BY rowid", AKey);
}

bool TRegistryStore::DeleteValue(const QString& AKey, const QString& AName)
{
    // Checking first keeps a delete of a missing value from opening the file for writing.
    if (!ValueExists(AKey, AName))
        return false;
    sqlite3* db = WritableDb();
    TStatement remove(db, "DELETE FROM reg_values WHERE key = ?1 AND folded = ?2", FFileName);
    // Values are matched by folded key path and folded name, so the case of the name does not
    // matter.
    remove.Bind(1, ParseKey(AKey).Folded).Bind(2, AName.toCaseFolded()).Run();
    // sqlite3_changes counts the rows changed by the last statement on this connection, which here
    // is the delete.
    return sqlite3_changes(db) > 0;
}

TRegistryStore::TStoredValue TRegistryStore::ReadValue(const QString& AKey, const QString& AName)
{
    TStoredValue value;
    const TKeyPath key = ParseKey(AKey);
    // An invalid key or a missing file answers as a missing value.
    sqlite3* db = key.Valid ? ReadableDb() : nullptr;
    if (!db)
        return value;
    TStatement select(db, "SELECT type, data FROM reg_values WHERE key = ?1 AND folded = ?2",
                      FFileName);
    select.Bind(1, key.Folded).Bind(2, AName.toCaseFolded());
    // UNIQUE(key, folded) allows at most one row.
    if (select.Step()) {
        value.Exists = true;
        value.Type = TypeFromCode(select.Integer(0));
        value.Data = select.Value(1);
    }
    return value;
}

namespace {

// Reading a value checks that it exists and has one of the accepted types, as the platform's
// registry class always did, with its messages.
QVariant CheckedData(const QString& AName, bool AExists, TRegDataType AType, const QVariant& AData,
                     std::initializer_list<TRegDataType> AAccepted)
{
    // Example: ReadInteger on a string value raises "Invalid data type", and on a missing value
    // "Failed to get data".
    if (!AExists)
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(AName));
    for (const TRegDataType accepted : AAccepted)
        if (AType == accepted)
            return AData;
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(AName));
}

} // namespace

qint32 TRegistryStore::ReadInteger(const QString& AKey, const QString& AName)
{
    const TStoredValue value = ReadValue(AKey, AName);
    // The stored integer is read as 64 bits and cast to 32.
    return static_cast<qint32>(
        CheckedData(AName, value.Exists, value.Type, value.Data, {TRegDataType::rdInteger})
            .toLongLong());
}

bool TRegistryStore::ReadBool(const QString& AKey, const QString& AName)
{
    return ReadInteger(AKey, AName) != 0;
}

QString TRegistryStore::ReadString(const QString& AKey, const QString& AName)
{
    const TStoredValue value = ReadValue(AKey, AName);
    // Both string types are accepted, so ReadExpandString is the same read.
    return CheckedData(AName, value.Exists, value.Type, value.Data,
                       {TRegDataType::rdString, TRegDataType::rdExpandString})
        .toString();
}

QString TRegistryStore::ReadExpandString(const QString& AKey, const QString& AName)
{
    return ReadString(AKey, AName);
}

QByteArray TRegistryStore::ReadBinaryData(const QString& AKey, const QString& AName)
{
    const TStoredValue value = ReadValue(AKey, AName);
    return CheckedData(AName, value.Exists, value.Type, value.Data, {TRegDataType::rdBinary})
        .toByteArray();
}

double TRegistryStore::ReadFloat(const QString& AKey, const QString& AName)
{
    const QByteArray data = ReadBinaryData(AKey, AName);
    double result = 0;
    // Floats are 8-byte binary values in host byte order, and any other length, such as 4 bytes,
    // raises.
    if (data.size() != sizeof(result))
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(AName));
    std::memcpy(&result, data.constData(), sizeof(result));
    return result;
}

void TRegistryStore::WriteValue(const QString& AKey, const QString& AName, TRegDataType AType,
                                const QVariant& AData)
{
    try {
        const TKeyPath key = ParseKey(AKey);
        if (!key.Valid)
            throw ERegistryException(QStringLiteral("the key name %1 is invalid").arg(AKey));
        sqlite3* db = WritableDb();
        TTransaction transaction(db, FFileName);
        // Writing a value first makes its key and every missing parent.
        EnsureKey(db, FFileName, key);
        // A value keeps the spelling of its name from its first write, as the registry does.
        TStatement upsert(db,
                          "INSERT INTO reg_values(key, folded, name, type, data) "
                          "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(key, folded) "
                          "DO UPDATE SET type = excluded.type, data = excluded.data",
                          FFileName);
        // The name is stored twice, folded for matching and as given for listing. Example: writing
        // "Width" and then "WIDTH" updates one row that is still listed as "Width".
        upsert.Bind(1, key.Folded)
            .Bind(2, AName.toCaseFolded())
            .Bind(3, AName)
            .Bind(4, qint64{TypeCode(AType)})
            .BindVariant(5, AData)
            .Run();
        transaction.Commit();
    } catch (const ERegistryException& e) {
        // Any failure, an invalid key included, is reported with the value's name.
        throw ERegistryException(
            QStringLiteral("Failed to set data for '%1': %2").arg(AName, e.Message()));
    }
}

void TRegistryStore::WriteInteger(const QString& AKey, const QString& AName, qint32 AValue)
{
    WriteValue(AKey, AName, TRegDataType::rdInteger, QVariant(AValue));
}

void TRegistryStore::WriteBool(const QString& AKey, const QString& AName, bool AValue)
{
    // A bool is stored as the integer 1 or 0, and ReadBool counts any nonzero integer as true.
    WriteInteger(AKey, AName, AValue ? 1 : 0);
}

void TRegistryStore::WriteString(const QString& AKey, const QString& AName, const QString& AValue)
{
    WriteValue(AKey, AName, TRegDataType::rdString, QVariant(AValue));
}

void TRegistryStore::WriteExpandString(const QString& AKey, const QString& AName,
                                       const QString& AValue)
{
    WriteValue(AKey, AName, TRegDataType::rdExpandString, QVariant(AValue));
}

void TRegistryStore::WriteBinaryData(const QString& AKey, const QString& AName,
                                     const QByteArray& AValue)
{
    WriteValue(AKey, AName, TRegDataType::rdBinary, QVariant(AValue));
}

void TRegistryStore::WriteFloat(const QString& AKey, const QString& AName, double AValue)
{
    // Stored as its 8 raw bytes in a binary value, whose length ReadFloat checks.
    QByteArray data(sizeof(AValue), Qt::Uninitialized);
    std::memcpy(data.data(), &AValue, sizeof(AValue));
    WriteBinaryData(AKey, AName, data);
}
