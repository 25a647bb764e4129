/*
 * Runs the client's session with the application server through one back-end connection. Init
 * creates that back-end for the configured server mode and reads the compression, interactive and
 * password code page settings; Open and OpenCert connect, check for an existing session of the
 * user, run the login task and keep its session ID; Close runs the logout task and disconnects.
 * The job, status, metadata and fetch calls go through the same back-end or through session tasks
 * built on this server. A login needs an inactive server and initializes it from the connection
 * parameter list when needed; after Done, CheckInit raises until Init runs again. GlobalServer
 * returns the server set by SetGlobalServer, or a default static one.
 */
#include "server/NServer.h"

#include "common/CodePage.h"
#include "common/Exceptions.h"
#include "common/IntegerConversion.h"
#include "common/XmlHelpers.h"
#include "http/HttpParams.h"
#include "platform/MemIniFile.h"
#include "runtime/AppGlobals.h"
#include "runtime/BootLog.h"
#include "runtime/ProcessEnvironment.h"
#include "runtime/UserInteraction.h"
#include "server/CompressionUtils.h"
#include "server/ConnectionSettings.h"
#include "server/DesignFolder.h"
#include "server/NServerConnFactory.h"
#include "server/NServerDataFetch.h"
#include "server/NServerError.h"
#include "server/NServerJob.h"
#include "server/NServerTask.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString ServerSection = QStringLiteral("SERVER");
// Provider of the session tasks check_sessions_count, login, crtlogin and logout.
const QString SessionProvider = QStringLiteral("SESSIONPROVIDER");

using TTaskAttributes = QList<std::pair<QString, QString>>;

// Builds one session task of AProvider and AAction on AServer with the attributes.
INServerTaskPtr SessionTask(TNServer* AServer, const QString& AProvider, const QString& AAction,
                            const TTaskAttributes& AAttributes)
{
    INServerTaskPtr task;
    // GetNServerTaskIntf fills task; the attributes are then set in the order the list gives them.
    GetNServerTaskIntf(AServer, 1, AProvider, AAction, task);
    for (const auto& [name, value] : AAttributes)
        task->SetAttribute(name, value);
    return task;
}

// Runs one session task on AServer, waiting; the answer's root element. A server error in the
// answer is raised (after the error handlers had their say).
TXMLNode RunSessionTask(TNServer* AServer, const QString& AProvider, const QString& AAction,
                        const TTaskAttributes& AAttributes)
{
    TXMLNode answer;
    SessionTask(AServer, AProvider, AAction, AAttributes)->Exec(answer);
    return answer;
}

// The same for a task whose answer is not used: it runs in the text form, so that only a server
// error fails it, not an empty answer or one that is no XML.
void RunSessionTaskIgnoringAnswer(TNServer* AServer, const QString& AProvider,
                                  const QString& AAction, const TTaskAttributes& AAttributes)
{
    SessionTask(AServer, AProvider, AAction, AAttributes)->Exec();
}

