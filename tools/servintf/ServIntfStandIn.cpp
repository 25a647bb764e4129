// A stand-in of the server-interface library "servintf.dll" that really talks CORBA: the object
// broker, the session provider, the data-set provider and the transaction engine of
// server/ServIntfInterfaces.h, each provider a client of its object of ServerObjects.idl, and a
// certificate provider for the secure channel. Built against the COM headers alone, as a library
// of another vendor would be; omniORB does the transport.
//
// Behaviour that the interfaces leave to the library:
// - IORBProvider::Initialize starts one ORB for the process (later calls keep it); the ORB's own
//   threads start with the session-end signals blocked, so that those signals reach the
//   program's threads. The ORB is destroyed when the process ends, unless a call is still in
//   progress then (one the program stopped waiting for): that would wait for the server.
// - IService::SetActive(true) tries the ";"-separated locations in order and binds to the first
//   whose object answers; a failing call (transport) is tried again, SetRetryCount times, after
//   binding anew. Every call carries the low 32 bits of the session number set last.
// - The secure channel records its settings; the transport stays plain IIOP.
// - Values "as returned" (job status, metadata) are the server's texts, except its array texts
//   (cells separated by ";", "\\" escaping; metadata in twelve rows): those are handed out as
//   the arrays the library returns for them, a job status as one array of six values, metadata
//   as an array of three arrays (fields, header, params) of four arrays (types, names, lengths,
//   scales). A cell that is a decimal integer becomes an integer, any other a text.
// - Results: RPC_S_SERVER_UNAVAILABLE when no location answers or the transport fails, E_FAIL
//   when the server refuses the request (or answers a start or cancellation without its value),
//   E_UNEXPECTED for a call before the broker's Initialize or before SetActive(true).
//
// Every COM call that matters for the order of a connection is recorded as one line
// "Object.Method(arguments)"; ServIntfStandInTakeRecord hands the lines out (for tests). Built
// with SERVINTF_WITHOUT_EX, the transaction engine does not offer ITransactEngineEx.

#include "server/ServIntfInterfaces.h"

#include <ServerObjects.hh>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = static_cast<HRESULT>(0x800706BAu);
constexpr CLSID CLSID_CertificateProvider = MakeGUID("{6F1C3B52-8E47-4D9A-A3B1-2C5D7E90F413}");

// ---- texts ----------------------------------------------------------------------------------

std::string ToUtf8(const OLECHAR* AText)
{
    std::string result;
    const std::uint32_t length = SysStringLen(AText);
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t code = AText[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < length && AText[i + 1] >= 0xDC00 &&
            AText[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (AText[++i] - 0xDC00);
        if (code < 0x80) {
            result += char(code);
        } else if (code < 0x800) {
            result += char(0xC0 | (code >> 6));
            result += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            result += char(0xE0 | (code >> 12));
            result += char(0x80 | ((code >> 6) & 0x3F));
            result += char(0x80 | (code & 0x3F));
        } else {
            result += char(0xF0 | (code >> 18));
            result += char(0x80 | ((code >> 12) & 0x3F));
            result += char(0x80 | ((code >> 6) & 0x3F));
            result += char(0x80 | (code & 0x3F));
        }
    }
    return result;
}

BSTR FromUtf8(const std::string& AText)
{
    std::u16string text;
    for (std::size_t i = 0; i < AText.size();) {
        const auto byte = static_cast<unsigned char>(AText[i]);
        const int extra = byte < 0x80 ? 0 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
        std::uint32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
        for (int k = 1; k <= extra && i + std::size_t(k) < AText.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(AText[i + std::size_t(k)]) & 0x3F);
        i += std::size_t(extra) + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            text += char16_t(0xD800 + (code >> 10));
            text += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            text += char16_t(code);
        }
    }
    return SysAllocStringLen(text.data(), std::uint32_t(text.size()));
}

// ---- the record of calls --------------------------------------------------------------------

std::mutex RecordLock;
std::string Record;

