/*
 * Checks that short_string cuts its text to 255 characters whether it is built from a C string, a
 * string_view or null, joined with + or extended with +=. It also checks that short_str<32> cuts
 * to 32 characters, that equality compares case and full length, and that short_int gives signed
 * decimal text.
 */
#include "demo/modules/shortstr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Constant-initialised, as the modules' globals are.
constinit short_string kGlobal = "/tmp";

TEST(ShortString, BuildingCutsAt255) {
    std::string long_text(300, 'a');
    // A 300-character source keeps only its first 255 characters.
    short_string s = long_text.c_str();
    EXPECT_EQ(s.size(), 255);
    EXPECT_EQ(short_string(std::string_view(long_text)).size(), 255);
    // A null pointer builds an empty string instead of failing.
    EXPECT_EQ(short_string(static_cast<const char*>(nullptr)).size(), 0);
    EXPECT_EQ(kGlobal, "/tmp");
    EXPECT_EQ(sizeof(short_string), 256u);
}

TEST(ShortString, ConcatenationCutsAt255) {
    short_string a = std::string(200, 'x').c_str();
    short_string joined = a + std::string(100, 'y');
    EXPECT_EQ(joined.size(), 255);
    // 200 x's plus 100 y's keep 255 characters, so from index 195 there are the last 5 x's and
    // then the first 55 y's.
    EXPECT_EQ(joined.view().substr(195), std::string(5, 'x') + std::string(55, 'y'));
    EXPECT_EQ("File not found: " + short_string("a.tga") + ".", "File not found: a.tga.");
    // Appending to a string already at 255 characters leaves it at 255.
    joined += "z";
    EXPECT_EQ(joined.size(), 255);
    short_string grown = "ab";
    grown += short_string("cd");
    EXPECT_EQ(grown, "abcd");
}

TEST(ShortString, SmallCapacityCutsAndComparesWhole) {
    std::string forty(40, 'n');
    // The 40 characters are first cut by the 255-capacity type, then cut to 32 when converted to
    // the smaller type.
    short_str<32> name = short_string(forty.c_str());
    EXPECT_EQ(name.size(), 32);
    EXPECT_TRUE(name == short_str<32>(short_string(forty.c_str())));
    EXPECT_FALSE(short_string("a.tga") == short_string("A.tga"));
    EXPECT_FALSE(short_string("abc") == short_string("abcd"));
}

TEST(ShortString, DecimalText) {
    EXPECT_EQ(short_int(0), "0");
    EXPECT_EQ(short_int(-1024), "-1024");
    EXPECT_EQ(short_int(8192), "8192");
}

}  // namespace
