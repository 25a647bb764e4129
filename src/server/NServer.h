#pragma once

// TNServer: the client's session with the application server. Owns one connection back-end,
// logs in and out, and runs server tasks as jobs; a server error in an answer raises ENError out
// of the operation that ran it. GlobalServer() is the process's session.
//
// Threads: set-up, login, logout and the interactive lock belong to the main thread; a job's
// worker may call GetJobStatus, FetchJob and ProcessJob from a pool thread.

#include "common/CodePage.h"
#include "common/Currency.h"
#include "common/DateTime.h"
#include "server/NServerConnection.h"
#include "server/NServerJobStatus.h"
#include "server/NServerMetadata.h"

#include <QString>
#include <functional>
#include <memory>

class TMemIniFile;
class TXMLNode;
class INServerJob;
using INServerJobPtr = std::shared_ptr<INServerJob>;
class INServerError;
using INServerErrorPtr = std::shared_ptr<INServerError>;
using TNServerJobResultProc = std::function<void(const INServerJobPtr& AJob, bool& Redo)>;

class TNServer
{
public:
    TNServer();
    // Calls Done.
    ~TNServer();
    TNServer(const TNServer&) = delete;
    TNServer& operator=(const TNServer&) = delete;

    // "ServerMode" of section "SERVER" of AIniFile, or of the connection parameter list when
    // AIniFile is null; upper case.
    static QString GetServerMode(const TMemIniFile* AIniFile);

    // Done, then keeps AIntf.
    void Init(const INServerConnectionPtr& AIntf);
    // Creates the back-end the settings name ("HTTP", else CORBA), then Init(AIntf), and reads the
    // flags "ClientCompression", "ServerCompression", "Interactive" (empty or "TRUE": true) and
    // "PasswordCodePage". A back-end that cannot be created fails before the old session is
    // touched.
    void Init(const TMemIniFile* AIniFile);
    // Close(false), then releases the back-end. Never raises because of the server.
    void Done();
    // Design mode, for a session opened from a developer's environment: the settings file of the
    // design folder (DesignFolder.h); OpenForDesign logs in as "root" with the design password
    // (UPDATER_DESIGN_PASSWORD), which travels only as its digest and is never logged.
    void InitForDesign();
    void OpenForDesign();

    // General exceptions (not ENError): "Server connection is not initialized",
    // "Server connection not active", "Server connection already active".
    void CheckInit() const;
    void CheckActive() const;
    void CheckInactive() const;

    // Password login; passwords travel only as digests. A password with a character outside
    // PasswordCodePage() raises ENError (code -1) "Пароль содержит символы, которых нет в кодовой
    // странице <code page>.".
    void Open(const QString& AUserName, const QString& APassword, qint64 ABudget_ID,
              TDateTime AWorkDate);
    void Open(const QString& AUserName, const QString& APassword, const QString& ANewPassword,
              qint64 ABudget_ID, TDateTime AWorkDate);
    void OpenCert(const QString& AUserName, const QString& AKeyPhrase, const QString& ASignedPhrase,
                  const QString& ACertSN, const QString& ACertIssuerSN,
                  const QString& ACertEncodedBlob, qint64 ABudget_ID, TDateTime AWorkDate);
    // Makes sure a session of the user "nobody" is open.
    void OpenNoBody();
    // Logs out; with ARaiseMode false every failure is swallowed.
    void Close(bool ARaiseMode);

    // Interactive lock: taken by the error handlers that show dialogs or close the main window.
    bool AcquireInteractive();
    void DisableInteractive();
    void EnableInteractive();

