#pragma once

// The registry: a tree of keys holding typed values, kept in an SQLite database file.
//
// Two registries exist, named by `TRegistryRoot`:
// - HKEY_CURRENT_USER: "$XDG_CONFIG_HOME/Dravik/registry.db" ($XDG_CONFIG_HOME when it is an
//   absolute path, else "~/.config"); its folder is made with mode 0700. Write-ahead log.
// - HKEY_LOCAL_MACHINE: the file named by the environment variable "DRAVIK_MACHINE_REGISTRY",
//   by default "/etc/xdg/Dravik/registry.db". It is opened read-only where this user may not
//   write it; then every write raises. Rollback journal, so that users without write access to
//   its folder can still read it.
// A registry file is made on the first write; before that every key except the root reads as
// missing.
//
// Keys are paths of names joined by "\": "\Software\Dravik\ClientUpdater\5.12\Params". Leading
// and trailing "\" are ignored, so every path counts from the root ("" or "\" is the root, which
// always exists); an empty name inside a path ("a\\b") makes the path invalid: such a key never
// exists and cannot be made. Key and value names compare without regard to letter case by
// Unicode case folding; a key or value keeps the spelling it was made with. Subkeys are listed
// in the order of their folded names, values in the order they were first written.
//
// Values keep their registry type. Reading a value as another type raises `ERegistryException`
// "Invalid data type for '<name>'" (strings and expandable strings read as each other); reading
// a missing value raises "Failed to get data for '<name>'". Booleans are 32-bit numbers (written
// 0 or 1, read as != 0); floats are 8-byte binary values.
//
// Each operation is one statement or one transaction, so the file stays consistent under
// concurrent processes; a writer waits up to `BusyTimeoutMs` for another one to finish before it
// raises. Writes create the key they write to when it is missing. Every failure to read or write
// the file raises `ERegistryException` with the database's reason.
//
// One object is one database connection: use it from one thread at a time.

#include "common/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

struct sqlite3;

enum class TRegistryRoot { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

// The registry's value types (stored with the codes of the Windows registry).
enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class ERegistryException : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override;
};

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
QString RegistryRootName(TRegistryRoot ARoot);
// The database file of a registry, as described above.
QString RegistryFileName(TRegistryRoot ARoot);

class TRegistryStore final
{
public:
    static constexpr int BusyTimeoutMs = 10000;

    explicit TRegistryStore(TRegistryRoot ARoot);
    // A registry in any file; AWriteAheadLog chooses the journal as described above.
    TRegistryStore(const QString& AFileName, bool AWriteAheadLog);
    ~TRegistryStore();

    TRegistryStore(const TRegistryStore&) = delete;
    TRegistryStore& operator=(const TRegistryStore&) = delete;

    const QString& FileName() const noexcept { return FFileName; }
    // True when the file cannot be written (or made) by this user. Makes no file.
    bool IsReadOnly();

    bool KeyExists(const QString& AKey);
    // Makes the key and any missing parent. Raises "Failed to create key <key>: <reason>".
    void CreateKey(const QString& AKey);
    // Deletes the key with all its subkeys and values. False when there was no such key; the
    // root cannot be deleted (false).
    bool DeleteKey(const QString& AKey);
    // Names of the direct subkeys.
    QStringList GetKeyNames(const QString& AKey);
    bool HasSubKeys(const QString& AKey);
    // When AOldName exists and ANewName does not: makes ANewName (with missing parents) and
    // copies into it every value and, recursively, every subkey of AOldName, then deletes
    // AOldName when ADelete is set; all in one transaction, so a failure leaves nothing behind.
    // Returns whether it copied. Raises when ANewName lies inside AOldName.
    bool MoveKey(const QString& AOldName, const QString& ANewName, bool ADelete);

    bool ValueExists(const QString& AKey, const QString& AName);
    // rdUnknown when there is no such value.
    TRegDataType GetDataType(const QString& AKey, const QString& AName);
    QStringList GetValueNames(const QString& AKey);
    // False when there was no such value.
    bool DeleteValue(const QString& AKey, const QString& AName);

    qint32 ReadInteger(const QString& AKey, const QString& AName);
    bool ReadBool(const QString& AKey, const QString& AName);
    QString ReadString(const QString& AKey, const QString& AName);
    QString ReadExpandString(const QString& AKey, const QString& AName);
    QByteArray ReadBinaryData(const QString& AKey, const QString& AName);
    double ReadFloat(const QString& AKey, const QString& AName);

    // Writes raise "Failed to set data for '<name>': <reason>".
    void WriteInteger(const QString& AKey, const QString& AName, qint32 AValue);
    void WriteBool(const QString& AKey, const QString& AName, bool AValue);
    void WriteString(const QString& AKey, const QString& AName, const QString& AValue);
    void WriteExpandString(const QString& AKey, const QString& AName, const QString& AValue);
    void WriteBinaryData(const QString& AKey, const QString& AName, const QByteArray& AValue);
    void WriteFloat(const QString& AKey, const QString& AName, double AValue);

private:
    struct TStoredValue;
    sqlite3* ReadableDb();
    sqlite3* WritableDb();
    bool Connect(bool AForWriting);
    void Disconnect() noexcept;
    QString JournalMode();
    // The file's format number; raises when it is newer than this program's.
    qint64 CheckedSchemaVersion();
    TStoredValue ReadValue(const QString& AKey, const QString& AName);
    // The first column of ASql's rows, ASql taking the folded key as its one parameter.
    QStringList SelectNames(const char* ASql, const QString& AKey);
    void WriteValue(const QString& AKey, const QString& AName, TRegDataType AType,
                    const QVariant& AData);

    QString FFileName;
    bool FWriteAheadLog;
    bool FPrivateFolder;
    sqlite3* FDb = nullptr;
    bool FReadOnly = false;
};
