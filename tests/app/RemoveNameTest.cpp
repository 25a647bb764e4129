/*
 * A table-driven test of RemoveName. Each row gives a list, a name, the expected result and the
 * expected remaining list. A row that expects true has exactly the first element equal to the name
 * removed and the rest kept in order. A row that expects false leaves the list as it was. Rows
 * also cover matching that is case-sensitive, whole-element only, on an empty list, and on an
 * empty name.
 */
#include "app/RunUpdate.h"

#include <gtest/gtest.h>

namespace {

struct TRemoveNameCase
{
    const char* Title;
    QStringList Names;
    QString Name;
    bool Removed;
    QStringList Rest;
};

const TRemoveNameCase RemoveNameCases[] = {
    {"the middle element, the order of the rest kept",
     {QStringLiteral("INI"), QStringLiteral("UPDATER"), QStringLiteral("CLIENT")},
     QStringLiteral("UPDATER"),
     true,
     {QStringLiteral("INI"), QStringLiteral("CLIENT")}},
    {"only the first of two equal elements",
     {QStringLiteral("UPDATER"), QStringLiteral("CLIENT"), QStringLiteral("UPDATER")},
     QStringLiteral("UPDATER"),
     true,
     {QStringLiteral("CLIENT"), QStringLiteral("UPDATER")}},
    {"the last element",
     {QStringLiteral("CLIENT"), QStringLiteral("UPDATER")},
     QStringLiteral("UPDATER"),
     true,
     {QStringLiteral("CLIENT")}},
    {"the only element", {QStringLiteral("UPDATER")}, QStringLiteral("UPDATER"), true, {}},
    {"another letter case does not count",
     {QStringLiteral("Updater"), QStringLiteral("CLIENT")},
     QStringLiteral("UPDATER"),
     false,
     {QStringLiteral("Updater"), QStringLiteral("CLIENT")}},
    {"a name that is only a part of an element",
     {QStringLiteral("UPDATER2")},
     QStringLiteral("UPDATER"),
     false,
     {QStringLiteral("UPDATER2")}},
    {"an empty list", {}, QStringLiteral("UPDATER"), false, {}},
    {"an empty name matches an empty element",
     {QStringLiteral("CLIENT"), QString()},
     QString(),
     true,
     {QStringLiteral("CLIENT")}},
};

TEST(RemoveNameTest, RemovesTheFirstExactMatchOnly)
{
    for (const TRemoveNameCase& row : RemoveNameCases) {
        // Tags any failure in this iteration with the row's title, since every row shares one
        // test.
        SCOPED_TRACE(row.Title);
        QStringList names = row.Names;
        EXPECT_EQ(RemoveName(names, row.Name), row.Removed);
        EXPECT_EQ(names, row.Rest);
    }
}

} // namespace