// "ver3:" + the upper-case hexadecimal MD5 of the password's bytes in the code page ACodePage:
// the servers hold digests made over the bytes of the Windows systems they were set up with.
QString PasswordDigest(const QString& APassword, const QString& ACodePage)
{
    QByteArray bytes;
    // A password that cannot be encoded is refused with an ENError instead of being hashed. For
    // example, "abc" gives the bytes 61 62 63, whose MD5 is 32 hex digits, upper-cased after
    // "ver3:".
    if (!EncodeInCodePage(APassword, ACodePage, bytes))
        throw ENError(QStringLiteral("Пароль содержит символы, которых нет в кодовой странице %1.")
                          .arg(ACodePage),
                      -1);
    return QStringLiteral("ver3:") +
           QString::fromLatin1(
               QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// A flag is on when its setting is empty or missing, or reads TRUE in any case; any other text,
// such as "1" or "yes", turns it off.
bool ReadFlag(const TMemIniFile* AIniFile, const QString& AName)
{
    const QString value = ReadConnectionSetting(AIniFile, ServerSection, AName);
    return value.isEmpty() || value.toUpper() == QStringLiteral("TRUE");
}

qint64 ReadInt64(const TXMLNode& ANode, const QString& AName)
{
    return StrToInt64(GetAttr(ANode, AName).toString());
}

// Converts with QVariant::toInt; a value that does not convert, such as "abc" or an invalid
// variant, goes to RaiseNotAnInteger with its text.
int VariantToInt(const QVariant& AValue)
{
    bool ok = false;
    const int value = AValue.toInt(&ok);
    if (!ok)
        RaiseNotAnInteger(AValue.toString());
    return value;
}

// AText as array text of exactly six cells (the final separator added, so that the last value is
// stored too); false when it has more or fewer.
bool DecodesToSixCells(const QString& AText, QVariant& ACells)
{
    try {
        // With "1;2;x;3;4;y" plus the added ";", all six cells are stored. A seventh value would
        // address a cell outside the bounds, which raises and is caught below as false.
        const QVariant cells = TextToVariantArray(AText + QLatin1Char(';'), 6, 1, true);
        const QVariantList list = cells.toList();
        // Fewer values leave trailing cells invalid: "1;2;3" fills three cells, so this check
        // fails.
        if (list.size() != 6 ||
            !std::all_of(list.cbegin(), list.cend(), [](const QVariant& A) { return A.isValid(); }))
            return false;
        ACells = cells;
        return true;
    } catch (const Exception&) {
        return false;
    }
}

TDateTime Today()
{
    // floor drops the fractional part of Now(), so 45000.75 becomes 45000.
    return std::floor(Now());
}

QString DesignPassword()
{
    // The variable wins whenever it is set, even when empty, which gives an empty password; only
    // an unset variable falls back to the built-in one, unlike DesignFolder, which ignores an
    // empty value.
    return qEnvironmentVariableIsSet("UPDATER_DESIGN_PASSWORD")
               ? qEnvironmentVariable("UPDATER_DESIGN_PASSWORD")
               : QStringLiteral("pluq");
}

// The session, its logins and the interactive lock belong to the main thread.
void AssertMainThread()
{
    // Without an application object no thread is checked; Q_ASSERT is compiled out in release
    // builds.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
}

// Set by SetGlobalServer; while it is null, GlobalServer returns the default static instance.
TNServer* CurrentGlobalServer = nullptr;

TNServer& DefaultGlobalServer()
{
    // Built on first use; its destructor runs Done at exit.
    static TNServer server;
    return server;
}

} // namespace

TNServer::TNServer() = default;

TNServer::~TNServer()
{
    try {
        Done();
    } catch (...) {
        // Done closes without raising; only an exhausted memory could get here.
    }
}

// Upper-cased so that "http" or "Corba" in the settings match comparisons such as the one with
// HTTP in Init.
QString TNServer::GetServerMode(const TMemIniFile* AIniFile)
{
    return ReadConnectionSetting(AIniFile, ServerSection, QStringLiteral("ServerMode")).toUpper();
}

void TNServer::Init(const INServerConnectionPtr& AIntf)
{
    AssertMainThread();
    // Done logs out any open session on the old back-end before the back-end is replaced.
    Done();
    FIntf = AIntf;
    // A back-end passed in directly has no settings to describe it; Init with a settings file
    // fills the address afterwards.
    FAddress.clear();
}

void TNServer::Init(const TMemIniFile* AIniFile)
{
    // The bounds on what servers send come from the local settings alone.
    if (!AIniFile)
        LoadInputLimits();
    // The new back-end is made first: settings it cannot use leave the old session alone.
    INServerConnectionPtr intf = CreateServerConnection(GetServerMode(AIniFile), AIniFile);
    Init(intf);
    // With mode HTTP and URL "  host/app ", FAddress becomes "HTTP host/app"; any other mode reads
    // key Server of the section the mode names.
    const QString mode = GetServerMode(AIniFile);
    FAddress =
        mode + u' ' +
        ReadConnectionSetting(AIniFile, mode,
                              mode == u"HTTP" ? QStringLiteral("URL") : QStringLiteral("Server"))
            .trimmed();
    // Each of the three flags is on unless its setting holds something other than TRUE (see
    // ReadFlag).
    FClientCompression = ReadFlag(AIniFile, QStringLiteral("ClientCompression"));
    FServerCompression = ReadFlag(AIniFile, QStringLiteral("ServerCompression"));
    FInteractive = ReadFlag(AIniFile, QStringLiteral("Interactive"));
    const QString codePage =
        ReadConnectionSetting(AIniFile, ServerSection, QStringLiteral("PasswordCodePage"));
    // A blank or all-space code page falls back to DefaultPasswordCodePage; any other value is
    // used trimmed.
    FPasswordCodePage = codePage.trimmed().isEmpty() ? DefaultPasswordCodePage : codePage.trimmed();
}

void TNServer::Done()
{
    Close(false);
    // Once FIntf is reset, CheckInit raises until Init runs again.
    FIntf.reset();
}

void TNServer::InitForDesign()
{
    // Only the file name of IniFileName is kept; the design folder supplies the directory.
    const QString fileName = DesignFolder() + QFileInfo(IniFileName).fileName();
    const bool exists = QFileInfo(fileName).isFile();
    const auto ini =
        exists ? std::make_unique<TMemIniFile>(fileName) : std::make_unique<TMemIniFile>();
    // Without the file: the CORBA server on this machine, which this build refuses in Init.
    if (!exists) {
        ini->WriteString(ServerSection, QStringLiteral("ServerMode"), QStringLiteral("CORBA"));
        ini->WriteString(QStringLiteral("CORBA"), QStringLiteral("Server"),
                         QSysInfo::machineHostName() + QStringLiteral(":2001"));
    }
    // Init with a settings object never calls LoadInputLimits, so the input limits stay as they
    // were.
    Init(ini.get());
}

void TNServer::OpenForDesign()
{
    // Close(true) raises when the old session fails to log out; otherwise the design login
    // follows, as root with the design password, budget 0 and today's date.
    Close(true);
    if (!Initialized())
        InitForDesign();
    Open(QStringLiteral("root"), DesignPassword(), 0, Today());
}

void TNServer::CheckInit() const
{
    if (!FIntf)
        throw Exception(QStringLiteral("Server connection is not initialized"));
}

void TNServer::CheckActive() const
{
    if (!FActive)
        throw Exception(QStringLiteral("Server connection not active"));
}

void TNServer::CheckInactive() const
{
    // Used by Open and OpenCert, so that a second login never silently replaces an active session.
    if (FActive)
        throw Exception(QStringLiteral("Server connection already active"));
}

namespace {

// The question or refusal when the server already has a session of this user.
void CheckSessions(TNServer* AServer, const QString& ALogin, const QString& ACertSN,
                   const QString& ACertIssuerSN)
{
    // Either a login or a certificate identifies the user; the one not used is sent empty.
    const TXMLNode answer =
        RunSessionTask(AServer, SessionProvider, QStringLiteral("check_sessions_count"),
                       {{QStringLiteral("LOGIN"), ALogin},
                        {QStringLiteral("CERTSN"), ACertSN},
                        {QStringLiteral("CERTISSUERSN"), ACertIssuerSN}});
    // Only the exact text "1" means a session exists; a missing attribute lets the login go on.
    if (answer.Attribute(QStringLiteral("session_already_exists")).toString() !=
        QStringLiteral("1"))
        return;
    const QString kind =
        ALogin.isEmpty() ? QStringLiteral("сертификатом") : QStringLiteral("логином");
    // The messages name the user by login, or by certificate serial number when the login is
    // empty.
    const QString name = ALogin.isEmpty() ? ACertSN : ALogin;
    // Only "0" refuses outright; any other value, including a missing attribute, puts the question
    // to the user.
    if (answer.Attribute(QStringLiteral("can_overwrite_session")).toString() == QStringLiteral("0"))
        throw ENError(QStringLiteral("Для пользователя с %1 '%2' уже существует открытая сессия. "
                                     "Вход в систему невозможен.")
                          .arg(kind, name),
                      -1);
    // When the user declines, Abort is called; anything it raises passes through the caller's
    // handler, which disconnects.
    if (!UserInteraction().Confirm(
            TUserBox::ReplaceOpenSession,
            QStringLiteral("Для пользователя с %1 '%2' уже существует открытая "
                           "сессия, которая будет закрыта в случае создания новой. "
                           "Продолжить с закрытием старой сессии?")
                .arg(kind, name)))
        Abort();
}

} // namespace

void TNServer::Open(const QString& AUserName, const QString& APassword, qint64 ABudget_ID,
                    TDateTime AWorkDate)
{
    // Delegates with an empty new password, so no NEW_PASSWORD attribute is sent.
    Open(AUserName, APassword, QString(), ABudget_ID, AWorkDate);
}

void TNServer::Open(const QString& AUserName, const QString& APassword, const QString& ANewPassword,
                    qint64 ABudget_ID, TDateTime AWorkDate)
{
    AssertMainThread();
    CheckInactive();
    // An uninitialized server reads the connection parameter list, and that path also loads the
    // input limits.
    if (!Initialized())
        Init(static_cast<const TMemIniFile*>(nullptr));
    try {
        FIntf->Connect(AUserName, false);
        // Checked before the password digest is sent: a refused or declined duplicate session
        // stops the login first.
        CheckSessions(this, AUserName, QString(), QString());
        TTaskAttributes attributes{
            {QStringLiteral("LOGIN"), AUserName},
            {QStringLiteral("PASSWORD"), PasswordDigest(APassword, FPasswordCodePage)}};
        if (!ANewPassword.isEmpty())
            attributes.append(
                {QStringLiteral("NEW_PASSWORD"), PasswordDigest(ANewPassword, FPasswordCodePage)});
        // For example, budget 0 is sent as "0", and the work date as FormatRequestDateTime formats
        // it.
        attributes.append({QStringLiteral("BUDGET_ID"), QString::number(ABudget_ID)});
        attributes.append({QStringLiteral("CURDATE"), FormatRequestDateTime(AWorkDate)});
        const TXMLNode answer =
            RunSessionTask(this, SessionProvider, QStringLiteral("login"), attributes);
        // Session state is assigned only after the login answer arrives; a raise before this point
        // leaves every field as it was.
        FSessionID = ReadInt64(answer, QStringLiteral("SESSION_ID"));
        FUserName = AUserName;
        FBudget_ID = ABudget_ID;
        FWorkDate = AWorkDate;
        FIntf->SetSessionID(FSessionID);
        // Set last, so that Close never tries to log out a session whose login failed.
        FActive = true;
    } catch (...) {
        // Any failure disconnects the half-open connection and then rethrows the original
        // exception.
        AbandonLogin();
        throw;
    }
}

void TNServer::OpenCert(const QString& AUserName, const QString& AKeyPhrase,
                        const QString& ASignedPhrase, const QString& ACertSN,
                        const QString& ACertIssuerSN, const QString& ACertEncodedBlob,
                        qint64 ABudget_ID, TDateTime AWorkDate)
{
    AssertMainThread();
    CheckInactive();
    if (!Initialized())
        Init(static_cast<const TMemIniFile*>(nullptr));
    try {
        // Connect gets true here and false in Open.
        FIntf->Connect(AUserName, true);
        // The certificate is verified by the PUBLIC provider before sessions are checked; only a
        // server error fails this step.
        RunSessionTaskIgnoringAnswer(this, QStringLiteral("PUBLIC"), QStringLiteral("verify_cert"),
                                     {{QStringLiteral("signFormat"), QStringLiteral("0")},
                                      {QStringLiteral("cert"), ACertEncodedBlob}});
        // The sessions are checked by the certificate serial numbers, with an empty login.
        CheckSessions(this, QString(), ACertSN, ACertIssuerSN);
        const TXMLNode answer =
            RunSessionTask(this, SessionProvider, QStringLiteral("crtlogin"),
                           {{QStringLiteral("LOGIN"), AUserName},
                            {QStringLiteral("KEYPHRASE"), AKeyPhrase},
                            {QStringLiteral("SIGNEDPHRASE"), ASignedPhrase},
                            {QStringLiteral("CERTSN"), ACertSN},
                            {QStringLiteral("CERTISSUERSN"), ACertIssuerSN},
                            {QStringLiteral("CERTIFICATE"), ACertEncodedBlob},
                            {QStringLiteral("BUDGET_ID"), QString::number(ABudget_ID)},
                            {QStringLiteral("CURDATE"), FormatRequestDateTime(AWorkDate)}});
        FSessionID = ReadInt64(answer, QStringLiteral("SESSION_ID"));
        // Unlike Open, the user name comes from the answer, not from AUserName.
        FUserName = answer.Attribute(QStringLiteral("USER_NAME")).toString();
        FBudget_ID = ABudget_ID;
        FWorkDate = AWorkDate;
        FIntf->SetSessionID(FSessionID);
        FActive = true;
    } catch (...) {
        AbandonLogin();
        throw;
    }
}

void TNServer::AbandonLogin() noexcept
{
    // Cleared before disconnecting, so that Close stays a no-op after a failed login.
    FActive = false;
    try {
        FIntf->Disconnect();
    } catch (...) {
        // The login's own failure is the one the caller needs to see.
    }
}

void TNServer::OpenNoBody()
{
    // Already logged in as nobody, in any case: nothing to do. Any other session is closed first,
    // without raising.
    if (FActive && FUserName.toLower() == QStringLiteral("nobody"))
        return;
    Close(false);
    // The nobody login sends the digest of an empty password.
    Open(QStringLiteral("nobody"), QString(), 0, Today());
}

void TNServer::Close(bool ARaiseMode)
{
    AssertMainThread();
    // Inactive: there is nothing to log out, and ARaiseMode has no effect.
    if (!FActive)
        return;
    // Raises the interactive lock count for the whole logout, so AcquireInteractive fails
    // meanwhile; EnableInteractive below balances it.
    DisableInteractive();
    // A logout failure is kept in preference to a disconnect failure, and the disconnect still
    // runs after a failed logout.
    std::exception_ptr failure;
    try {
        try {
            FIntf->PrepareLogout();
            RunSessionTaskIgnoringAnswer(
                this, SessionProvider, QStringLiteral("logout"),
                {{QStringLiteral("SESSION_ID"), QString::number(FSessionID)}});
        } catch (const std::exception& e) {
            // Only std::exception failures are logged; other exceptions are kept without a log
            // line.
            WriteBootLog(QStringLiteral("NServer logout error: ") + ExceptionMessage(e));
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        FIntf->Disconnect();
    } catch (...) {
        // A disconnect failure is kept only when the logout succeeded.
        if (!failure)
            failure = std::current_exception();
    }
    EnableInteractive();
    // The session counts as closed even when logout or disconnect failed; with ARaiseMode false,
    // that failure is dropped.
    FActive = false;
    if (failure && ARaiseMode)
        std::rethrow_exception(failure);
}

bool TNServer::AcquireInteractive()
{
    // Succeeds only when nobody holds the lock and no Close is running; the holder keeps count 1,
    // which EnableInteractive brings back to 0.
    if (FInteractiveLockCount != 0)
        return false;
    FInteractiveLockCount = 1;
    return true;
}

void TNServer::DisableInteractive()
{
    ++FInteractiveLockCount;
}

void TNServer::EnableInteractive()
{
    --FInteractiveLockCount;
}

void TNServer::ProcessJob(const QString& ATask, QString& Data)
{
    CheckInit();
    // The ClientCompression setting read in Init travels with every job passed through here.
    FIntf->ProcessJob(ATask, FClientCompression, Data);
}

int TNServer::StartJob(const QString& ATask)
{
    CheckInit();
    return FIntf->StartJob(ATask);
}

bool TNServer::CancelJob(int AJob_ID)
{
    CheckInit();
    return FIntf->CancelJob(AJob_ID);
}

void TNServer::GetJobStatus(int AJob_ID, TNServerJobStatus& Data)
{
    CheckInit();
    // Reset first, so that a failure leaves zeroed fields rather than the previous status.
    Data = TNServerJobStatus();
    QVariant value;
    FIntf->GetJobStatus(AJob_ID, value);
    int type = value.typeId();
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        // A server may send the array form as array text over a text transport ("a;b;...").
        // Only a text of exactly six cells is taken for it; anything else is read as XML, whose
        // messages tell what is wrong with it.
        const QString text = value.toString().trimmed();
        QVariant cells;
        // Text starting with "<" is never tried as array text. For example,
        // "100;40;load;10;5;read" becomes six cells and is read below as a list.
        if (!text.startsWith(QLatin1Char('<')) && DecodesToSixCells(text, cells)) {
            value = cells;
            type = value.typeId();
        }
    }
    // Still text here means XML, or array text of the wrong size; the status element's attributes
    // fill the fields, and a missing number gives 0.
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        const TXMLNode status =
            GetChildNode(LoadXMLNode(value.toString()), QStringLiteral("status"));
        auto number = [&status](const char* AName) {
            return VarToIntDef(status.Attribute(QString::fromLatin1(AName)), 0);
        };
        auto text = [&status](const char* AName) {
            return status.Attribute(QString::fromLatin1(AName)).toString();
        };
        Data.globalWorkAmount = number("global_work_amount");
        Data.globalCompletionStatus = number("global_completion_status");
        Data.globalTaskName = text("global_task_name");
        Data.localWorkAmount = number("local_work_amount");
        Data.localCompletionStatus = number("local_completion_status");
        Data.localTaskName = text("local_task_name");
        return;
    }
    // Any other type, such as a plain number, is refused with its type name.
    if (type != QMetaType::QVariantList && type != QMetaType::QStringList)
        throw Exception(QStringLiteral("Job status of an unknown kind (%1)").arg(value.typeName()));
    const QVariantList values = value.toList();
    // Extra values beyond six are ignored; fewer raise.
    if (values.size() < 6)
        throw Exception(
            QStringLiteral("Job status holds %1 values instead of 6").arg(values.size()));
    // The counts must convert to int ("40" becomes 40, "4x" goes to RaiseNotAnInteger); the task
    // names are taken as text.
    Data.globalWorkAmount = VariantToInt(values[0]);
    Data.globalCompletionStatus = VariantToInt(values[1]);
    Data.globalTaskName = values[2].toString();
    Data.localWorkAmount = VariantToInt(values[3]);
    Data.localCompletionStatus = VariantToInt(values[4]);
    Data.localTaskName = values[5].toString();
}

