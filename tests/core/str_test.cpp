/*
 * Checks the framework's C string helpers: in-place trimming, case change and character
 * replacement, field extraction by separator with numeric conversions, percent encoding and
 * decoding, substring replacement, and labelled duplication. In-place helpers run on a writable
 * std::string copy through trimmed. Helpers that allocate have their results freed with
 * SYS_MEM_FREE, or are checked against the live allocation count so that a leaked copy fails the
 * test.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

// Copies the input into a writable buffer, runs the in-place helper on it and returns the text up
// to the first NUL, or "<null>" when the helper returns null; reading through c_str means a string
// cut short by an inserted NUL compares correctly.
std::string trimmed(const char* in, char* (*fn)(char*)) {
    std::string buffer = in;
    return fn(buffer.data()) ? buffer.c_str() : "<null>";
}

TEST(Str, TrimAndCase) {
    EXPECT_EQ(trimmed("   ", SYS_StrTrim), "");
    EXPECT_EQ(trimmed("  a b  ", SYS_StrTrim), "a b");
    EXPECT_EQ(trimmed("\t a ", SYS_StrTrim), "\t a");  // tabs stay
    EXPECT_EQ(trimmed("  a  ", SYS_StrTrimLeft), "a  ");
    EXPECT_EQ(trimmed("", SYS_StrTrim), "");
    EXPECT_EQ(trimmed("Hello, World 9", SYS_StrLower), "hello, world 9");
    EXPECT_EQ(trimmed("Hello, World 9", SYS_StrUpper), "HELLO, WORLD 9");
    EXPECT_EQ(SYS_StrTrim(nullptr), nullptr);
    EXPECT_EQ(SYS_StrLower(nullptr), nullptr);
}

TEST(Str, ReplaceAndCount) {
    std::string s = "a/b/c";
    EXPECT_STREQ(SYS_StrReplaceChar(s.data(), '/', '\\'), "a\\b\\c");
    s = "name#comment#x";
    // Replacing with 0 writes a NUL at each '#', so the string reads as just "name".
    EXPECT_STREQ(SYS_StrReplaceChar(s.data(), '#', 0), "name");
    // Consecutive and trailing separators are each counted: "a,,b," has three commas.
    EXPECT_EQ(SYS_StrCountChar("a,,b,", ','), 3);
    EXPECT_EQ(SYS_StrCountChar("", ','), 0);
    EXPECT_EQ(SYS_StrCountChar(nullptr, ','), 0);
}

TEST(Str, FieldTable) {
    struct Case {
        const char* text;
        char separator;
        int n;
        const char* expect;
    };
    const Case cases[] = {
        {"a,,b", ',', 2, "b"},
        {"a,,b", ',', 1, ""},
        {"a,,b", ',', 0, "a"},
        {"a,,b", ',', 5, ""},            // a missing field
        {",x,y", ',', 0, "x"},           // a leading separator: field 0 is field 1
        {",x,y", ',', 1, "x"},
        {",x,y", ',', 2, "y"},
        {"name= \"value\"", '=', 1, " \"value\""},
        {" \"value\"", '"', 1, "value"},
        {"single", ',', 0, "single"},
    };
    for (const Case& c : cases) {
        char out[64];
        // On success the function returns the out buffer itself; null text, a null out buffer or a
        // zero separator make it return null, as checked after the loop.
        ASSERT_EQ(SYS_StrField(c.text, out, c.separator, c.n), out);
        EXPECT_STREQ(out, c.expect) << c.text << " field " << c.n;
    }
    char out[8];
    EXPECT_EQ(SYS_StrField(nullptr, out, ',', 0), nullptr);
    EXPECT_EQ(SYS_StrField("a", nullptr, ',', 0), nullptr);
    EXPECT_EQ(SYS_StrField("a", out, 0, 0), nullptr);
}

TEST(Str, FieldConversionsReleaseTheirCopy) {
    // The conversions must free any copy they make, so the live allocation count has to come back
    // to its starting value; 4000000000 does not fit a signed 32-bit value, which is why the
    // unsigned variant is used for it.
    int32_t before = sys_mem_live_count();
    EXPECT_EQ(SYS_StrFieldInt("10;-20;30", ';', 1), -20);
    EXPECT_EQ(SYS_StrFieldUInt("10;4000000000", ';', 1), 4000000000u);
    EXPECT_FLOAT_EQ(SYS_StrFieldFloat("1.5 2.25", ' ', 1), 2.25f);
    EXPECT_EQ(SYS_StrFieldInt(nullptr, ';', 0), 0);
    EXPECT_EQ(sys_mem_live_count(), before);
}

TEST(Str, PercentEncoding) {
    char out[128];
    // Space becomes %20 and '-' becomes %2D, while letters, digits and '.' pass through; bytes are
    // written as two upper-case hex digits, so 0xFF gives %FF.
    EXPECT_STREQ(SYS_StrUrlEncode("a b", out), "a%20b");
    EXPECT_STREQ(SYS_StrUrlEncode("x-y.Z9", out), "x%2Dy.Z9");
    EXPECT_STREQ(SYS_StrUrlEncode("\xff", out), "%FF");
    const char* empty = "";
    EXPECT_EQ(SYS_StrUrlEncode(empty, out), empty);  // the source itself
    EXPECT_EQ(SYS_StrUrlEncode(nullptr, out), nullptr);

    // Decoding reverses the encoder's output: %20, %2D and %FF become a space, '-' and the byte
    // 0xFF.
    EXPECT_STREQ(SYS_StrUrlDecode("a%20b%2D%FF", out), "a b-\xff");
    EXPECT_STREQ(SYS_StrUrlDecode("100%", out), "100%");      // too short: kept
    EXPECT_STREQ(SYS_StrUrlDecode("%2d%G1", out), "%2d%G1");  // not upper-case hex: kept
    EXPECT_EQ(SYS_StrUrlDecode(empty, out), empty);
}

TEST(Str, ReplaceAll) {
    struct Case {
        const char *text, *pattern, *replacement, *expect;
    };
    // Matches are replaced left to right without overlap: in "aaa" the first "aa" becomes "b" and
    // the leftover "a" stays, giving "ba"; an empty pattern leaves the text unchanged, and every
    // result is a fresh allocation freed in the loop.
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"a.b.c", ".", "::", "a::b::c"},
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"},
        {"", "a", "b", ""},
        {"hello", "hello", "", ""},
    };
    for (const Case& c : cases) {
        char* r = SYS_StrRep(c.text, c.pattern, c.replacement);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.expect);
        SYS_MEM_FREE(r);
    }
    // A null text returns null and leaves ERR_INVALID_ARGUMENT as the last error.
    EXPECT_EQ(SYS_StrRep(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
}

TEST(Str, DupLabelsAndCopies) {
    EXPECT_EQ(SYS_StrDup(nullptr), nullptr);
    // Records the line of the SYS_StrDup call, because that line number is written into the
    // allocation's label.
    const int line = __LINE__ + 1;
    char* copy = SYS_StrDup("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    // Size 5 is the four characters plus the terminating NUL.
    EXPECT_EQ(SYS_MemSize(copy), 5);
    // The allocation header sits directly before the returned pointer; its label holds the file,
    // the line, a StrDup tag and the copied text.
    auto* header = reinterpret_cast<SYS_MemHeader_t*>(copy) - 1;
    EXPECT_EQ(std::string(header->label), "[str_test.cpp:" + std::to_string(line) + "] StrDup: text");
    SYS_MEM_FREE(copy);
}

}  // namespace