void RecordCall(const std::string& ALine)
{
    const std::lock_guard<std::mutex> guard(RecordLock);
    Record += ALine;
    Record += '\n';
}

// ---- the ORB --------------------------------------------------------------------------------

// The signals that end the program's session: ORB threads must never take them.
class TSessionSignalsBlocked
{
public:
    TSessionSignalsBlocked()
    {
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
            sigaddset(&signals, signal);
        pthread_sigmask(SIG_BLOCK, &signals, &FSaved);
    }
    ~TSessionSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &FSaved, nullptr); }
    TSessionSignalsBlocked(const TSessionSignalsBlocked&) = delete;
    TSessionSignalsBlocked& operator=(const TSessionSignalsBlocked&) = delete;

private:
    sigset_t FSaved;
};

// Remote calls in progress. A call the program gave up waiting for may still be held by the
// server when the process ends; destroying the ORB would wait for it.
std::atomic<int> CallsInProgress{0};

class TCallInProgress
{
public:
    TCallInProgress() { ++CallsInProgress; }
    ~TCallInProgress() { --CallsInProgress; }
    TCallInProgress(const TCallInProgress&) = delete;
    TCallInProgress& operator=(const TCallInProgress&) = delete;
};

class TOrbHolder
{
public:
    ~TOrbHolder()
    {
        const std::lock_guard<std::mutex> guard(FLock);
        if (CORBA::is_nil(FOrb) || CallsInProgress.load() > 0)
            return;
        const TSessionSignalsBlocked blocked;
        try {
            FOrb->destroy();
        } catch (const CORBA::Exception&) {
            // The process ends: nothing to report to.
        }
    }

    bool Initialize()
    {
        const std::lock_guard<std::mutex> guard(FLock);
        if (!CORBA::is_nil(FOrb))
            return true;
        const TSessionSignalsBlocked blocked;
        // Answers of the file tasks run to megabytes; the program's own limits bound them. A
        // location that does not answer a connection is given up after five seconds, so the
        // next one gets its turn.
        const char* options[][2] = {{"giopMaxMsgSize", "268435456"},
                                    {"clientConnectTimeOutPeriod", "5000"},
                                    {nullptr, nullptr}};
        try {
            int argc = 0;
            FOrb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
        } catch (const CORBA::Exception&) {
            return false;
        }
        return true;
    }

    CORBA::ORB_ptr Orb()
    {
        const std::lock_guard<std::mutex> guard(FLock);
        return CORBA::ORB::_duplicate(FOrb);
    }

private:
    std::mutex FLock;
    CORBA::ORB_var FOrb;
};

TOrbHolder& Orb()
{
    static TOrbHolder holder;
    return holder;
}

std::atomic<std::int32_t> CallTimeout{0};

// ---- COM plumbing ---------------------------------------------------------------------------

std::atomic<long> ObjectCount{0};

// Reference counting and QueryInterface for a class whose interfaces TBase... are.
template <class TSelf, class TFirst, class... TOthers>
class TComObject : public TFirst, public TOthers...
{
public:
    TComObject() { ++ObjectCount; }

    HRESULT QueryInterface(const IID& AIID, void** AObject) override
    {
        if (!AObject)
            return E_POINTER;
        *AObject = nullptr;
        if (AIID == IID_IUnknown)
            *AObject = static_cast<TFirst*>(this);
        else
            static_cast<TSelf*>(this)->FindInterface(AIID, AObject);
        if (!*AObject)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++FRefs; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = --FRefs;
        if (left == 0)
            delete static_cast<TSelf*>(this);
        return left;
    }

protected:
    ~TComObject() { --ObjectCount; }

private:
    std::atomic<std::uint32_t> FRefs{1};
};

// Finds AIID among an interface and its bases, given as a chain of types.
template <class TIntf, class... TBases>
bool OfferInterface(TIntf* AObject, const IID& AIID, void** AResult)
{
    if (AIID == TIntf::IID_ || ((AIID == TBases::IID_) || ...)) {
        *AResult = AObject;
        return true;
    }
    return false;
}

// ---- the broker -----------------------------------------------------------------------------

