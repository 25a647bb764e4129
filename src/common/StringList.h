#pragma once

// TStringList<T>: an ordered list of text keys, each with an optional owned object of type T
// (freed with its entry). Keys compare case-sensitively or by Unicode case folding. Sorted mode
// keeps key order (equal keys in adding order) with binary look-ups; Duplicates() rules equal
// keys there. One thread; indexes must be in range (Q_ASSERT only).

#include "common/Exceptions.h"

#include <QString>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

enum class TDuplicates {
    dupIgnore, // adding a key already present changes nothing; the new object is freed
    dupAccept, // equal keys are kept side by side
    dupError   // adding a key already present raises Exception
};

// The order of QString::compare with Qt::CaseInsensitive, faster on ASCII.
int CompareIgnoringCase(QStringView AString1, QStringView AString2) noexcept;

// A key folded once for sorting: for an all-ASCII AString its bytes with "A".."Z" lowered, which
// compare (as std::string does) in CompareIgnoringCase's order; false, and AFolded empty, for any
// other.
bool FoldAsciiKey(QStringView AString, std::string& AFolded);

template <typename T>
class TStringList
{
public:
    struct TItem
    {
        QString Key;
        std::unique_ptr<T> Data;
    };
    using const_iterator = typename std::vector<TItem>::const_iterator;

    TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    TStringList(TStringList&&) noexcept = default;
    TStringList& operator=(TStringList&&) noexcept = default;
    virtual ~TStringList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }

    const QString& Strings(int AIndex) const { return Item(AIndex).Key; }

    // The entry's object, still owned by the list; null when the entry has none.
    T* GetData(int AIndex) const { return Item(AIndex).Data.get(); }
    // Replaces the entry's object, freeing the one it held.
    void SetData(int AIndex, std::unique_ptr<T> AData) { Item(AIndex).Data = std::move(AData); }

    // Adds a key with its object and returns the entry's index. Sorted, the entry goes to its
    // key's place; under dupIgnore an existing key's index is returned and AData is freed.
    int AddData(const QString& AString, std::unique_ptr<T> AData)
    {
        int index = Count();
        // Keys mostly come in order: one that sorts after the last key goes last, unsearched.
        if (FSorted && (FItems.empty() || CompareStrings(FItems.back().Key, AString) >= 0)) {
            const auto [first, last] = EqualRange(AString);
            if (first != last) {
                if (FDuplicates == TDuplicates::dupIgnore)
                    return first;
                if (FDuplicates == TDuplicates::dupError)
                    throw Exception(QStringLiteral("String list does not allow duplicates"));
            }
            index = last;
        }
        FItems.insert(FItems.begin() + index, TItem{AString, std::move(AData)});
        return index;
    }
    int Add(const QString& AString) { return AddData(AString, nullptr); }

    // Index of the first entry whose key equals AString, or -1.
    int IndexOf(const QString& AString) const
    {
        int index = -1;
        return Find(AString, index) ? index : -1;
    }

    // True when AString is present; AIndex is then its first entry. Sorted and not found,
    // AIndex is where the key would go; unsorted and not found, AIndex is -1.
    bool Find(const QString& AString, int& AIndex) const
    {
        if (FSorted) {
            const auto [first, last] = EqualRange(AString);
            AIndex = first;
            return first != last;
        }
        for (int i = 0; i < Count(); ++i) {
            if (CompareStrings(FItems[i].Key, AString) == 0) {
                AIndex = i;
                return true;
            }
        }
        AIndex = -1;
        return false;
    }

    // Index of the first entry holding this very object (identity, not equality), or -1.
    int IndexOfData(const T* AData) const
    {
        for (int i = 0; i < Count(); ++i) {
            if (FItems[i].Data.get() == AData)
                return i;
        }
        return -1;
    }

    void Delete(int AIndex)
    {
        Q_ASSERT(AIndex >= 0 && AIndex < Count());
        FItems.erase(FItems.begin() + AIndex);
    }
    void Clear() { FItems.clear(); }

    bool Sorted() const { return FSorted; }
    // Switching sorted mode on sorts the entries, keeping equal keys in their present order.
    // Duplicates already present stay, whatever Duplicates() says.
    void SetSorted(bool AValue)
    {
        if (AValue && !FSorted)
            Sort();
        FSorted = AValue;
    }

    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool AValue)
    {
        if (AValue == FCaseSensitive)
            return;
        FCaseSensitive = AValue;
        if (FSorted)
            Sort();
    }

    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }

    // The order and equality of keys under the present case sensitivity.
    int CompareStrings(const QString& AString1, const QString& AString2) const
    {
        return FCaseSensitive ? QString::compare(AString1, AString2, Qt::CaseSensitive)
                              : CompareIgnoringCase(AString1, AString2);
    }

    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }

private:
    const TItem& Item(int AIndex) const
    {
        Q_ASSERT(AIndex >= 0 && AIndex < Count());
        return FItems[static_cast<size_t>(AIndex)];
    }
    TItem& Item(int AIndex)
    {
        Q_ASSERT(AIndex >= 0 && AIndex < Count());
        return FItems[static_cast<size_t>(AIndex)];
    }

    // [first, last) of the entries equal to AString; meaningful in sorted mode only.
    std::pair<int, int> EqualRange(const QString& AString) const
    {
        const auto range = std::equal_range(FItems.begin(), FItems.end(), AString, TKeyLess{this});
        return {static_cast<int>(range.first - FItems.begin()),
                static_cast<int>(range.second - FItems.begin())};
    }

    void Sort()
    {
        if (FCaseSensitive) {
            std::stable_sort(FItems.begin(), FItems.end(), [](const TItem& A, const TItem& B) {
                return QString::compare(A.Key, B.Key, Qt::CaseSensitive) < 0;
            });
            return;
        }
        // Each key is folded once rather than in every comparison; the comparisons of a sort
        // outnumber the keys many times over.
        struct TSortKey
        {
            std::string Folded;
            bool Ascii;
            size_t Index;
        };
        std::vector<TSortKey> keys(FItems.size());
        for (size_t i = 0; i < FItems.size(); ++i) {
            keys[i].Ascii = FoldAsciiKey(FItems[i].Key, keys[i].Folded);
            keys[i].Index = i;
        }
        std::stable_sort(keys.begin(), keys.end(), [this](const TSortKey& A, const TSortKey& B) {
            if (A.Ascii && B.Ascii)
                return A.Folded < B.Folded;
            return CompareIgnoringCase(FItems[A.Index].Key, FItems[B.Index].Key) < 0;
        });
        std::vector<TItem> sorted;
        sorted.reserve(FItems.size());
        for (const TSortKey& key : keys)
            sorted.push_back(std::move(FItems[key.Index]));
        FItems.swap(sorted);
    }

    struct TKeyLess
    {
        const TStringList* FList;
        bool operator()(const TItem& A, const QString& B) const
        {
            return FList->CompareStrings(A.Key, B) < 0;
        }
        bool operator()(const QString& A, const TItem& B) const
        {
            return FList->CompareStrings(A, B.Key) < 0;
        }
    };

    std::vector<TItem> FItems;
    bool FSorted = false;
    bool FCaseSensitive = true;
    TDuplicates FDuplicates = TDuplicates::dupAccept;
};
