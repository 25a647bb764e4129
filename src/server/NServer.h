#pragma once

// TNServer: the client's session with the application server. It owns one connection back-end
// (INServerConnection), logs a user in by password or certificate, remembers the session number,
// user name, budget and working date, logs out, and forwards the job operations to the back-end.
// Its two data requests read a data provider's metadata and pages of its data set.
// Every request beyond the back-end calls is a server task (NServerTask.h) run as a job
// (NServerJob.h), waiting, so that a server error in the answer raises ENError out of the
// operation that ran it.
//
// GlobalServer() is the process's session: created on first use, destroyed at exit. The update
// engine may create a second, private TNServer for an update server.
//
// Threads: set-up, login, logout and the interactive lock belong to the main thread. A job's
// worker calls GetJobStatus, FetchJob (and ProcessJob) from a pool thread; the back-end accepts
// that. The interactive lock is a plain counter, changed on the main thread only.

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
    // Creates the back-end from the settings ("HTTP" in any letter case: the HTTP connection;
    // anything else: the CORBA connection), then Init(AIntf) and reads the flags
    // "ClientCompression", "ServerCompression" and "Interactive" (empty or "TRUE" in any case:
    // true), and "PasswordCodePage" (PasswordCodePage()). A back-end that cannot be created fails
    // before the old session is touched (the CORBA connection without its locations, for one).
    void Init(const TMemIniFile* AIniFile);
    // Close(false), then releases the back-end. Never raises because of the server.
    void Done();
    // Design mode, for a session opened from a developer's environment. InitForDesign reads the
    // connection settings file (the file name of IniFileName) from the design folder: the
    // environment variable UPDATER_DESIGN_FOLDER, else ~/build/client/. Without that file the
    // settings name the CORBA server on this machine at port 2001 (which this build refuses, see
    // Init). OpenForDesign closes the session (raising), initializes for design when needed and
    // logs in as "root" with budget 0, today's date and the design password: the environment
    // variable UPDATER_DESIGN_PASSWORD when it is set, else "pluq". The password travels only as
    // its digest and is never logged.
    void InitForDesign();
    void OpenForDesign();

    // General exceptions (not ENError): "Server connection is not initialized",
    // "Server connection not active", "Server connection already active".
    void CheckInit() const;
    void CheckActive() const;
    void CheckInactive() const;

    // Password login. The passwords travel as "ver3:" + the MD5 of their bytes in
    // PasswordCodePage(); a password with a character outside that code page raises ENError
    // "Пароль содержит символы, которых нет в кодовой странице <code page>." (code -1).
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
    // The back-end's status, decoded: an XML text (the child "status" of its root element with
    // the six attributes), an array of six values, or the array text of six values (a text that
    // does not start with "<", as a server sends the array form over HTTP). Raises the XML
    // helpers' messages, EConvertError for a value that is no integer, Exception for anything
    // else.
    void GetJobStatus(int AJob_ID, TNServerJobStatus& Data);
    void FetchJob(int AJob_ID, QString& Data);
    // Creates a job over this session and ADoc with flags 1 and runs it.
    void ExecJob(const TXMLNode& ADoc, bool AWait, const TNServerJobResultProc& AResultProc,
                 INServerJobPtr& Job);

    // The field definitions of the data provider AProviderName, from the back-end's GetMetadata,
    // decoded by DecodeMetadata (NServerMetadata.h); Data is cleared first. Inside a development
    // environment (IsDesignEnvironment) the call is bracketed by OpenForDesign and Done (see
    // TNServerDesignBracket). Raises "Server connection is not initialized" without a back-end,
    // the back-end's failures, ENError for an answer in one of the server's error forms
    // (NServerError.h; no handler runs), and the decoding's messages.
    void GetMetadata(const QString& AProviderName, TNServerMetadata& Data);

    // One page of the data set of the provider ProviderName, read through the task "DATASETFETCH"
    // with action "fetch", run waiting; returns the page's rows ([column][row], see
    // NServerDataFetch.h). The array arguments travel as array text ("emptyArray" for a null or
    // empty value); maxRows and dataVersion as decimal text. header and deletedRecords are
    // cleared before anything is sent. A server error in the answer raises ENError; a malformed
    // answer raises the messages of ParseFetchAnswer. The outputs change only on success, except
    // header and deletedRecords, which are cleared in every case.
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
    // The code page of the password digest: the setting "PasswordCodePage" of section "SERVER"
    // (an iconv name), "WINDOWS-1251" when it is empty.
    const QString& PasswordCodePage() const noexcept { return FPasswordCodePage; }
    // Which server the settings of Init(AIniFile) reach: the back-end's kind and its address
    // ("HTTP http://host:port/", "CORBA host:port"); empty after Init(AIntf). It names the server
    // in keys of downloaded files; it is never used as a path.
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

// The design-time bracket of a data request: with AActive, the constructor opens AServer for
// design (OpenForDesign) and the destructor ends it with Done, whether or not the request in
// between failed. Without AActive it does nothing.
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

// The process's session. The update from an update server swaps it for a private session for the
// length of the update (SetGlobalServer) and puts the old one back.
TNServer* GlobalServer();
// Makes AServer the global session and returns the previous one; null restores the default
// session. Ownership never moves: the default session lives until exit, a session set here stays
// owned by whoever set it. Main thread only.
TNServer* SetGlobalServer(TNServer* AServer);
