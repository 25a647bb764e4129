#pragma once

// The update kind: where an update takes the client's files from. The registry and the
// application server hold it as its number; the code works with TUpdateKind only.

enum class TUpdateKind : int {
    None = 0,         // none chosen
    Share = 1,        // the shared folder (Path)
    Server = 2,       // the application server
    AsServerSays = 3, // the kind the application server hands out
    ExPathes = 4,     // the first reachable folder of the extended list (ExPathes)
};

// The number as it is stored and sent.
constexpr int UpdateKindNumber(TUpdateKind AKind) noexcept
{
    return static_cast<int>(AKind);
}

// ANumber as an update kind, as it is: a number that names none of the kinds above is kept (and
// stored) too, and such a kind updates from the application server, as every kind but Share and
// ExPathes does.
constexpr TUpdateKind UpdateKindFromNumber(int ANumber) noexcept
{
    return static_cast<TUpdateKind>(ANumber);
}