class TORBProvider final : public TComObject<TORBProvider, IORBProvider, IORBSecureChannel>
{
public:
    void FindInterface(const IID& AIID, void** AObject)
    {
        if (!OfferInterface<IORBProvider>(this, AIID, AObject))
            OfferInterface<IORBSecureChannel>(this, AIID, AObject);
    }

    HRESULT GetInitialized(VARIANT_BOOL* AInitialized) override
    {
        if (!AInitialized)
            return E_POINTER;
        CORBA::ORB_var orb = Orb().Orb();
        *AInitialized = CORBA::is_nil(orb) ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    HRESULT Initialize(std::int32_t AMode) override
    {
        RecordCall("ORBProvider.Initialize(" + std::to_string(AMode) + ")");
        if (AMode != 1)
            return E_INVALIDARG;
        return Orb().Initialize() ? S_OK : E_FAIL;
    }
    HRESULT SetCallTimeout(std::int32_t AMilliseconds) override
    {
        if (AMilliseconds < 0)
            return E_INVALIDARG;
        CallTimeout = AMilliseconds;
        omniORB::setClientCallTimeout(CORBA::ULong(AMilliseconds));
        return S_OK;
    }
    HRESULT GetCallTimeout(std::int32_t* AMilliseconds) override
    {
        if (!AMilliseconds)
            return E_POINTER;
        *AMilliseconds = CallTimeout;
        return S_OK;
    }
    HRESULT GetSecure(VARIANT_BOOL* ASecure) override { return GetEnabled(ASecure); }
    HRESULT GetVersion(BSTR* AVersion) override
    {
        if (!AVersion)
            return E_POINTER;
        *AVersion = FromUtf8(std::string("omniORB ") + omniORB::versionString());
        return S_OK;
    }

    HRESULT GetEnabled(VARIANT_BOOL* AEnabled) override
    {
        if (!AEnabled)
            return E_POINTER;
        *AEnabled = FSecure ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT SetEnabled(VARIANT_BOOL AEnabled) override
    {
        RecordCall("SecureChannel.SetEnabled(" + std::to_string(AEnabled) + ")");
        FSecure = AEnabled != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT SetCertificate(BSTR AText) override { return Setting("SetCertificate", AText); }
    HRESULT SetPrivateKey(BSTR AText) override { return Setting("SetPrivateKey", AText); }
    HRESULT SetKeyPassword(BSTR AText) override { return Setting("SetKeyPassword", AText); }
    HRESULT SetTrustedAuthorities(BSTR AText) override
    {
        return Setting("SetTrustedAuthorities", AText);
    }

private:
    HRESULT Setting(const char* AName, BSTR AText)
    {
        RecordCall(std::string("SecureChannel.") + AName + "(" + ToUtf8(AText) + ")");
        return S_OK;
    }

    std::atomic<bool> FSecure{false};
};

// ---- the providers --------------------------------------------------------------------------

std::vector<std::string> SplitLocations(const std::string& AText)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = AText.find(';', start);
        items.push_back(AText.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return items;
        start = end + 1;
    }
}

// IService over the server object of type TObject; TIntf is the provider's own interface.
template <class TSelf, class TIntf, class TObject>
class TService : public TComObject<TSelf, TIntf>
{
public:
    using TObjectVar = typename TObject::_var_type;

    explicit TService(const char* AName) : FName(AName) {}

    HRESULT GetTypeInfoCount(std::uint32_t* ACount) override
    {
        if (!ACount)
            return E_POINTER;
        *ACount = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, std::uint32_t, std::uint32_t,
                          std::int32_t*) override
    {
        return E_NOTIMPL;
    }
    HRESULT Invoke(std::int32_t, const IID&, std::uint32_t, std::uint16_t, void*, VARIANT*, void*,
                   std::uint32_t*) override
    {
        return E_NOTIMPL;
    }

    HRESULT GetLocation(BSTR* ALocation) override
    {
        if (!ALocation)
            return E_POINTER;
        const std::lock_guard<std::mutex> guard(FLock);
        *ALocation = FromUtf8(FLocation);
        return S_OK;
    }
    HRESULT SetLocation(BSTR ALocation) override
    {
        const std::string location = ToUtf8(ALocation);
        RecordCall(FName + ".SetLocation(" + location + ")");
        const std::lock_guard<std::mutex> guard(FLock);
        FLocation = location;
        return S_OK;
    }
    HRESULT GetSessionID(std::int32_t* ASessionID) override
    {
        if (!ASessionID)
            return E_POINTER;
        *ASessionID = FSession;
        return S_OK;
    }
    HRESULT SetSessionID(std::int32_t ASessionID) override
    {
        RecordCall(FName + ".SetSessionID(" + std::to_string(ASessionID) + ")");
        FSession = ASessionID;
        return S_OK;
    }
    HRESULT GetActive(VARIANT_BOOL* AActive) override
    {
        if (!AActive)
            return E_POINTER;
        const std::lock_guard<std::mutex> guard(FLock);
        *AActive = CORBA::is_nil(FObject) ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    HRESULT SetActive(VARIANT_BOOL AActive) override
    {
        RecordCall(FName + ".SetActive(" + std::to_string(AActive) + ")");
        if (AActive == VARIANT_FALSE) {
            const std::lock_guard<std::mutex> guard(FLock);
            FObject = TObject::_nil();
            return S_OK;
        }
        return Bind();
    }
    HRESULT GetRetryCount(std::int32_t* ACount) override
    {
        if (!ACount)
            return E_POINTER;
        *ACount = FRetries;
        return S_OK;
    }
    HRESULT SetRetryCount(std::int32_t ACount) override
    {
        RecordCall(FName + ".SetRetryCount(" + std::to_string(ACount) + ")");
        if (ACount < 0)
            return E_INVALIDARG;
        FRetries = ACount;
        return S_OK;
    }

protected:
    ~TService() { RecordCall(FName + ".Destroyed"); }

    CORBA::ULong Session() const { return CORBA::ULong(std::uint32_t(FSession.load())); }

    // Runs ACall on the bound object; on a transport failure binds anew and tries again, up to
    // the retry count.
    template <class TCall>
    HRESULT Remote(TCall ACall)
    {
        for (std::int32_t attempt = 0;; ++attempt) {
            TObjectVar object;
            {
                const std::lock_guard<std::mutex> guard(FLock);
                object = TObject::_duplicate(FObject);
            }
            if (CORBA::is_nil(object))
                return E_UNEXPECTED;
            const TCallInProgress inProgress;
            try {
                return ACall(object.in());
            } catch (const AppServer::Refused&) {
                return E_FAIL;
            } catch (const CORBA::SystemException&) {
                if (attempt >= FRetries || Failed(Bind()))
                    return RPC_S_SERVER_UNAVAILABLE;
            } catch (const CORBA::Exception&) {
                return E_FAIL;
            }
        }
    }

private:
    // Binds to the first location whose object answers.
    HRESULT Bind()
    {
        CORBA::ORB_var orb = Orb().Orb();
        if (CORBA::is_nil(orb))
            return E_UNEXPECTED;
        std::string locations;
        {
            const std::lock_guard<std::mutex> guard(FLock);
            locations = FLocation;
        }
        for (const std::string& location : SplitLocations(locations)) {
            if (location.empty())
                continue;
            try {
                CORBA::Object_var object = orb->string_to_object(location.c_str());
                // The narrowing asks the object for its type: a location that is down fails here.
                // A remote call like any other: a server that never answers may hold it when the
                // process ends.
                const TCallInProgress inProgress;
                TObjectVar typed = TObject::_narrow(object);
                if (CORBA::is_nil(typed))
                    continue;
                RecordCall(FName + ".Bound(" + location + ")");
                const std::lock_guard<std::mutex> guard(FLock);
                FObject = typed._retn();
                return S_OK;
            } catch (const CORBA::Exception&) {
                RecordCall(FName + ".Unreachable(" + location + ")");
            }
        }
        return RPC_S_SERVER_UNAVAILABLE;
    }

    const std::string FName;
    std::mutex FLock;
    std::string FLocation;
    TObjectVar FObject;
    std::atomic<std::int32_t> FSession{0};
    std::atomic<std::int32_t> FRetries{0};
};

template <class TObject>
HRESULT ServerName(TObject* AObject, BSTR* AName)
{
    if (!AName)
        return E_POINTER;
    CORBA::String_var name = AObject->server_name();
    *AName = FromUtf8(name.in());
    return S_OK;
}

HRESULT TextVariant(const char* AText, VARIANT* AValue)
{
    VariantInit(AValue);
    AValue->vt = VT_BSTR;
    AValue->bstrVal = FromUtf8(AText);
    return S_OK;
}

// ---- values as arrays -----------------------------------------------------------------------

// Whether AText is one of the server's error forms or an XML text: handed out as text.
bool IsTextAnswer(const std::string& AText)
{
    return AText.empty() || AText[0] == '<' || AText.rfind("error:", 0) == 0 ||
           AText.rfind("exception:", 0) == 0 || AText.rfind("VYR-", 0) == 0;
}

// The cells of one row of array text: ";" between them, "\" escaping the next character; the
// text after the last ";" is a cell too. An empty row has none.
std::vector<std::string> SplitCells(const std::string& ARow)
{
    std::vector<std::string> cells;
    if (ARow.empty())
        return cells;
    std::string cell;
    for (std::size_t i = 0; i < ARow.size(); ++i) {
        if (ARow[i] == '\\' && i + 1 < ARow.size()) {
            cell += ARow[++i];
        } else if (ARow[i] == ';') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += ARow[i];
        }
    }
    cells.push_back(cell);
    return cells;
}

// The rows of array text, each ended by a line feed that no "\\" escapes.
std::vector<std::string> SplitRows(const std::string& AText)
{
    std::vector<std::string> rows;
    std::string row;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\\' && i + 1 < AText.size()) {
            row += AText[i];
            row += AText[++i];
        } else if (AText[i] == '\n') {
            rows.push_back(row);
            row.clear();
        } else {
            row += AText[i];
        }
    }
    if (!row.empty())
        rows.push_back(row);
    return rows;
}