void TNServer::FetchJob(int AJob_ID, QString& Data)
{
    CheckInit();
    FIntf->FetchJob(AJob_ID, Data);
}

void TNServer::ExecJob(const TXMLNode& ADoc, bool AWait, const TNServerJobResultProc& AResultProc,
                       INServerJobPtr& Job)
{
    // Job is filled before it runs, so the caller holds the job whether or not Run waits.
    GetNServerJobIntf(this, ADoc, 1, Job);
    Job->Run(AWait, AResultProc);
}

void TNServer::GetMetadata(const QString& AProviderName, TNServerMetadata& Data)
{
    AssertMainThread();
    // Cleared first, so that a failure leaves empty metadata.
    Data = TNServerMetadata();
    // In the design environment, the bracket opens a design session for this call and runs Done
    // when it leaves, also on a raise; CheckInit then finds the design back-end.
    const TNServerDesignBracket design(*this, IsDesignEnvironment());
    CheckInit();
    QVariant value;
    FIntf->GetMetadata(AProviderName, value);
    // The request runs outside the task layer, so an error answer is recognised here: its
    // message means more to the user than the decoding's complaint about it.
    const int type = value.typeId();
    INServerErrorPtr error;
    // A text answer that GetNServerErrorIntf recognises as an error is raised with its own
    // message; other text goes on to DecodeMetadata.
    if ((type == QMetaType::QString || type == QMetaType::QByteArray) &&
        GetNServerErrorIntf(value.toString(), error))
        error->RaiseException();
    DecodeMetadata(value, Data);
}

