#pragma once

// TCorbaIntf: the server connection through the server-interface library "servintf.dll"
// (ServIntfInterfaces.h), whose object broker and three providers talk CORBA to the server.
//
// Locations: each provider's text is one or more "corbaloc:iiop:1.2@host:port/<object>" joined
// by ";"; the library tries them in order.
//
// Connect: makes sure the library's classes are known (EnsureServerLibraryClasses with the
// program folder and the design folder), creates the broker (method Initialize(1)), sets up the
// secure channel when "UseSSL" is on and the login is not by certificate (the certificate
// provider's texts B = private key, C = key pass phrase, D = trusted authorities, A =
// certificate, fetched in that order, go to the broker's channel settings in the order enabled,
// A, B, C, D), then the data-set provider and the transaction engine (location, active, retry
// count 0) and last the session provider (location, active). Disconnect hands session 0 to the
// providers and releases the data-set provider, the transaction engine, the session provider and
// the broker, in that order.
//
// Failures: a failing result of a library call is EOleSysError with that result (OleCheck),
// unchanged; the class loading raises what common/KsComObj.h raises; the messages of this unit
// are below. ProcessJob and FetchJob raise EZDecompressionError for an answer that cannot be
// decompressed. The answer blocks of the library are freed with CoTaskMemFree in every case.
//
// Session end: the library's calls that wait for the server (the task, job and metadata calls)
// cannot be interrupted, so each runs on a thread of its own while the caller waits and asks for
// the end of the session (common/SessionEndRequest.h) every 200 ms; at the end it raises
// ESessionEnd and leaves the call to finish by itself, holding what it uses.
//
// Threads: set-up operations on the main thread; the job operations from any thread, also at
// once (the library's providers accept that). No lock of its own: the provider references are
// set by Connect and Disconnect only, which the session never runs while jobs run.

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

// The locations of the three providers from the settings "SessionProvider", "DataSetProvider",
// "TransactEngine" and "Server" (host:port entries separated by ";", neither trimmed nor empty
// ones dropped); a location set explicitly stays as it is. Empty texts where neither gives one.
struct TCorbaLocations
{
    QString SessionProvider;
    QString DataSetProvider;
    QString TransactEngine;
};
TCorbaLocations CompleteCorbaLocations(TCorbaLocations ALocations, const QString& AServer);

// Makes sure the broker's class can be created: nothing happens when it is registered already
// (start-up registers the private copy of the library); otherwise the first of
// AProgramFolder + "ServIntf.dll" and ADesignFolder + "ServIntf.dll" that exists (the name
// matched without regard to letter case, as the system the library comes from does) is
// registered. Raises Exception CorbaLibraryMissingMessage when neither exists, and what the
// registration raises.
void EnsureServerLibraryClasses(const QString& AProgramFolder, const QString& ADesignFolder);

class TCorbaIntf final : public INServerConnection
{
public:
    // The three locations as given; no secure channel.
    TCorbaIntf(const QString& ASessionProviderLocation, const QString& ADataSetProviderLocation,
               const QString& ATransactEngineLocation);
    // Section "CORBA" of AIniFile (not owned, used only here), or the connection parameter list
    // when AIniFile is null: the locations (CompleteCorbaLocations), "UseSSL" (true when "TRUE"
    // in any case) and "SSLProvider" (the certificate provider's class name). Raises Exception
    // CorbaSettingsMissingMessage, filled with the file name of AIniFile or IniFileName, when a
    // location stays empty.
    explicit TCorbaIntf(const TMemIniFile* AIniFile);
    ~TCorbaIntf() override;

    // "CORBA".
    void GetConnectionMode(QString& AMode) override;
    void Connect(const QString& AUserName, bool ACertLogin) override;
    void Disconnect() override;
    // The low 32 bits to the session provider, the transaction engine and the data-set provider
    // (each that exists).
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
