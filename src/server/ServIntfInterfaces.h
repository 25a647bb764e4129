#pragma once

// The classes and interfaces of the server-interface library "servintf.dll" used by the CORBA
// connection, methods in slot order (the numbers). Needs only the C++ standard library, so that
// a library offering these classes can be built against it alone. Methods return an HRESULT,
// except the certificate provider's (an OLE string the caller frees); texts going in are owned by
// the caller, texts and variants coming out belong to the caller.

#include "common/ComBase.h"
#include "common/OleTypes.h"

#include <cstdint>

// The library's classes.
constexpr CLSID CLSID_ORBProvider = MakeGUID("{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}");
constexpr CLSID CLSID_DataSetProvider = MakeGUID("{267B87D1-7FB2-4CF3-A652-873882BDF402}");
constexpr CLSID CLSID_TransactEngine = MakeGUID("{FF070A59-E236-4D80-8F2B-9F07BFFFAAD9}");
constexpr CLSID CLSID_SessionProvider = MakeGUID("{555CDEF4-EBEE-494B-859B-B98BE1B22021}");

// The object broker: the ORB the providers of the library share.
class IORBProvider : public IUnknown
{
public:
    static constexpr IID IID_ = MakeGUID("{DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}");

    // 1: whether Initialize has run.
    virtual HRESULT GetInitialized(VARIANT_BOOL* AInitialized) = 0;
    // 2: starts the ORB; AMode 1 lets several threads call at once (the only mode offered).
    virtual HRESULT Initialize(std::int32_t AMode) = 0;
    // 3, 4: the most a remote call may take, in milliseconds (0: no limit).
    virtual HRESULT SetCallTimeout(std::int32_t AMilliseconds) = 0;
    virtual HRESULT GetCallTimeout(std::int32_t* AMilliseconds) = 0;
    // 5: whether the secure channel is switched on (IORBSecureChannel).
    virtual HRESULT GetSecure(VARIANT_BOOL* ASecure) = 0;
    // 6: the ORB's name and version.
    virtual HRESULT GetVersion(BSTR* AVersion) = 0;

protected:
    ~IORBProvider() = default;
};

// The broker's secure-channel settings.
class IORBSecureChannel : public IUnknown
{
public:
    static constexpr IID IID_ = MakeGUID("{A86FBD91-D414-4197-9031-AE64623F9658}");

    // 1, 2: whether the channel is secure.
    virtual HRESULT GetEnabled(VARIANT_BOOL* AEnabled) = 0;
    virtual HRESULT SetEnabled(VARIANT_BOOL AEnabled) = 0;
    // 3 to 6: certificate, private key, key pass phrase, trusted authorities (as the certificate
    // provider gives them).
    virtual HRESULT SetCertificate(BSTR AText) = 0;
    virtual HRESULT SetPrivateKey(BSTR AText) = 0;
    virtual HRESULT SetKeyPassword(BSTR AText) = 0;
    virtual HRESULT SetTrustedAuthorities(BSTR AText) = 0;

protected:
    ~IORBSecureChannel() = default;
};

// What every provider offers: where its server object is and which session it serves.
class IService : public IDispatch
{
public:
    static constexpr IID IID_ = MakeGUID("{A86FBD91-D414-4197-9031-AE64623F9657}");

    // 1, 2: the location(s) of the server object, ";" between alternatives.
    virtual HRESULT GetLocation(BSTR* ALocation) = 0;
    virtual HRESULT SetLocation(BSTR ALocation) = 0;
    // 3, 4: the session number (its low 32 bits) every call carries.
    virtual HRESULT GetSessionID(std::int32_t* ASessionID) = 0;
    virtual HRESULT SetSessionID(std::int32_t ASessionID) = 0;
    // 5, 6: bound to a server object (true binds to the first location that answers).
    virtual HRESULT GetActive(VARIANT_BOOL* AActive) = 0;
    virtual HRESULT SetActive(VARIANT_BOOL AActive) = 0;
    // 7, 8: retries of a call on the next location after a transport failure (0: never).
    virtual HRESULT GetRetryCount(std::int32_t* ACount) = 0;
    virtual HRESULT SetRetryCount(std::int32_t ACount) = 0;

protected:
    ~IService() = default;
};

class ISessionProvider : public IService
{
public:
    static constexpr IID IID_ = MakeGUID("{BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F}");

    // 1: returns when the server object answers. 2: the server's name.
    virtual HRESULT Ping() = 0;
    virtual HRESULT GetServerName(BSTR* AName) = 0;

protected:
    ~ISessionProvider() = default;
};

class IDataSetProvider : public IService
{
public:
    static constexpr IID IID_ = MakeGUID("{045B5F7C-8761-4B67-A0CB-61E2D6394883}");

    // 1: returns when the server object answers.
    virtual HRESULT Ping() = 0;
    // 2: the provider's metadata as the server gives it.
    virtual HRESULT GetMetadata(BSTR AProviderName, VARIANT* AData) = 0;
    // 3: the server's name.
    virtual HRESULT GetServerName(BSTR* AName) = 0;

protected:
    ~IDataSetProvider() = default;
};

class ITransactEngine : public IService
{
public:
    static constexpr IID IID_ = MakeGUID("{2EEB7923-B34D-4B72-A99E-973DFAAC072D}");

    // 1: returns when the server object answers.
    virtual HRESULT Ping() = 0;
    // 2: submits the task as a background job.
    virtual HRESULT StartJob(BSTR ATask, std::int32_t* AJobID) = 0;
    // 3: the server's name.
    virtual HRESULT GetServerName(BSTR* AName) = 0;
    // 4: the job's status as the server gives it.
    virtual HRESULT GetJobStatus(std::int32_t AJobID, VARIANT* AStatus) = 0;
    // 5: asks the server to cancel the job; true when it accepted.
    virtual HRESULT CancelJob(std::int32_t AJobID, VARIANT_BOOL* ACancelled) = 0;

protected:
    ~ITransactEngine() = default;
};

// The transaction engine's calls with payload bytes; the caller frees the answer with
// CoTaskMemFree.
class ITransactEngineEx : public IUnknown
{
public:
    static constexpr IID IID_ = MakeGUID("{4BC670C9-9C2A-44E9-85B9-43CADD2FC898}");

    // 1: runs the task (its bytes, possibly a compressed payload) and answers at once.
    virtual HRESULT ProcessJob(std::int32_t ALength, const std::uint8_t* ATask,
                               std::int32_t* AAnswerLength, std::uint8_t** AAnswer) = 0;
    // 2: the finished job's answer.
    virtual HRESULT FetchJob(std::int32_t AJobID, std::int32_t* AAnswerLength,
                             std::uint8_t** AAnswer) = 0;

protected:
    ~ITransactEngineEx() = default;
};

// The provider of a user's certificate for the secure channel (created by class name).
class ICertificateProvider : public IUnknown
{
public:
    static constexpr IID IID_ = MakeGUID("{DD63E950-4BA9-4BC8-8A00-6D50C1279CE4}");

    // 1 to 3: the user's certificate, private key and the key's pass phrase.
    virtual BSTR GetCertificate(BSTR AUserName) = 0;
    virtual BSTR GetPrivateKey(BSTR AUserName) = 0;
    virtual BSTR GetKeyPassword(BSTR AUserName) = 0;
    // 4: the certificates of the trusted authorities.
    virtual BSTR GetTrustedAuthorities() = 0;

protected:
    ~ICertificateProvider() = default;
};
