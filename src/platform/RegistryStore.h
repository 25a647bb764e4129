#pragma once

// The registry: a tree of keys holding typed values, kept in an SQLite file per TRegistryRoot
// (see RegistryFileName). The machine registry is opened read-only where this user may not write
// it; writes then raise. The file is made on the first write; until then only the root exists.
//
// Keys are "\"-separated paths from the root (outer "\" ignored; "" is the root); a path with an
// empty name is invalid and never exists. Names compare case-insensitively (Unicode folding) and
// keep their first spelling. Subkeys list by folded name, values in first-write order.
//
// Values keep their type; reading a missing value or another type raises (string and expandable
// string read as each other). Booleans are 32-bit 0/1, floats 8-byte binary. Writes create the
// missing key. Each operation is atomic across processes; a writer waits up to BusyTimeoutMs.
// Every failure raises ERegistryException. One object is one connection: one thread at a time.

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
// The user's "<config>/Dravik/registry.db" ($XDG_CONFIG_HOME when absolute, else "~/.config"),
// or the machine's from "DRAVIK_MACHINE_REGISTRY" (default "/etc/xdg/Dravik/registry.db").
QString RegistryFileName(TRegistryRoot ARoot);

// AKey without its outer "\" separators.
QString TrimmedKeyPath(const QString& AKey);

class TRegistryStore final
{
public:
    static constexpr int BusyTimeoutMs = 10000;

    explicit TRegistryStore(TRegistryRoot ARoot);
    // A registry in any file. AWriteAheadLog: write-ahead log and a private (0700/0600) file, as
    // for the user's registry; otherwise a rollback journal, as for the machine's.
    TRegistryStore(const QString& AFileName, bool AWriteAheadLog);
    ~TRegistryStore();

    TRegistryStore(const TRegistryStore&) = delete;
    TRegistryStore& operator=(const TRegistryStore&) = delete;

    const QString& FileName() const noexcept { return FFileName; }
    // True when the file cannot be written (or made) by this user. Makes no file.
    bool IsReadOnly();

    bool KeyExists(const QString& AKey);
    // Makes the key and any missing parent.
    void CreateKey(const QString& AKey);
    // Deletes the key with its subtree. False when missing, and for the root.
    bool DeleteKey(const QString& AKey);
    // Names of the direct subkeys.
    QStringList GetKeyNames(const QString& AKey);
    bool HasSubKeys(const QString& AKey);
    // Copies the subtree of AOldName to a new ANewName, deleting AOldName when ADelete, in one
    // transaction. False (nothing done) when AOldName is missing or ANewName exists; raises when
    // ANewName lies inside AOldName.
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
