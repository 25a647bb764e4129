#include "server/NServerConnCorba.h"

#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "common/KsComObj.h"
#include "platform/MemIniFile.h"
#include "runtime/AppGlobals.h"
#include "server/CompressionUtils.h"
#include "server/ConnectionSettings.h"
#include "server/DesignFolder.h"

#include "common/SessionEndRequest.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

const QString CorbaSettingsMissingMessage =
    QStringLiteral("В ini-файле '%1' не найдены параметры соединения к серверу");
const QString CorbaLibraryMissingMessage =
    QStringLiteral("Необходимая библиотека \"%1\" не найдена!");
const QString CorbaNoTransactEngineExMessage =
    QStringLiteral("Ошибка получения интерфейса ITransactEngineEx");
const QString CorbaLibraryFileName = QStringLiteral("ServIntf.dll");

namespace {

const QString CorbaSection = QStringLiteral("CORBA");
const QString LocationPrefix = QStringLiteral("corbaloc:iiop:1.2@");

// An OLE string owned for the duration of a call.
class TOleString
{
public:
    explicit TOleString(const QString& AText)
        : FText(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(AText.utf16()),
                                  std::uint32_t(AText.size())))
    {
        if (!FText)
            OleCheck(E_OUTOFMEMORY);
    }
    ~TOleString() { SysFreeString(FText); }
    TOleString(const TOleString&) = delete;
    TOleString& operator=(const TOleString&) = delete;

    BSTR Get() const noexcept { return FText; }

private:
    BSTR FText;
};

// Takes over an OLE string handed out by the library.
QString TakeOleString(BSTR AText)
{
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(AText),
                                            qsizetype(SysStringLen(AText)));
    SysFreeString(AText);
    return text;
}

// How deep arrays in arrays may go in a value of the library: the deepest the session reads
// (metadata) is three levels.
constexpr int MaxArrayDepth = 8;

// AValue as the session reads it: a text, an integer, a Boolean, or an array (a list of such
// values, from its lower bound on, arrays in it too); anything else, and arrays nested deeper
// than MaxArrayDepth or with more elements than an answer may have, is an invalid value.
QVariant VariantValue(const VARIANT& AValue, int ADepth)
{
    switch (AValue.vt) {
    case VT_BSTR:
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(AValue.bstrVal),
                                  qsizetype(SysStringLen(AValue.bstrVal)));
    case VT_I4:
        return int(AValue.lVal);
    case VT_BOOL:
        return AValue.boolVal != VARIANT_FALSE;
    case VT_ARRAY | VT_VARIANT: {
        const SAFEARRAY* array = AValue.parray;
        if (!array || array->cDims != 1 || ADepth >= MaxArrayDepth ||
            qint64(array->rgsabound[0].cElements) > InputLimits().MaxAnswerElements)
            return QVariant();
        const auto* elements = static_cast<const VARIANT*>(array->pvData);
        QVariantList list;
        list.reserve(qsizetype(array->rgsabound[0].cElements));
        for (std::uint32_t i = 0; i < array->rgsabound[0].cElements; ++i)
            list.append(VariantValue(elements[i], ADepth + 1));
        return list;
    }
    default:
        return QVariant();
    }
}

// Takes over a variant handed out by the library; a text past the bound of an answer raises.
QVariant TakeVariant(VARIANT& AValue)
{
    const qint64 limit = InputLimits().MaxAnswerSize;
    if (AValue.vt == VT_BSTR && qint64(SysStringLen(AValue.bstrVal)) * 2 > limit) {
        VariantClear(&AValue);
        throw Exception(LimitExceededMessage(QStringLiteral("The server's answer"), limit,
                                             QStringLiteral("bytes")));
    }
    const QVariant result = VariantValue(AValue, 0);
    VariantClear(&AValue);
    return result;
}

// A new object of AClassID as TIntf; E_NOINTERFACE when it does not offer it.
template <class TIntf>
TComPtr<TIntf> CreateAs(const CLSID& AClassID)
{
    TComPtr<TIntf> result = CreateClassObject(AClassID).template As<TIntf>();
    if (!result)
        OleCheck(E_NOINTERFACE);
    return result;
}

QString ProgramFolder()
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())
               .absolutePath() +
           QLatin1Char('/');
}

