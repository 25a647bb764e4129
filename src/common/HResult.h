/*
 * Defines HRESULT as a signed 32-bit value with common codes. Succeeded and Failed test only the
 * sign: each E_ code here has the top bit set and so is negative, while S_OK and S_FALSE both
 * succeed.
 */
#pragma once

// HRESULT values as the binary COM layer and the error model exchange them.

#include <cstdint>

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

constexpr bool Succeeded(HRESULT AResult)
{
    return AResult >= 0;
}

constexpr bool Failed(HRESULT AResult)
{
    return AResult < 0;
}
