// "servintf.dll" of the demo distribution: the server-interface library that a client
// installation carries and that a shared folder must hold to count as a client distribution.
// The demo client talks HTTP, which needs none of the library's objects, so this one describes
// a type library without classes: the updater copies and registers it at every start, and
// creating any class from it fails as for a class it does not hold. Built against
// common/ComBase.h alone, as a library of another vendor would be.

#include "common/ComBase.h"

extern "C" {

__attribute__((visibility("default"))) HRESULT
DllGetClassObject(const CLSID* /*AClassID*/, const IID* /*AIID*/, void** AObject)
{
    if (AObject)
        *AObject = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) const TTypeLibInfo* DllGetTypeLibInfo()
{
    static const TTypeLibInfo Info = {TypeLibInfoVersion, "ServIntf", 0, nullptr};
    return &Info;
}
}
