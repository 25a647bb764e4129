// A sample in-process library built against common/ComBase.h alone, as a library of another
// vendor would be. Built in several forms by compile definitions:
//   SAMPLE_VARIANT       "A" or "B": what ISampleGreeter::Variant answers
//   SAMPLE_NO_FACTORY    leave DllGetClassObject out (a type library only)

#include "SampleInterfaces.h"

#include <atomic>
#include <new>

namespace {

// LiveCount counts the TGreeter objects alive in this library. The constructor raises it and the
// destructor lowers it, so LiveObjects can show that the last Release deleted an object.
std::atomic<std::int32_t> LiveCount{0};

class TGreeter final : public ISampleGreeter
{
public:
    TGreeter() { ++LiveCount; }
    ~TGreeter() { --LiveCount; }

    // Both IUnknown and ISampleGreeter get the same ISampleGreeter pointer plus one reference. Any
    // other IID nulls the out pointer, so a caller never keeps a stale value.
    HRESULT QueryInterface(const IID& AIID, void** AObject) override
    {
        if (!AObject)
            return E_POINTER;
        if (AIID == IID_IUnknown || AIID == ISampleGreeter::IID_) {
            *AObject = static_cast<ISampleGreeter*>(this);
            AddRef();
            return S_OK;
        }
        *AObject = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++FCount; }
    // Release deletes the object when its count reaches zero and returns the new count, so the
    // value returned after deletion is 0.
    std::uint32_t Release() override
    {
        const std::uint32_t count = --FCount;
        if (count == 0)
            delete this;
        return count;
    }

    const char* Variant() override { return SAMPLE_VARIANT; }
    std::int32_t Add(std::int32_t AA, std::int32_t AB) override { return AA + AB; }
    std::int32_t LiveObjects() override { return LiveCount.load(); }

private:
    // The count starts at 1 for the creator. In CreateInstance, QueryInterface raises it to 2 and
    // Release drops it to 1, so the caller ends up owning the only reference. If QueryInterface
    // fails, the Release takes it to 0 and deletes the object.
    std::atomic<std::uint32_t> FCount{1};
};

// A factory of static lifetime: reference counting is a formality.
class TFactory final : public IClassFactory
{
public:
    explicit TFactory(bool ARefuse) : FRefuse(ARefuse) {}

    HRESULT QueryInterface(const IID& AIID, void** AObject) override
    {
        if (!AObject)
            return E_POINTER;
        if (AIID == IID_IUnknown || AIID == IID_IClassFactory) {
            *AObject = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *AObject = nullptr;
        return E_NOINTERFACE;
    }
    // Both factories are static objects that are never deleted, so AddRef and Release return fixed
    // numbers and change nothing. This is also why QueryInterface does not AddRef.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }

    // The checks run in a fixed order: a null out pointer, then clearing it, then refusing
    // aggregation, then the refuse flag, then allocation. A refused request therefore never
    // constructs a TGreeter.
    HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) override
    {
        if (!AObject)
            return E_POINTER;
        *AObject = nullptr;
        if (AOuter)
            return CLASS_E_NOAGGREGATION;
        if (FRefuse)
            return E_ACCESSDENIED_SAMPLE;
        auto* object = new (std::nothrow) TGreeter();
        if (!object)
            return E_OUTOFMEMORY;
        const HRESULT result = object->QueryInterface(AIID, AObject);
        object->Release();
        return result;
    }
    HRESULT LockServer(std::int32_t) override { return S_OK; }

private:
    bool FRefuse;
};

// The two factories differ only in FRefuse. The refusing one answers CreateInstance with
// E_ACCESSDENIED_SAMPLE before any object is built.
TFactory GreeterFactory(false);
TFactory RefuserFactory(true);

const TTypeLibClass Classes[] = {
    {"Greeter", CLSID_SampleGreeter},
    {"Refuser", CLSID_SampleRefuser},
};
// The class count 2 matches the two entries of Classes.
const TTypeLibInfo TypeLib = {TypeLibInfoVersion, "SampleLib", 2, Classes};

} // namespace

extern "C" __attribute__((visibility("default"))) const TTypeLibInfo* DllGetTypeLibInfo()
{
    return &TypeLib;
}

#ifndef SAMPLE_NO_FACTORY
// The factory is chosen by CLSID, and an unknown CLSID gives CLASS_E_CLASSNOTAVAILABLE. The chosen
// factory's QueryInterface then decides whether the requested IID is served.
extern "C" __attribute__((visibility("default"))) HRESULT
DllGetClassObject(const CLSID* AClassID, const IID* AIID, void** AObject)
{
    if (!AClassID || !AIID || !AObject)
        return E_POINTER;
    *AObject = nullptr;
    IClassFactory* factory = nullptr;
    if (*AClassID == CLSID_SampleGreeter)
        factory = &GreeterFactory;
    else if (*AClassID == CLSID_SampleRefuser)
        factory = &RefuserFactory;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(*AIID, AObject);
}
#endif