void CellVariant(const std::string& ACell, VARIANT* AValue)
{
    VariantInit(AValue);
    try {
        std::size_t used = 0;
        const long number = std::stol(ACell, &used);
        if (used == ACell.size() && number >= INT32_MIN && number <= INT32_MAX) {
            AValue->vt = VT_I4;
            AValue->lVal = std::int32_t(number);
            return;
        }
    } catch (const std::exception&) {
        // Not a number: a text.
    }
    AValue->vt = VT_BSTR;
    AValue->bstrVal = FromUtf8(ACell);
}

// AValue := an array of ACount elements, each filled by AFill(index, element).
template <class TFill>
HRESULT ArrayVariant(std::size_t ACount, TFill&& AFill, VARIANT* AValue)
{
    VariantInit(AValue);
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, std::uint32_t(ACount));
    if (!array)
        return E_OUTOFMEMORY;
    auto* elements = static_cast<VARIANT*>(array->pvData);
    for (std::size_t i = 0; i < ACount; ++i)
        AFill(i, &elements[i]);
    AValue->vt = VT_ARRAY | VT_VARIANT;
    AValue->parray = array;
    return S_OK;
}

HRESULT CellsVariant(const std::vector<std::string>& ACells, VARIANT* AValue)
{
    return ArrayVariant(
        ACells.size(), [&ACells](std::size_t I, VARIANT* E) { CellVariant(ACells[I], E); }, AValue);
}

