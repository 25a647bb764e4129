#include "common/StringList.h"
#include "common/Exceptions.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <random>

namespace {

// An object that counts how many of its kind are alive, to see the list free what it owns.
struct TTracked
{
    TTracked(int AValue, int& ALive) : Value(AValue), Live(ALive) { ++Live; }
    ~TTracked() { --Live; }
    TTracked(const TTracked&) = delete;
    TTracked& operator=(const TTracked&) = delete;
    int Value;
    int& Live;
};

class StringListTest : public ::testing::Test
{
protected:
    std::unique_ptr<TTracked> Make(int AValue) { return std::make_unique<TTracked>(AValue, Live); }

    QStringList Keys(const TStringList<TTracked>& AList) const
    {
        QStringList keys;
        for (const auto& item : AList)
            keys.append(item.Key);
        return keys;
    }

    int Live = 0;
};

} // namespace

TEST_F(StringListTest, UnsortedAppendsInOrderAndFindsByKey)
{
    TStringList<TTracked> list;
    EXPECT_EQ(list.AddData("b", Make(1)), 0);
    EXPECT_EQ(list.AddData("A", Make(2)), 1);
    EXPECT_EQ(list.AddData("a", Make(3)), 2);
    EXPECT_EQ(list.Add("c"), 3);
    EXPECT_EQ(Keys(list), QStringList({"b", "A", "a", "c"}));
    EXPECT_EQ(list.GetData(3), nullptr);

    // Case-sensitive by default.
    EXPECT_EQ(list.IndexOf("a"), 2);
    EXPECT_EQ(list.IndexOf("B"), -1);
    int index = 99;
    EXPECT_FALSE(list.Find("zz", index));
    EXPECT_EQ(index, -1);

    list.SetCaseSensitive(false);
    EXPECT_EQ(list.IndexOf("a"), 1);
    EXPECT_EQ(list.IndexOf("B"), 0);
    EXPECT_EQ(list.GetData(list.IndexOf("B"))->Value, 1);
}

TEST_F(StringListTest, CaseInsensitiveKeysUseUnicodeCaseFolding)
{
    TStringList<TTracked> list;
    list.SetCaseSensitive(false);
    list.AddData(QStringLiteral("Файл\\Ёлка.TXT"), Make(1));
    EXPECT_EQ(list.IndexOf(QStringLiteral("файл\\ёлка.txt")), 0);
    list.SetSorted(true);
    EXPECT_EQ(list.IndexOf(QStringLiteral("ФАЙЛ\\ЁЛКА.txt")), 0);
}

namespace {

// Characters where comparing without case needs care: ASCII letters and the signs around them,
// characters outside ASCII that fold onto ASCII ones or stand beside them, surrogate pairs.
QList<QString> AwkwardCharacters()
{
    const QString alphabet = QStringLiteral("aAzZkKsS_[`{09/\\.~ \u212A\u017F\u00E9\u00C9\u0451"
                                            "\u0401\uFB00\uFFFD\U0001D400\U00010428\U00010400");
    QList<QString> characters;
    for (qsizetype i = 0; i < alphabet.size(); ++i) {
        const qsizetype length = alphabet[i].isHighSurrogate() ? 2 : 1;
        characters.append(alphabet.mid(i, length));
        i += length - 1;
    }
    return characters;
}

int Sign(int AValue)
{
    return (AValue > 0) - (AValue < 0);
}

} // namespace

// The in-place ASCII comparison orders keys exactly as Qt's comparison ignoring case, also where
// characters outside ASCII fold onto ASCII ones or stand beside them, and in surrogate pairs.
TEST(CompareIgnoringCaseTest, OrdersAsQtIgnoringCase)
{
    const QList<QString> characters = AwkwardCharacters();
    std::mt19937 random(20261217);
    std::uniform_int_distribution<qsizetype> pick(0, characters.size() - 1);
    std::uniform_int_distribution<int> length(0, 6);
    for (int round = 0; round < 200000; ++round) {
        QString a;
        QString b;
        for (int n = length(random); n > 0; --n)
            a += characters[pick(random)];
        // Mostly a shared start, so that the comparison reaches the interesting places.
        b = a.left(length(random));
        for (int n = length(random); n > 0; --n)
            b += characters[pick(random)];
        ASSERT_EQ(Sign(CompareIgnoringCase(a, b)),
                  Sign(QString::compare(a, b, Qt::CaseInsensitive)))
            << a.toStdString() << " / " << b.toStdString();
    }
}

