#pragma once

// TCorbaIntf: the server connection through the server-interface library "servintf.dll"
// (ServIntfInterfaces.h), whose broker and three providers talk CORBA to the server. A provider's
// location is one or more "corbaloc:iiop:1.2@host:port/<object>" joined by ";", tried in order.
//
// Failures: a failing library result raises EOleSysError (OleCheck) unchanged; class loading
// raises what common/KsComObj.h raises; an answer that cannot be decompressed raises
// EZDecompressionError; an answer past InputLimits().MaxAnswerSize raises Exception with
// LimitExceededMessage, as over HTTP. The library's calls that wait for the server (binding a
// provider included) cannot be interrupted: when the session ends meanwhile, ESessionEnd is
// raised and the call is left to finish by itself. Each call is bounded by the library's call
// time-out, set to the stall time-out of the limits (InputLimits.h).
//
// Threads: set-up on the main thread; job operations from any thread, also at once. Connect and
// Disconnect must not run while jobs run (no lock).

#include "common/ComBase.h"
#include "server/NServerConnection.h"
#include "server/ServIntfInterfaces.h"

#include <QString>

class TMemIniFile;

// "В ini-файле '%s' не найдены параметры соединения к серверу".
extern const QString CorbaSettingsMissingMessage;
// "Необходимая библиотека \"%s\" не найдена!".
extern const QString CorbaLibraryMissingMessage;
// "Ошибка получения интерфейса ITransactEngineEx".
extern const QString CorbaNoTransactEngineExMessage;
// "ServIntf.dll": the name the library is looked for by.
extern const QString CorbaLibraryFileName;

// The provider locations, those not set explicitly built from AServer ("host:port" entries
// separated by ";", taken as written). Empty where neither gives one.
struct TCorbaLocations
{
    QString SessionProvider;
    QString DataSetProvider;
    QString TransactEngine;
};
TCorbaLocations CompleteCorbaLocations(TCorbaLocations ALocations, const QString& AServer);

// Makes sure the broker's class can be created, registering the library found in AProgramFolder,
// else ADesignFolder (name in any letter case) when it is not registered yet. Raises Exception
// CorbaLibraryMissingMessage when neither holds it, and what the registration raises.
void EnsureServerLibraryClasses(const QString& AProgramFolder, const QString& ADesignFolder);

class TCorbaIntf final : public INServerConnection
{
public:
    // The three locations as given; no secure channel.
    TCorbaIntf(const QString& ASessionProviderLocation, const QString& ADataSetProviderLocation,
               const QString& ATransactEngineLocation);
    // Section "CORBA" of AIniFile (not owned, used only here), or the connection parameters when
    // it is null: the locations, "UseSSL" and "SSLProvider". Raises Exception
    // CorbaSettingsMissingMessage when a location stays empty.
    explicit TCorbaIntf(const TMemIniFile* AIniFile);
    ~TCorbaIntf() override;

    // "CORBA".
    void GetConnectionMode(QString& AMode) override;
    // Creates the broker (with the secure channel when "UseSSL" is on and the login is not by
    // certificate) and the providers.
    void Connect(const QString& AUserName, bool ACertLogin) override;
    // Hands session 0 to the providers and releases them and the broker, also on failure.
    void Disconnect() override;
    // Hands the low 32 bits to each provider that exists.
    void SetSessionID(qint64 ASessionID) override;
    // The transaction engine's retry count set to 0, when it exists.
    void PrepareLogout() override;
    void ProcessJob(const QString& ATask, bool AClientCompression, QString& AData) override;
    int StartJob(const QString& ATask) override;
    bool CancelJob(int AJob_ID) override;
    // A text, an integer or a Boolean, as the library gives it; invalid for an empty value.
    void GetJobStatus(int AJob_ID, QVariant& AStatus) override;
    void FetchJob(int AJob_ID, QString& AData) override;
    void GetMetadata(const QString& AProviderName, QVariant& AData) override;

    const QString& SessionProviderLocation() const noexcept { return FSessionProviderLocation; }
    const QString& DataSetProviderLocation() const noexcept { return FDataSetProviderLocation; }
    const QString& TransactEngineLocation() const noexcept { return FTransactEngineLocation; }
    const QString& SSLCertificateProviderName() const noexcept
    {
        return FSSLCertificateProviderName;
    }
    bool UseSSL() const noexcept { return FUseSSL; }

private:
    void SetUpSecureChannel(const QString& AUserName);
    // The extended interface of the transaction engine; raises CorbaNoTransactEngineExMessage.
    TComPtr<ITransactEngineEx> TransactEngineEx() const;
    // Decompresses and decodes an answer block of the library and frees it.
    static QString TakeAnswer(HRESULT AResult, std::int32_t ALength, std::uint8_t* ABlock);

    QString FSessionProviderLocation;
    QString FDataSetProviderLocation;
    QString FTransactEngineLocation;
    QString FSSLCertificateProviderName;
    bool FUseSSL = false;
    TComPtr<IORBProvider> FOrb;
    TComPtr<ISessionProvider> FSessionProvider;
    TComPtr<IDataSetProvider> FDataSetProvider;
    TComPtr<ITransactEngine> FTransactEngine;
};