QVariant TNServer::Fetch(const QString& ProviderName, const QVariant& paramNames,
                         const QVariant& paramValues, const QVariant& fields,
                         const QVariant& indexFieldNames, const QVariant& indexFieldValues,
                         int maxRows, const QVariant& headFields, QVariant& header, bool& finished,
                         TCurrency& dataVersion, int& recordCount, QVariant& deletedRecords)
{
    // The outputs are cleared first, so that a raise leaves header and deleted records empty.
    header = QVariant();
    deletedRecords = QVariant();
    // Each array goes as array text, a null or empty one as "emptyArray"; zip_result carries the
    // ServerCompression flag, and Exec returns the answer text.
    const QString answer =
        SessionTask(this, QStringLiteral("DATASETFETCH"), QStringLiteral("fetch"),
                    {{QStringLiteral("providerName"), ProviderName},
                     {QStringLiteral("paramNames"), VariantArrayToText(paramNames)},
                     {QStringLiteral("paramValues"), VariantArrayToText(paramValues)},
                     {QStringLiteral("fields"), VariantArrayToText(fields)},
                     {QStringLiteral("indexFieldNames"), VariantArrayToText(indexFieldNames)},
                     {QStringLiteral("indexFieldValues"), VariantArrayToText(indexFieldValues)},
                     {QStringLiteral("headFields"), VariantArrayToText(headFields)},
                     {QStringLiteral("maxRows"), QString::number(maxRows)},
                     {QStringLiteral("dataVersion"), CurrencyToText(dataVersion)},
                     {QStringLiteral("zip_result"),
                      FServerCompression ? QStringLiteral("1") : QStringLiteral("0")}})
            ->Exec();
    TNServerFetchAnswer page = ParseFetchAnswer(answer);
    recordCount = page.RecordCount;
    finished = page.Finished;
    // dataVersion is both input and output: the version sent is replaced by the page's version.
    dataVersion = page.DataVersion;
    header = std::move(page.Header);
    deletedRecords = std::move(page.Deleted);
    return std::move(page.Result);
}

TNServerDesignBracket::TNServerDesignBracket(TNServer& AServer, bool AActive)
    : FServer(AServer), FActive(AActive)
{
    // OpenForDesign first closes any existing session, raising if its logout fails.
    if (FActive)
        FServer.OpenForDesign();
}

TNServerDesignBracket::~TNServerDesignBracket()
{
    // Done leaves the server with no back-end and no session, whatever it had before the bracket.
    if (FActive)
        FServer.Done();
}

QString TNServer::ConnectionMode() const
{
    QString mode;
    // Empty when the server is not initialized; otherwise the back-end fills it.
    if (FIntf)
        FIntf->GetConnectionMode(mode);
    return mode;
}

TNServer* GlobalServer()
{
    return CurrentGlobalServer ? CurrentGlobalServer : &DefaultGlobalServer();
}

TNServer* SetGlobalServer(TNServer* AServer)
{
    // Returns the server in effect before the call, the default one when none was set, so a caller
    // can restore it; passing null returns to the default.
    TNServer* previous = GlobalServer();
    CurrentGlobalServer = AServer;
    return previous;
}