// Sorting folds each ASCII key once and compares the others as they are: the order is still Qt's
// ignoring case, keys of only ASCII and keys with other characters mixed, equal keys in the order
// they were added.
TEST_F(StringListTest, SortingWithoutCaseOrdersMixedKeysAsQtDoes)
{
    const QList<QString> characters = AwkwardCharacters();
    std::mt19937 random(20261218);
    std::uniform_int_distribution<qsizetype> pick(0, characters.size() - 1);
    std::uniform_int_distribution<int> length(0, 3);
    TStringList<TTracked> list;
    list.SetCaseSensitive(false);
    for (int i = 0; i < 5000; ++i) {
        // Half the keys of ASCII only: the two ways of comparing meet in one sort.
        QString key;
        for (int n = length(random); n > 0; --n) {
            const QString& character = characters[pick(random)];
            key += (i % 2 == 0 || character[0].unicode() < 0x80) ? character : QStringLiteral("x");
        }
        list.AddData(key, Make(i));
    }
    list.SetSorted(true);
    for (int i = 1; i < list.Count(); ++i) {
        const int order =
            Sign(QString::compare(list.Strings(i - 1), list.Strings(i), Qt::CaseInsensitive));
        ASSERT_LE(order, 0) << list.Strings(i - 1).toStdString() << " / "
                            << list.Strings(i).toStdString();
        if (order == 0) {
            ASSERT_LT(list.GetData(i - 1)->Value, list.GetData(i)->Value);
        }
    }
}

TEST_F(StringListTest, SortedModeKeepsDuplicatesInInsertionOrder)
{
    TStringList<TTracked> list;
    list.SetCaseSensitive(false);
    list.AddData("b", Make(1));
    list.AddData("a", Make(2));
    list.AddData("B", Make(3));
    list.SetSorted(true);
    EXPECT_EQ(Keys(list), QStringList({"a", "b", "B"}));

    // Added while sorted: goes to its key's place, after the equal keys already there.
    EXPECT_EQ(list.AddData("b", Make(4)), 3);
    EXPECT_EQ(list.AddData("0", Make(5)), 0);
    EXPECT_EQ(Keys(list), QStringList({"0", "a", "b", "B", "b"}));
    EXPECT_EQ(list.GetData(2)->Value, 1);
    EXPECT_EQ(list.GetData(3)->Value, 3);
    EXPECT_EQ(list.GetData(4)->Value, 4);

    // A look-up finds the first of equal keys; a missing key reports where it would go.
    EXPECT_EQ(list.IndexOf("B"), 2);
    int index = -1;
    EXPECT_FALSE(list.Find("ab", index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(Live, 5);
}

TEST_F(StringListTest, DuplicatesPolicyInSortedMode)
{
    TStringList<TTracked> list;
    list.SetSorted(true);
    list.SetCaseSensitive(false);
    list.SetDuplicates(TDuplicates::dupIgnore);
    list.AddData("x", Make(1));
    list.AddData("y", Make(2));
    EXPECT_EQ(list.AddData("X", Make(3)), 0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetData(0)->Value, 1);
    EXPECT_EQ(Live, 2) << "the ignored entry's object must be freed";

    list.SetDuplicates(TDuplicates::dupError);
    try {
        list.AddData("Y", Make(4));
        FAIL() << "a duplicate was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "String list does not allow duplicates");
    }
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(Live, 2);
}

TEST_F(StringListTest, ChangingCaseSensitivityResortsASortedList)
{
    TStringList<TTracked> list;
    list.SetCaseSensitive(true);
    list.Add("b");
    list.Add("C");
    list.Add("a");
    list.SetSorted(true);
    EXPECT_EQ(Keys(list), QStringList({"C", "a", "b"}));
    list.SetCaseSensitive(false);
    EXPECT_EQ(Keys(list), QStringList({"a", "b", "C"}));
    EXPECT_EQ(list.IndexOf("c"), 2);
}

TEST_F(StringListTest, OwnsItsObjects)
{
    {
        TStringList<TTracked> list;
        list.AddData("a", Make(1));
        list.AddData("b", Make(2));
        list.AddData("c", Make(3));
        EXPECT_EQ(Live, 3);

        list.Delete(1);
        EXPECT_EQ(Live, 2);
        EXPECT_EQ(list.Strings(1), "c");

        list.SetData(0, Make(10));
        EXPECT_EQ(Live, 2) << "SetData frees the object it replaces";
        EXPECT_EQ(list.GetData(0)->Value, 10);

        TStringList<TTracked> moved = std::move(list);
        EXPECT_EQ(Live, 2);
        EXPECT_EQ(moved.Count(), 2);
        moved.Clear();
        EXPECT_EQ(Live, 0);
        moved.AddData("d", Make(4));
    }
    EXPECT_EQ(Live, 0) << "destroying the list frees its objects";
}

TEST_F(StringListTest, IndexOfDataMatchesIdentityNotValue)
{
    TStringList<TTracked> list;
    list.AddData("a", Make(7));
    list.AddData("b", Make(7));
    list.AddData("c", Make(7));
    const TTracked* second = list.GetData(1);
    EXPECT_EQ(list.IndexOfData(second), 1);
    const TTracked stranger(7, Live);
    EXPECT_EQ(list.IndexOfData(&stranger), -1);
    EXPECT_EQ(list.IndexOfData(nullptr), -1);
}