HRESULT StatusVariant(const char* AText, VARIANT* AValue)
{
    const std::string text = AText;
    const std::vector<std::string> cells = SplitCells(text);
    if (IsTextAnswer(text) || cells.size() != 6)
        return TextVariant(AText, AValue);
    return CellsVariant(cells, AValue);
}

HRESULT MetadataVariant(const char* AText, VARIANT* AValue)
{
    const std::string text = AText;
    const std::vector<std::string> rows = SplitRows(text);
    if (IsTextAnswer(text) || rows.size() != 12)
        return TextVariant(AText, AValue);
    return ArrayVariant(
        3,
        [&rows](std::size_t AList, VARIANT* AListValue) {
            ArrayVariant(
                4,
                [&rows, AList](std::size_t APart, VARIANT* APartValue) {
                    CellsVariant(SplitCells(rows[AList * 4 + APart]), APartValue);
                },
                AListValue);
        },
        AValue);
}

// The integer after AMarker="; false when the marker or the number is missing.
bool ExtractNumber(const std::string& AText, const std::string& AMarker, std::int32_t& AValue)
{
    const std::size_t start = AText.find(AMarker + "=\"");
    if (start == std::string::npos)
        return false;
    const std::size_t begin = start + AMarker.size() + 2;
    const std::size_t end = AText.find('"', begin);
    if (end == std::string::npos || end == begin)
        return false;
    try {
        std::size_t used = 0;
        const long value = std::stol(AText.substr(begin, end - begin), &used);
        AValue = std::int32_t(value);
        return used == end - begin;
    } catch (const std::exception&) {
        return false;
    }
}

