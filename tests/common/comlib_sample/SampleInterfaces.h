#pragma once

// The classes and the interface of the sample in-process libraries the tests build and load.

#include "common/ComBase.h"

// Library name "SampleLib". "Greeter" answers ISampleGreeter; "Refuser" has a factory whose
// CreateInstance always fails with E_ACCESSDENIED_SAMPLE.
constexpr CLSID CLSID_SampleGreeter = MakeGUID("{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E8}");
constexpr CLSID CLSID_SampleRefuser = MakeGUID("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
constexpr HRESULT E_ACCESSDENIED_SAMPLE = static_cast<HRESULT>(0x80070005u);

class ISampleGreeter : public IUnknown
{
public:
    static constexpr IID IID_ = MakeGUID("{C3D4E5F6-0718-4293-A4B5-C6D7E8F90A1B}");

    // The variant the library was built as ("A" or "B"): tells two builds of one class apart.
    virtual const char* Variant() = 0;
    virtual std::int32_t Add(std::int32_t AA, std::int32_t AB) = 0;
    // Live objects of the library, to see that Release frees them.
    virtual std::int32_t LiveObjects() = 0;

protected:
    ~ISampleGreeter() = default;
};
