#pragma once

// The minimal binary COM shared by this program and the in-process libraries it loads: the whole
// contract a library is built against, needing only the C++ standard library. Interfaces are
// abstract classes whose virtual functions, in order, are the vtable slots; they have no virtual
// destructor (no hidden slots), so an object is freed only by its own Release. Usable from any
// thread.

#include "common/HResult.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

struct GUID
{
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& AA, const GUID& AB)
    {
        if (AA.Data1 != AB.Data1 || AA.Data2 != AB.Data2 || AA.Data3 != AB.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (AA.Data4[i] != AB.Data4[i])
                return false;
        return true;
    }
};
static_assert(sizeof(GUID) == 16, "GUID must keep its binary layout");

using IID = GUID;
using CLSID = GUID;

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace ComBaseDetail {

constexpr int HexDigit(char AChar)
{
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0';
    if (AChar >= 'A' && AChar <= 'F')
        return AChar - 'A' + 10;
    if (AChar >= 'a' && AChar <= 'f')
        return AChar - 'a' + 10;
    return -1;
}

// Reads ACount hex digits at APos; false when one is not a hex digit.
constexpr bool ReadHex(std::string_view AText, std::size_t APos, int ACount, std::uint32_t& AValue)
{
    AValue = 0;
    for (int i = 0; i < ACount; ++i) {
        const int digit = HexDigit(AText[APos + static_cast<std::size_t>(i)]);
        if (digit < 0)
            return false;
        AValue = (AValue << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

} // namespace ComBaseDetail

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case). False, AGuid unchanged,
// on any other text.
constexpr bool TryParseGUID(std::string_view AText, GUID& AGuid)
{
    using ComBaseDetail::ReadHex;
    if (AText.size() != 38 || AText[0] != '{' || AText[37] != '}' || AText[9] != '-' ||
        AText[14] != '-' || AText[19] != '-' || AText[24] != '-')
        return false;
    GUID result = {};
    std::uint32_t value = 0;
    if (!ReadHex(AText, 1, 8, value))
        return false;
    result.Data1 = value;
    if (!ReadHex(AText, 10, 4, value))
        return false;
    result.Data2 = static_cast<std::uint16_t>(value);
    if (!ReadHex(AText, 15, 4, value))
        return false;
    result.Data3 = static_cast<std::uint16_t>(value);
    // Data4: two bytes before the fourth hyphen, six after it.
    constexpr std::size_t Offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(AText, Offsets[i], 2, value))
            return false;
        result.Data4[i] = static_cast<std::uint8_t>(value);
    }
    AGuid = result;
    return true;
}

// The GUID of a text literal, meant for constants: an invalid text fails the compilation when
// evaluated as a constant, and throws std::invalid_argument otherwise.
constexpr GUID MakeGUID(std::string_view AText)
{
    GUID result = {};
    if (!TryParseGUID(AText, result))
        throw std::invalid_argument("invalid GUID text");
    return result;
}

// The text form with upper-case digits, zero-terminated.
constexpr std::array<char, 39> FormatGUID(const GUID& AGuid)
{
    constexpr char Digits[] = "0123456789ABCDEF";
    std::array<char, 39> text = {};
    std::size_t pos = 0;
    auto put = [&](std::uint32_t AValue, int ADigits) {
        for (int shift = (ADigits - 1) * 4; shift >= 0; shift -= 4)
            text[pos++] = Digits[(AValue >> shift) & 0xF];
    };
    text[pos++] = '{';
    put(AGuid.Data1, 8);
    text[pos++] = '-';
    put(AGuid.Data2, 4);
    text[pos++] = '-';
    put(AGuid.Data3, 4);
    text[pos++] = '-';
    put(AGuid.Data4[0], 2);
    put(AGuid.Data4[1], 2);
    text[pos++] = '-';
    for (int i = 2; i < 8; ++i)
        put(AGuid.Data4[i], 2);
    text[pos++] = '}';
    text[pos] = '\0';
    return text;
}

// HRESULTs of the class-factory protocol.
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);

