#pragma once

// The user's registry store of a test, made on first use: a store takes its file name when it is
// made, so it must come after the test has pointed XDG_CONFIG_HOME at its own folder. Header
// only: the test programs that use it link the platform library.

#include "platform/RegistryStore.h"

#include <optional>

class TUserRegistry final
{
public:
    TRegistryStore& Get()
    {
        if (!FStore)
            FStore.emplace(TRegistryRoot::HKEY_CURRENT_USER);
        return *FStore;
    }

private:
    std::optional<TRegistryStore> FStore;
};
