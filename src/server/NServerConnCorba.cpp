#include "server/NServerConnCorba.h"

#include "app/AppGlobals.h"
#include "common/Exceptions.h"
#include "common/KsComObj.h"
#include "platform/MemIniFile.h"
#include "server/CompressionUtils.h"
#include "server/ConnectionSettings.h"
#include "server/DesignFolder.h"

#include <QDir>
#include <QFileInfo>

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

// Takes over a variant handed out by the library.
QVariant TakeVariant(VARIANT& AValue)
{
    QVariant result;
    switch (AValue.vt) {
    case VT_BSTR:
        result = QString::fromUtf16(reinterpret_cast<const char16_t*>(AValue.bstrVal),
                                    qsizetype(SysStringLen(AValue.bstrVal)));
        break;
    case VT_I4:
        result = int(AValue.lVal);
        break;
    case VT_BOOL:
        result = AValue.boolVal != VARIANT_FALSE;
        break;
    default:
        break;
    }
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
    if (!ACertLogin && FUseSSL)
        SetUpSecureChannel(AUserName);

    FDataSetProvider = CreateAs<IDataSetProvider>(CLSID_DataSetProvider);
    OleCheck(FDataSetProvider->SetLocation(TOleString(FDataSetProviderLocation).Get()));
    OleCheck(FDataSetProvider->SetActive(VARIANT_TRUE));
    OleCheck(FDataSetProvider->SetRetryCount(0));

    FTransactEngine = CreateAs<ITransactEngine>(CLSID_TransactEngine);
    OleCheck(FTransactEngine->SetLocation(TOleString(FTransactEngineLocation).Get()));
    OleCheck(FTransactEngine->SetActive(VARIANT_TRUE));
    OleCheck(FTransactEngine->SetRetryCount(0));

    FSessionProvider.Reset();
    FSessionProvider = CreateAs<ISessionProvider>(CLSID_SessionProvider);
    OleCheck(FSessionProvider->SetLocation(TOleString(FSessionProviderLocation).Get()));
    OleCheck(FSessionProvider->SetActive(VARIANT_TRUE));
}

void TCorbaIntf::Disconnect()
{
    SetSessionID(0);
    FDataSetProvider.Reset();
    FTransactEngine.Reset();
    FSessionProvider.Reset();
    FOrb.Reset();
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
    std::int32_t length = 0;
    std::uint8_t* block = nullptr;
    const HRESULT result = engine->ProcessJob(
        std::int32_t(task.size()), reinterpret_cast<const std::uint8_t*>(task.constData()), &length,
        &block);
    AData = TakeAnswer(result, length, block);
}

int TCorbaIntf::StartJob(const QString& ATask)
{
    if (!FTransactEngine)
        OleCheck(E_POINTER);
    std::int32_t job = 0;
    OleCheck(FTransactEngine->StartJob(TOleString(ATask).Get(), &job));
    return job;
}

bool TCorbaIntf::CancelJob(int AJob_ID)
{
    if (!FTransactEngine)
        OleCheck(E_POINTER);
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    OleCheck(FTransactEngine->CancelJob(AJob_ID, &cancelled));
    return cancelled != VARIANT_FALSE;
}

void TCorbaIntf::GetJobStatus(int AJob_ID, QVariant& AStatus)
{
    if (!FTransactEngine)
        OleCheck(E_POINTER);
    VARIANT value;
    VariantInit(&value);
    OleCheck(FTransactEngine->GetJobStatus(AJob_ID, &value));
    AStatus = TakeVariant(value);
}

void TCorbaIntf::FetchJob(int AJob_ID, QString& AData)
{
    const TComPtr<ITransactEngineEx> engine = TransactEngineEx();
    std::int32_t length = 0;
    std::uint8_t* block = nullptr;
    const HRESULT result = engine->FetchJob(AJob_ID, &length, &block);
    AData = TakeAnswer(result, length, block);
}

void TCorbaIntf::GetMetadata(const QString& AProviderName, QVariant& AData)
{
    if (!FDataSetProvider)
        OleCheck(E_POINTER);
    VARIANT value;
    VariantInit(&value);
    OleCheck(FDataSetProvider->GetMetadata(TOleString(AProviderName).Get(), &value));
    AData = TakeVariant(value);
}
