/*
 * Tests the task-memory allocator, length-prefixed BSTR strings, VARIANT clearing and
 * one-dimensional SAFEARRAY vectors of the common OLE types. Each allocation is released through
 * its matching free, clear or destroy call. The free and destroy calls also accept null.
 */
#include "common/OleTypes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

TEST(OleTypesTest, TaskAllocatorBlocksAreDistinctAlsoForZeroBytesAndNullFrees)
{
    // Zero-byte requests still return non-null blocks, and two of them are distinct.
    void* empty = CoTaskMemAlloc(0);
    void* other = CoTaskMemAlloc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty, other);
    auto* block = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcd", 4);
    // Growing the 4-byte block to 1 << 20 = 1048576 bytes must keep its first 4 bytes.
    block = static_cast<char*>(CoTaskMemRealloc(block, 1 << 20));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, 4), "abcd");
    CoTaskMemFree(block);
    CoTaskMemFree(empty);
    CoTaskMemFree(other);
    CoTaskMemFree(nullptr);
}

TEST(OleTypesTest, OleStringsKeepTheirLengthAndEndInAZero)
{
    const struct
    {
        std::u16string Text;
    } cases[] = {{u""}, {u"abc"}, {u"Текст"}, {std::u16string(u"a\0b", 3)}, {u"\U0001F600x"}};
    for (const auto& test : cases) {
        BSTR text = SysAllocStringLen(test.Text.data(), std::uint32_t(test.Text.size()));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(SysStringLen(text), test.Text.size());
        EXPECT_EQ(std::u16string(text, SysStringLen(text)), test.Text);
        // A zero follows the counted characters, although the length does not include it.
        EXPECT_EQ(text[test.Text.size()], u'\0');
        SysFreeString(text);
    }
    // Null is the empty text; without a source the characters are zeros.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR zeros = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(std::u16string(zeros, 3), std::u16string(3, u'\0'));
    SysFreeString(zeros);
    // A length whose byte count does not fit the prefix is refused.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(OleTypesTest, VariantClearFreesItsTextAndLeavesItEmpty)
{
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(value.vt, VT_EMPTY);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(u"metadata", 8);
    // Clearing frees the string and resets both the type tag and the pointer.
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(value.bstrVal, nullptr);
    // VARIANT_TRUE is all bits set, which is -1 and not 1.
    EXPECT_EQ(VARIANT_TRUE, -1);
}

// A variant owns its array, the array its elements, arrays in it too: one VariantClear frees the
// whole tree (the sanitizer build reports what stays).
TEST(OleTypesTest, VariantArraysHoldVariantsAndAreFreedWhole)
{
    // A vector with VT_BSTR elements is refused, while VT_VARIANT is accepted below.
    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 2), nullptr);
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->cDims, 1);
    EXPECT_EQ(outer->rgsabound[0].cElements, 2u);
    EXPECT_EQ(outer->rgsabound[0].lLbound, 0);
    auto* elements = static_cast<VARIANT*>(outer->pvData);
    // New elements start as VT_EMPTY, so the array already holds valid empty variants.
    EXPECT_EQ(elements[0].vt, VT_EMPTY);
    elements[0].vt = VT_BSTR;
    elements[0].bstrVal = SysAllocStringLen(u"name", 4);
    SAFEARRAY* inner = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    ASSERT_NE(inner, nullptr);
    static_cast<VARIANT*>(inner->pvData)[0].vt = VT_BSTR;
    static_cast<VARIANT*>(inner->pvData)[0].bstrVal = SysAllocStringLen(u"x", 1);
    // The second element owns the inner array, making a two-level tree that the single
    // VariantClear below releases.
    elements[1].vt = VT_ARRAY | VT_VARIANT;
    elements[1].parray = inner;

    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = outer;
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(value.parray, nullptr);

    // A zero-length vector is still a non-null array, and destroying null returns S_OK.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}
