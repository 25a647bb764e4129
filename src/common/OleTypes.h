#pragma once

// OLE strings, Booleans, variants, the dispatch interface's slots and the task allocator as the
// program and its in-process libraries exchange them; like ComBase.h, standard library only.
// All memory is on the shared C heap, so a block allocated by one module may be freed by another.
// - CoTaskMemAlloc: a distinct block even for 0 bytes, null when out of memory.
// - BSTR: UTF-16 with its byte length in the 4 bytes before it and a terminating zero; null is
//   the empty text. SysAllocStringLen zero-fills for a null AText; null may be freed.
// - VARIANT_BOOL: true is -1. VARIANT: empty, 32-bit integer, Boolean, OLE string, or a
//   one-dimensional array of VARIANTs (VT_ARRAY | VT_VARIANT, a SAFEARRAY that the variant owns,
//   its elements any of these, arrays too); VariantClear frees what it owns, nested arrays and
//   their texts included, and leaves it empty.

#include "common/ComBase.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

inline void* CoTaskMemAlloc(std::size_t ASize)
{
    return std::malloc(ASize == 0 ? 1 : ASize);
}

inline void* CoTaskMemRealloc(void* ABlock, std::size_t ASize)
{
    return std::realloc(ABlock, ASize == 0 ? 1 : ASize);
}

inline void CoTaskMemFree(void* ABlock)
{
    std::free(ABlock);
}

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

inline BSTR SysAllocStringLen(const OLECHAR* AText, std::uint32_t ALength)
{
    // Lengths are stored in bytes in 32 bits.
    if (ALength > (UINT32_MAX - sizeof(OLECHAR)) / sizeof(OLECHAR) - sizeof(std::uint32_t))
        return nullptr;
    const std::uint32_t bytes = ALength * std::uint32_t(sizeof(OLECHAR));
    auto* block =
        static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, sizeof(bytes));
    BSTR text = reinterpret_cast<BSTR>(block + sizeof(std::uint32_t));
    if (AText)
        std::memcpy(text, AText, bytes);
    else
        std::memset(text, 0, bytes);
    text[ALength] = 0;
    return text;
}

inline std::uint32_t SysStringLen(const OLECHAR* AText)
{
    if (!AText)
        return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(AText) - sizeof(std::uint32_t),
                sizeof(bytes));
    return bytes / std::uint32_t(sizeof(OLECHAR));
}

inline void SysFreeString(BSTR AText)
{
    if (AText)
        std::free(reinterpret_cast<unsigned char*>(AText) - sizeof(std::uint32_t));
}

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_ARRAY = 0x2000;

constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

extern "C" {
struct SAFEARRAYBOUND
{
    std::uint32_t cElements;
    std::int32_t lLbound;
};

// Only the one-dimensional arrays of VARIANTs that SafeArrayCreateVector makes.
struct SAFEARRAY
{
    std::uint16_t cDims;
    std::uint16_t fFeatures;
    std::uint32_t cbElements;
    std::uint32_t cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

struct VARIANT
{
    VARTYPE vt;
    std::uint16_t wReserved1, wReserved2, wReserved3;
    union {
        std::int32_t lVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        std::int64_t llVal;
        SAFEARRAY* parray;
        void* byref;
    };
};
}

inline void VariantInit(VARIANT* AValue)
{
    std::memset(AValue, 0, sizeof(VARIANT));
}

inline HRESULT VariantClear(VARIANT* AValue);

// A one-dimensional array of ACount empty VARIANTs from index ALowerBound; null for another
// element type than VT_VARIANT or when out of memory.
inline SAFEARRAY* SafeArrayCreateVector(VARTYPE AType, std::int32_t ALowerBound,
                                        std::uint32_t ACount)
{
    if (AType != VT_VARIANT || ACount > UINT32_MAX / sizeof(VARIANT))
        return nullptr;
    auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!array)
        return nullptr;
    array->pvData = std::calloc(ACount == 0 ? 1 : ACount, sizeof(VARIANT));
    if (!array->pvData) {
        std::free(array);
        return nullptr;
    }
    array->cDims = 1;
    array->cbElements = sizeof(VARIANT);
    array->rgsabound[0] = {ACount, ALowerBound};
    return array;
}

// Clears every element, then frees the array; null is nothing to free.
inline HRESULT SafeArrayDestroy(SAFEARRAY* AArray)
{
    if (!AArray)
        return S_OK;
    auto* elements = static_cast<VARIANT*>(AArray->pvData);
    for (std::uint32_t i = 0; i < AArray->rgsabound[0].cElements; ++i)
        VariantClear(&elements[i]);
    std::free(AArray->pvData);
    std::free(AArray);
    return S_OK;
}

inline HRESULT VariantClear(VARIANT* AValue)
{
    if (AValue->vt == VT_BSTR)
        SysFreeString(AValue->bstrVal);
    else if (AValue->vt == (VT_ARRAY | VT_VARIANT))
        SafeArrayDestroy(AValue->parray);
    VariantInit(AValue);
    return S_OK;
}

// The dispatch interface: only its four slots matter here, for interfaces derived from it.
// Arguments this system never passes are untyped.
class IDispatch : public IUnknown
{
public:
    static constexpr IID IID_ = MakeGUID("{00020400-0000-0000-C000-000000000046}");

    virtual HRESULT GetTypeInfoCount(std::uint32_t* ACount) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t AIndex, std::uint32_t ALocale, void** AInfo) = 0;
    virtual HRESULT GetIDsOfNames(const IID& AIID, OLECHAR** ANames, std::uint32_t ACount,
                                  std::uint32_t ALocale, std::int32_t* ADispIDs) = 0;
    virtual HRESULT Invoke(std::int32_t ADispID, const IID& AIID, std::uint32_t ALocale,
                           std::uint16_t AFlags, void* AParams, VARIANT* AResult, void* AExcepInfo,
                           std::uint32_t* AArgErr) = 0;

protected:
    ~IDispatch() = default;
};