class TSessionProvider final
    : public TService<TSessionProvider, ISessionProvider, AppServer::SessionProvider>
{
public:
    TSessionProvider() : TService("SessionProvider") {}
    void FindInterface(const IID& AIID, void** AObject)
    {
        OfferInterface<ISessionProvider, IService, IDispatch>(this, AIID, AObject);
    }
    HRESULT Ping() override
    {
        return Remote([](AppServer::SessionProvider_ptr AObject) {
            AObject->ping();
            return S_OK;
        });
    }
    HRESULT GetServerName(BSTR* AName) override
    {
        return Remote(
            [AName](AppServer::SessionProvider_ptr AObject) { return ServerName(AObject, AName); });
    }
};

class TDataSetProvider final
    : public TService<TDataSetProvider, IDataSetProvider, AppServer::DataSetProvider>
{
public:
    TDataSetProvider() : TService("DataSetProvider") {}
    void FindInterface(const IID& AIID, void** AObject)
    {
        OfferInterface<IDataSetProvider, IService, IDispatch>(this, AIID, AObject);
    }
    HRESULT Ping() override
    {
        return Remote([](AppServer::DataSetProvider_ptr AObject) {
            AObject->ping();
            return S_OK;
        });
    }
    HRESULT GetMetadata(BSTR AProviderName, VARIANT* AData) override
    {
        if (!AData)
            return E_POINTER;
        const std::string provider = ToUtf8(AProviderName);
        const CORBA::ULong session = Session();
        return Remote([&](AppServer::DataSetProvider_ptr AObject) {
            CORBA::String_var text = AObject->get_metadata(session, provider.c_str());
            return MetadataVariant(text.in(), AData);
        });
    }
    HRESULT GetServerName(BSTR* AName) override
    {
        return Remote(
            [AName](AppServer::DataSetProvider_ptr AObject) { return ServerName(AObject, AName); });
    }
};

HRESULT ToBlock(const AppServer::Octets& AOctets, std::int32_t* ALength, std::uint8_t** ABlock)
{
    if (AOctets.length() > 0x7FFFFFFFu)
        return E_OUTOFMEMORY;
    auto* block = static_cast<std::uint8_t*>(CoTaskMemAlloc(AOctets.length()));
    if (!block)
        return E_OUTOFMEMORY;
    if (AOctets.length() > 0)
        std::memcpy(block, AOctets.get_buffer(), AOctets.length());
    *ABlock = block;
    *ALength = std::int32_t(AOctets.length());
    return S_OK;
}