// AFolder's entry named AName in any letter case (the exact name first); empty when none.
QString FindFileAnyCase(const QString& AFolder, const QString& AName)
{
    const QDir dir(AFolder);
    if (QFileInfo(dir.filePath(AName)).isFile())
        return dir.filePath(AName);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& entry : entries)
        if (entry.compare(AName, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    return QString();
}

// What one library call hands back. Whatever the caller has not taken is freed with the state,
// also when the caller gave up waiting and the call finished later.
struct TCallState
{
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    HRESULT Result = E_FAIL;
    std::int32_t Number = 0;
    VARIANT_BOOL Flag = VARIANT_FALSE;
    std::int32_t Length = 0;
    std::uint8_t* Block = nullptr;
    VARIANT Value;

    TCallState() { VariantInit(&Value); }
    ~TCallState()
    {
        CoTaskMemFree(Block);
        VariantClear(&Value);
    }
    TCallState(const TCallState&) = delete;
    TCallState& operator=(const TCallState&) = delete;
};
using TCallStatePtr = std::shared_ptr<TCallState>;

// Runs ACall (which fills the state and returns the library's result) on a thread of its own and
// waits for it, asking for the end of the session every 200 ms: a call held by the server (the
// library's calls cannot be interrupted) must not keep the program from ending. When the session
// ends, ESessionEnd is raised and the call is left to finish on its own; everything it uses is
// held by ACall and the state. Returns the state of the finished call.
template <class TCall>
TCallStatePtr CallLibrary(TCall ACall)
{
    CheckSessionEnd();
    auto state = std::make_shared<TCallState>();
    std::thread([state, call = std::move(ACall)]() mutable {
        HRESULT result = E_UNEXPECTED;
        {
            // What the call holds (the library's objects) is let go before the caller hears of
            // its end, so that releasing them stays in the caller's order.
            TCall own = std::move(call);
            try {
                result = own(*state);
            } catch (...) {
                result = E_UNEXPECTED;
            }
        }
        const std::lock_guard<std::mutex> guard(state->Lock);
        state->Result = result;
        state->Finished = true;
        state->Done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->Lock);
    while (!state->Done.wait_for(lock, std::chrono::milliseconds(200),
                                 [&] { return state->Finished; }))
        CheckSessionEnd();
    return state;
}

// Locates and binds a provider (the ORB checks the remote object's type, a call to the server)
// where the end of the session can still end the wait.
template <class TProvider>
void ActivateProvider(const TComPtr<TProvider>& AProvider)
{
    // An init-capture, not a const copy: the call's thread lets the provider go when it ends.
    const TCallStatePtr state = CallLibrary(
        [provider = AProvider](TCallState&) { return provider->SetActive(VARIANT_TRUE); });
    OleCheck(state->Result);
}

} // namespace

TCorbaLocations CompleteCorbaLocations(TCorbaLocations ALocations, const QString& AServer)
{
    if (AServer.isEmpty())
        return ALocations;
    const QStringList entries = AServer.split(QLatin1Char(';'));
    const auto build = [&](QString& ALocation, const QString& AObject) {
        if (!ALocation.isEmpty())
            return;
        QStringList locations;
        for (const QString& entry : entries)
            locations << LocationPrefix + entry + QLatin1Char('/') + AObject;
        ALocation = locations.join(QLatin1Char(';'));
    };
    build(ALocations.SessionProvider, QStringLiteral("SessionProvider"));
    build(ALocations.DataSetProvider, QStringLiteral("DataSetProvider"));
    build(ALocations.TransactEngine, QStringLiteral("TransactEngine"));
    return ALocations;
}

void EnsureServerLibraryClasses(const QString& AProgramFolder, const QString& ADesignFolder)
{
    QString registered;
    if (FindClassLibrary(CLSID_ORBProvider, registered))
        return;
    for (const QString& folder : {AProgramFolder, ADesignFolder}) {
        const QString file = FindFileAnyCase(folder, CorbaLibraryFileName);
        if (!file.isEmpty()) {
            RegisterTypeLibrary(file);
            return;
        }
    }
    throw Exception(CorbaLibraryMissingMessage.arg(CorbaLibraryFileName));
}

TCorbaIntf::TCorbaIntf(const QString& ASessionProviderLocation,
                       const QString& ADataSetProviderLocation,
                       const QString& ATransactEngineLocation)
    : FSessionProviderLocation(ASessionProviderLocation),
      FDataSetProviderLocation(ADataSetProviderLocation),
      FTransactEngineLocation(ATransactEngineLocation)
{}

TCorbaIntf::TCorbaIntf(const TMemIniFile* AIniFile)
{
    const auto setting = [AIniFile](const char* AName) {
        return ReadConnectionSetting(AIniFile, CorbaSection, QString::fromLatin1(AName));
    };
    const TCorbaLocations locations = CompleteCorbaLocations(
        {setting("SessionProvider"), setting("DataSetProvider"), setting("TransactEngine")},
        setting("Server"));
    if (locations.SessionProvider.isEmpty() || locations.DataSetProvider.isEmpty() ||
        locations.TransactEngine.isEmpty())
        throw Exception(
            CorbaSettingsMissingMessage.arg(AIniFile ? AIniFile->FileName() : IniFileName));
    FSessionProviderLocation = locations.SessionProvider;
    FDataSetProviderLocation = locations.DataSetProvider;
    FTransactEngineLocation = locations.TransactEngine;
    FUseSSL = setting("UseSSL").compare(QStringLiteral("TRUE"), Qt::CaseInsensitive) == 0;
    FSSLCertificateProviderName = setting("SSLProvider");
}

TCorbaIntf::~TCorbaIntf()
{
    try {
        Disconnect();
    } catch (...) {
        // A library that fails while the connection goes away has nobody to report to.
    }
}

void TCorbaIntf::GetConnectionMode(QString& AMode)
{
    AMode = QStringLiteral("CORBA");
}

void TCorbaIntf::SetUpSecureChannel(const QString& AUserName)
{
    const TComPtr<ICertificateProvider> provider =
        CreateClassObjectByName(FSSLCertificateProviderName).As<ICertificateProvider>();
    if (!provider)
        OleCheck(E_NOINTERFACE);
    const TOleString user(AUserName);
    const QString privateKey = TakeOleString(provider->GetPrivateKey(user.Get()));
    const QString keyPassword = TakeOleString(provider->GetKeyPassword(user.Get()));
    const QString authorities = TakeOleString(provider->GetTrustedAuthorities());
    const QString certificate = TakeOleString(provider->GetCertificate(user.Get()));

    const TComPtr<IORBSecureChannel> channel = FOrb.As<IORBSecureChannel>();
    if (!channel)
        OleCheck(E_NOINTERFACE);
    OleCheck(channel->SetEnabled(VARIANT_TRUE));
    OleCheck(channel->SetCertificate(TOleString(certificate).Get()));
    OleCheck(channel->SetPrivateKey(TOleString(privateKey).Get()));
    OleCheck(channel->SetKeyPassword(TOleString(keyPassword).Get()));
    OleCheck(channel->SetTrustedAuthorities(TOleString(authorities).Get()));
}

void TCorbaIntf::Connect(const QString& AUserName, bool ACertLogin)
{
    EnsureServerLibraryClasses(ProgramFolder(), DesignFolder());

    FOrb = CreateAs<IORBProvider>(CLSID_ORBProvider);
    OleCheck(FOrb->Initialize(1));
    // The same bound as an HTTP transfer's: a server that takes a call and never answers holds
    // no call (binding included) longer than the stall time-out; 0 leaves calls unbounded.
    const qint64 stall = qint64(InputLimits().StallTimeoutSeconds) * 1000;
    OleCheck(FOrb->SetCallTimeout(std::int32_t(std::min<qint64>(stall, INT32_MAX))));
    if (!ACertLogin && FUseSSL)
        SetUpSecureChannel(AUserName);

    FDataSetProvider = CreateAs<IDataSetProvider>(CLSID_DataSetProvider);
    OleCheck(FDataSetProvider->SetLocation(TOleString(FDataSetProviderLocation).Get()));
    ActivateProvider(FDataSetProvider);
    OleCheck(FDataSetProvider->SetRetryCount(0));

    FTransactEngine = CreateAs<ITransactEngine>(CLSID_TransactEngine);
    OleCheck(FTransactEngine->SetLocation(TOleString(FTransactEngineLocation).Get()));
    ActivateProvider(FTransactEngine);
    OleCheck(FTransactEngine->SetRetryCount(0));

    FSessionProvider.Reset();
    FSessionProvider = CreateAs<ISessionProvider>(CLSID_SessionProvider);
    OleCheck(FSessionProvider->SetLocation(TOleString(FSessionProviderLocation).Get()));
    ActivateProvider(FSessionProvider);
}

void TCorbaIntf::Disconnect()
{
    const auto release = [this] {
        FDataSetProvider.Reset();
        FTransactEngine.Reset();
        FSessionProvider.Reset();
        FOrb.Reset();
    };
    // The references go also when a provider refuses the session number.
    try {
        SetSessionID(0);
    } catch (...) {
        release();
        throw;
    }
    release();
}

void TCorbaIntf::SetSessionID(qint64 ASessionID)
{
    const auto low = std::int32_t(std::uint32_t(quint64(ASessionID) & 0xFFFFFFFFu));
    if (FSessionProvider)
        OleCheck(FSessionProvider->SetSessionID(low));
    if (FTransactEngine)
        OleCheck(FTransactEngine->SetSessionID(low));
    if (FDataSetProvider)
        OleCheck(FDataSetProvider->SetSessionID(low));
}

void TCorbaIntf::PrepareLogout()
{
    if (FTransactEngine)
        OleCheck(FTransactEngine->SetRetryCount(0));
}

TComPtr<ITransactEngineEx> TCorbaIntf::TransactEngineEx() const
{
    TComPtr<ITransactEngineEx> engine;
    if (FTransactEngine)
        engine = FTransactEngine.As<ITransactEngineEx>();
    if (!engine)
        throw Exception(CorbaNoTransactEngineExMessage);
    return engine;
}

QString TCorbaIntf::TakeAnswer(HRESULT AResult, std::int32_t ALength, std::uint8_t* ABlock)
{
    QByteArray bytes;
    try {
        OleCheck(AResult);
        if (ALength < 0 || (ALength > 0 && !ABlock))
            OleCheck(E_POINTER);
        // The bound of an HTTP answer, before the answer is taken any further.
        const qint64 limit = InputLimits().MaxAnswerSize;
        if (ALength > limit)
            throw Exception(LimitExceededMessage(QStringLiteral("The server's answer"), limit,
                                                 QStringLiteral("bytes")));
        bytes = QByteArray(reinterpret_cast<const char*>(ABlock), qsizetype(ALength));
    } catch (...) {
        CoTaskMemFree(ABlock);
        throw;
    }
    CoTaskMemFree(ABlock);
    DecompressPayload(bytes);
    return QString::fromUtf8(bytes);
}

void TCorbaIntf::ProcessJob(const QString& ATask, bool AClientCompression, QString& AData)
{
    QByteArray task = ATask.toUtf8();
    if (AClientCompression)
        CompressPayload(task);
    const TComPtr<ITransactEngineEx> engine = TransactEngineEx();
    const TCallStatePtr state = CallLibrary([engine, task](TCallState& AState) {
        return engine->ProcessJob(std::int32_t(task.size()),
                                  reinterpret_cast<const std::uint8_t*>(task.constData()),
                                  &AState.Length, &AState.Block);
    });
    AData = TakeAnswer(state->Result, state->Length, std::exchange(state->Block, nullptr));
}

int TCorbaIntf::StartJob(const QString& ATask)
{
    if (!FTransactEngine)
        OleCheck(E_POINTER);
    const TComPtr<ITransactEngine> engine = FTransactEngine;
    const TCallStatePtr state = CallLibrary([engine, ATask](TCallState& AState) {
        return engine->StartJob(TOleString(ATask).Get(), &AState.Number);
    });
    OleCheck(state->Result);
    return state->Number;
}

bool TCorbaIntf::CancelJob(int AJob_ID)
{
    if (!FTransactEngine)
        OleCheck(E_POINTER);
    const TComPtr<ITransactEngine> engine = FTransactEngine;
    const TCallStatePtr state = CallLibrary(
        [engine, AJob_ID](TCallState& AState) { return engine->CancelJob(AJob_ID, &AState.Flag); });
    OleCheck(state->Result);
    return state->Flag != VARIANT_FALSE;
}

void TCorbaIntf::GetJobStatus(int AJob_ID, QVariant& AStatus)
{
    if (!FTransactEngine)
        OleCheck(E_POINTER);
    const TComPtr<ITransactEngine> engine = FTransactEngine;
    const TCallStatePtr state = CallLibrary([engine, AJob_ID](TCallState& AState) {
        return engine->GetJobStatus(AJob_ID, &AState.Value);
    });
    OleCheck(state->Result);
    AStatus = TakeVariant(state->Value);
}

void TCorbaIntf::FetchJob(int AJob_ID, QString& AData)
{
    const TComPtr<ITransactEngineEx> engine = TransactEngineEx();
    const TCallStatePtr state = CallLibrary([engine, AJob_ID](TCallState& AState) {
        return engine->FetchJob(AJob_ID, &AState.Length, &AState.Block);
    });
    AData = TakeAnswer(state->Result, state->Length, std::exchange(state->Block, nullptr));
}

void TCorbaIntf::GetMetadata(const QString& AProviderName, QVariant& AData)
{
    if (!FDataSetProvider)
        OleCheck(E_POINTER);
    const TComPtr<IDataSetProvider> provider = FDataSetProvider;
    const TCallStatePtr state = CallLibrary([provider, AProviderName](TCallState& AState) {
        return provider->GetMetadata(TOleString(AProviderName).Get(), &AState.Value);
    });
    OleCheck(state->Result);
    AData = TakeVariant(state->Value);
}