    // Direct calls of the back-end.
    void ProcessJob(const QString& ATask, QString& Data);
    int StartJob(const QString& ATask);
    bool CancelJob(int AJob_ID);
    // The back-end's status decoded (XML, an array of six values, or its array text). Raises the
    // XML helpers' messages, EConvertError for a value that is no integer, Exception otherwise.
    void GetJobStatus(int AJob_ID, TNServerJobStatus& Data);
    void FetchJob(int AJob_ID, QString& Data);
    // Creates a job over this session and ADoc with flags 1 and runs it.
    void ExecJob(const TXMLNode& ADoc, bool AWait, const TNServerJobResultProc& AResultProc,
                 INServerJobPtr& Job);

    // The field definitions of AProviderName (Data cleared first). Raises without a back-end, the
    // back-end's failures, ENError for a server error answer (no handler runs), and
    // DecodeMetadata's messages.
    void GetMetadata(const QString& AProviderName, TNServerMetadata& Data);

    // One page of ProviderName's data set ("DATASETFETCH", waiting); returns its rows
    // ([column][row], NServerDataFetch.h). Raises ENError for a server error and
    // ParseFetchAnswer's messages for a malformed answer. The outputs change only on success,
    // except header and deletedRecords, which are cleared in every case.
    QVariant Fetch(const QString& ProviderName, const QVariant& paramNames,
                   const QVariant& paramValues, const QVariant& fields,
                   const QVariant& indexFieldNames, const QVariant& indexFieldValues, int maxRows,
                   const QVariant& headFields, QVariant& header, bool& finished,
                   TCurrency& dataVersion, int& recordCount, QVariant& deletedRecords);

    bool Initialized() const noexcept { return static_cast<bool>(FIntf); }
    bool Active() const noexcept { return FActive; }
    qint64 SessionID() const noexcept { return FSessionID; }
    const QString& UserName() const noexcept { return FUserName; }
    qint64 Budget_ID() const noexcept { return FBudget_ID; }
    TDateTime WorkDate() const noexcept { return FWorkDate; }
    bool ClientCompression() const noexcept { return FClientCompression; }
    bool ServerCompression() const noexcept { return FServerCompression; }
    // Empty when not initialized, else the back-end's kind.
    QString ConnectionMode() const;
    bool Interactive() const noexcept { return FInteractive; }
    // The password digest's code page (an iconv name), "WINDOWS-1251" unless set.
    const QString& PasswordCodePage() const noexcept { return FPasswordCodePage; }
    // The server Init(AIniFile) reaches ("HTTP http://host:port/"); empty after Init(AIntf).
    // Names the server in download cache keys; never used as a path.
    const QString& Address() const noexcept { return FAddress; }
    void SetInteractive(bool AValue) noexcept { FInteractive = AValue; }
    int InteractiveLockCount() const noexcept { return FInteractiveLockCount; }

private:
    // After a failed login step: the session is marked inactive and the back-end disconnected;
    // a failure of the disconnect is swallowed, so that the caller rethrows the login's own.
    void AbandonLogin() noexcept;

    INServerConnectionPtr FIntf;
    qint64 FSessionID = 0;
    bool FActive = false;
    QString FUserName;
    qint64 FBudget_ID = 0;
    TDateTime FWorkDate = 0;
    bool FInteractive = false;
    QString FPasswordCodePage = DefaultPasswordCodePage;
    QString FAddress;
    int FInteractiveLockCount = 0;
    bool FClientCompression = true;
    bool FServerCompression = true;
};

// With AActive: OpenForDesign on construction, Done on destruction (also after a failure).
class TNServerDesignBracket final
{
public:
    TNServerDesignBracket(TNServer& AServer, bool AActive);
    ~TNServerDesignBracket();
    TNServerDesignBracket(const TNServerDesignBracket&) = delete;
    TNServerDesignBracket& operator=(const TNServerDesignBracket&) = delete;

private:
    TNServer& FServer;
    bool FActive;
};

// The process's session: created on first use, destroyed at exit.
TNServer* GlobalServer();
// Makes AServer the global session and returns the previous one; null restores the default.
// Ownership never moves: a session set here stays owned by whoever set it. Main thread only.
TNServer* SetGlobalServer(TNServer* AServer);