class TTransactEngine final
    : public TService<TTransactEngine, ITransactEngine, AppServer::TransactEngine>,
      public ITransactEngineEx
{
public:
    TTransactEngine() : TService("TransactEngine") {}
    void FindInterface(const IID& AIID, void** AObject)
    {
        if (OfferInterface<ITransactEngine, IService, IDispatch>(this, AIID, AObject))
            return;
#ifndef SERVINTF_WITHOUT_EX
        OfferInterface<ITransactEngineEx>(this, AIID, AObject);
#endif
    }

    // The extended interface shares the object's reference count.
    HRESULT QueryInterface(const IID& AIID, void** AObject) override
    {
        return TService::QueryInterface(AIID, AObject);
    }
    std::uint32_t AddRef() override
    {
        return TService::AddRef();
    }
    std::uint32_t Release() override
    {
        return TService::Release();
    }

    HRESULT Ping() override
    {
        return Remote([](AppServer::TransactEngine_ptr AObject) {
            AObject->ping();
            return S_OK;
        });
    }
    HRESULT StartJob(BSTR ATask, std::int32_t* AJobID) override
    {
        if (!AJobID)
            return E_POINTER;
        const std::string task = ToUtf8(ATask);
        const CORBA::ULong session = Session();
        return Remote([&](AppServer::TransactEngine_ptr AObject) {
            CORBA::String_var answer = AObject->start_job(session, task.c_str());
            return ExtractNumber(answer.in(), "job_id", *AJobID) ? S_OK : E_FAIL;
        });
    }
    HRESULT GetServerName(BSTR* AName) override
    {
        return Remote(
            [AName](AppServer::TransactEngine_ptr AObject) { return ServerName(AObject, AName); });
    }
    HRESULT GetJobStatus(std::int32_t AJobID, VARIANT* AStatus) override
    {
        if (!AStatus)
            return E_POINTER;
        const CORBA::ULong session = Session();
        return Remote([&](AppServer::TransactEngine_ptr AObject) {
            CORBA::String_var text = AObject->job_status(session, AJobID);
            return StatusVariant(text.in(), AStatus);
        });
    }
    HRESULT CancelJob(std::int32_t AJobID, VARIANT_BOOL* ACancelled) override
    {
        if (!ACancelled)
            return E_POINTER;
        const CORBA::ULong session = Session();
        return Remote([&](AppServer::TransactEngine_ptr AObject) {
            CORBA::String_var answer = AObject->cancel_job(session, AJobID);
            std::int32_t ok = 0;
            if (!ExtractNumber(answer.in(), "ok", ok))
                return E_FAIL;
            *ACancelled = ok > 0 ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }

    HRESULT ProcessJob(std::int32_t ALength, const std::uint8_t* ATask, std::int32_t* AAnswerLength,
                       std::uint8_t** AAnswer) override
    {
        if (!AAnswerLength || !AAnswer || (ALength > 0 && !ATask) || ALength < 0)
            return E_POINTER;
        *AAnswer = nullptr;
        *AAnswerLength = 0;
        const auto length = CORBA::ULong(ALength);
        AppServer::Octets task(length);
        task.length(length);
        if (ALength > 0)
            std::memcpy(task.get_buffer(), ATask, std::size_t(ALength));
        const CORBA::ULong session = Session();
        return Remote([&](AppServer::TransactEngine_ptr AObject) {
            AppServer::Octets_var answer = AObject->process_job(session, task);
            return ToBlock(answer.in(), AAnswerLength, AAnswer);
        });
    }
    HRESULT FetchJob(std::int32_t AJobID, std::int32_t* AAnswerLength,
                     std::uint8_t** AAnswer) override
    {
        if (!AAnswerLength || !AAnswer)
            return E_POINTER;
        *AAnswer = nullptr;
        *AAnswerLength = 0;
        const CORBA::ULong session = Session();
        return Remote([&](AppServer::TransactEngine_ptr AObject) {
            AppServer::Octets_var answer = AObject->fetch_job(session, AJobID);
            return ToBlock(answer.in(), AAnswerLength, AAnswer);
        });
    }
};

// ---- the certificate provider ---------------------------------------------------------------

// The texts of a user's certificate as a certificate store would give them; here they name the
// user, so that a test sees which text went where.
class TCertificateProvider final : public TComObject<TCertificateProvider, ICertificateProvider>
{
public:
    void FindInterface(const IID& AIID, void** AObject)
    {
        OfferInterface<ICertificateProvider>(this, AIID, AObject);
    }
    BSTR GetCertificate(BSTR AUserName) override { return Text("GetCertificate", AUserName); }
    BSTR GetPrivateKey(BSTR AUserName) override { return Text("GetPrivateKey", AUserName); }
    BSTR GetKeyPassword(BSTR AUserName) override { return Text("GetKeyPassword", AUserName); }
    BSTR GetTrustedAuthorities() override
    {
        RecordCall("CertificateProvider.GetTrustedAuthorities()");
        return FromUtf8("trusted authorities");
    }

private:
    static BSTR Text(const char* AMethod, BSTR AUserName)
    {
        const std::string user = ToUtf8(AUserName);
        RecordCall(std::string("CertificateProvider.") + AMethod + "(" + user + ")");
        return FromUtf8(std::string(AMethod + 3) + " of " + user);
    }
};

// ---- the class factory ----------------------------------------------------------------------

template <class TClass>
class TClassFactory final : public TComObject<TClassFactory<TClass>, IClassFactory>
{
public:
    void FindInterface(const IID& AIID, void** AObject)
    {
        OfferInterface<IClassFactory>(this, AIID, AObject);
    }
    HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) override
    {
        if (!AObject)
            return E_POINTER;
        *AObject = nullptr;
        if (AOuter)
            return CLASS_E_NOAGGREGATION;
        auto* object = new TClass();
        const HRESULT result = object->QueryInterface(AIID, AObject);
        object->Release();
        return result;
    }
    HRESULT LockServer(std::int32_t) override { return S_OK; }
};

template <class TClass>
HRESULT NewFactory(const IID& AIID, void** AObject)
{
    auto* factory = new TClassFactory<TClass>();
    const HRESULT result = factory->QueryInterface(AIID, AObject);
    factory->Release();
    return result;
}

const TTypeLibClass Classes[] = {
    {"ORBProvider", CLSID_ORBProvider},
    {"SessionProvider", CLSID_SessionProvider},
    {"DataSetProvider", CLSID_DataSetProvider},
    {"TransactEngine", CLSID_TransactEngine},
    {"CertificateProvider", CLSID_CertificateProvider},
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* AClassID,
                                                                 const IID* AIID, void** AObject)
{
    if (!AObject || !AClassID || !AIID)
        return E_POINTER;
    *AObject = nullptr;
    if (*AClassID == CLSID_ORBProvider)
        return NewFactory<TORBProvider>(*AIID, AObject);
    if (*AClassID == CLSID_SessionProvider)
        return NewFactory<TSessionProvider>(*AIID, AObject);
    if (*AClassID == CLSID_DataSetProvider)
        return NewFactory<TDataSetProvider>(*AIID, AObject);
    if (*AClassID == CLSID_TransactEngine)
        return NewFactory<TTransactEngine>(*AIID, AObject);
    if (*AClassID == CLSID_CertificateProvider)
        return NewFactory<TCertificateProvider>(*AIID, AObject);
    return CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) const TTypeLibInfo* DllGetTypeLibInfo()
{
    static const TTypeLibInfo Info = {TypeLibInfoVersion, "ServIntf",
                                      std::uint32_t(std::size(Classes)), Classes};
    return &Info;
}

// The calls recorded since the last take, one per line, in a block of the COM task allocator
// that the caller frees with CoTaskMemFree; the record starts empty again.
__attribute__((visibility("default"))) char* ServIntfStandInTakeRecord()
{
    const std::lock_guard<std::mutex> guard(RecordLock);
    auto* text = static_cast<char*>(CoTaskMemAlloc(Record.size() + 1));
    if (text) {
        std::memcpy(text, Record.c_str(), Record.size() + 1);
        Record.clear();
    }
    return text;
}

// The library's objects alive now (for tests: a connection must release all it created).
__attribute__((visibility("default"))) long ServIntfStandInObjectCount()
{
    return ObjectCount.load();
}
}