// QueryInterface stores an AddRef'ed pointer in *AObject, or null with E_NOINTERFACE. The counts
// AddRef and Release return are informational only.
class IUnknown
{
public:
    static constexpr IID IID_ = MakeGUID("{00000000-0000-0000-C000-000000000046}");

    virtual HRESULT QueryInterface(const IID& AIID, void** AObject) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    IUnknown() = default;
    ~IUnknown() = default;
    IUnknown(const IUnknown&) = default;
    IUnknown& operator=(const IUnknown&) = default;
};

// CreateInstance returns a new object's AIID interface, AddRef'ed, in *AObject (this system
// passes AOuter null). LockServer counts locks that keep the library in use.
class IClassFactory : public IUnknown
{
public:
    static constexpr IID IID_ = MakeGUID("{00000001-0000-0000-C000-000000000046}");

    virtual HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) = 0;
    virtual HRESULT LockServer(std::int32_t ALock) = 0;

protected:
    ~IClassFactory() = default;
};

constexpr IID IID_IUnknown = IUnknown::IID_;
constexpr IID IID_IClassFactory = IClassFactory::IID_;

// An owning reference to a COM interface: releases it on destruction, AddRefs on copy.
template <class T>
class TComPtr
{
public:
    TComPtr() noexcept = default;
    TComPtr(std::nullptr_t) noexcept {}
    TComPtr(const TComPtr& AOther) noexcept : FPtr(AOther.FPtr)
    {
        if (FPtr)
            FPtr->AddRef();
    }
    TComPtr(TComPtr&& AOther) noexcept : FPtr(AOther.FPtr) { AOther.FPtr = nullptr; }
    ~TComPtr() { Reset(); }

    TComPtr& operator=(TComPtr AOther) noexcept
    {
        T* old = FPtr;
        FPtr = AOther.FPtr;
        AOther.FPtr = old;
        return *this;
    }

    // Takes over a reference the caller already owns (no AddRef).
    static TComPtr Attach(T* APtr) noexcept
    {
        TComPtr result;
        result.FPtr = APtr;
        return result;
    }

    void Reset() noexcept
    {
        if (FPtr) {
            T* old = FPtr;
            FPtr = nullptr;
            old->Release();
        }
    }

    T* Get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }

    // The slot an out parameter writes to; releases what is held first.
    void** ReleaseAndGetAddressOf() noexcept
    {
        Reset();
        return reinterpret_cast<void**>(&FPtr);
    }

    // QueryInterface for U (which names its identifier as U::IID_); null when unsupported.
    template <class U>
    TComPtr<U> As() const noexcept
    {
        TComPtr<U> result;
        if (FPtr && Failed(FPtr->QueryInterface(U::IID_, result.ReleaseAndGetAddressOf())))
            result.Reset();
        return result;
    }

private:
    T* FPtr = nullptr;
};

// The C exports of an in-process library:
// - DllGetClassObject: the AddRef'ed class factory of AClassID as AIID, S_OK; for a class it does
//   not hold, CLASS_E_CLASSNOTAVAILABLE with *AObject null.
// - DllGetTypeLibInfo: the library's name and classes, static data valid while the library is
//   loaded and never written by the caller. Names are UTF-8, neither null nor empty; a class id
//   listed twice counts once, the last entry winning.

constexpr std::uint32_t TypeLibInfoVersion = 1;

extern "C" {

struct TTypeLibClass
{
    const char* Name; // UTF-8, e.g. "Greeter"
    GUID ClassID;
};

struct TTypeLibInfo
{
    std::uint32_t Version;        // TypeLibInfoVersion
    const char* LibraryName;      // UTF-8, e.g. "SampleLib"
    std::uint32_t ClassCount;     // entries in Classes
    const TTypeLibClass* Classes; // ClassCount entries; may be null when ClassCount is 0
};

using TDllGetClassObject = HRESULT (*)(const CLSID* AClassID, const IID* AIID, void** AObject);
using TDllGetTypeLibInfo = const TTypeLibInfo* (*)();
}

// The exported names, as dlsym looks them up.
constexpr const char* DllGetClassObjectName = "DllGetClassObject";
constexpr const char* DllGetTypeLibInfoName = "DllGetTypeLibInfo";
