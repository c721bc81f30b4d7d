/*
 * Exercises the UTF-8 text functions: canonical equivalence, folding, locale-aware ordering and
 * search, grapheme clusters, repair of malformed bytes, escaping for a terminal and character
 * classes. Most tests pass fixed texts and compare the exact result. The ordering and search tests
 * share a fixture that controls the locale variables of the process, because the order depends on
 * them at the time of each call. The sort keys are tested against the direct comparison, so the
 * two must change together.
 */
#include "platform/core/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

// Both are written as bytes, so that normalising this source cannot make them alike: the tests
// need two different strings, of 5 and 6 bytes, for the same text.
const char* kPrecomposed = "caf\xC3\xA9";     // "café" with U+00E9
const char* kDecomposed = "cafe\xCC\x81";     // "café" with e + U+0301

TEST(Text, CanonicalEquivalenceOfPrecomposedAndDecomposedForms) {
    EXPECT_NE(std::string(kPrecomposed), std::string(kDecomposed));
    EXPECT_TRUE(canonicallyEqual(kPrecomposed, kDecomposed));
    EXPECT_EQ(toNfc(kDecomposed), kPrecomposed);
    EXPECT_EQ(toNfd(kPrecomposed), kDecomposed);
    EXPECT_FALSE(canonicallyEqual("cafe", kPrecomposed));

    // The text has e plus a mark where the prefix has one composed letter, so comparing bytes
    // would fail at the fourth one.
    EXPECT_TRUE(hasPrefixCanonical(kDecomposed, "caf\xC3\xA9"));
    EXPECT_TRUE(hasPrefixCanonical(kPrecomposed, "caf"));
    // A prefix ends on a whole character: "café" does not start with "cafe" in either form.
    EXPECT_FALSE(hasPrefixCanonical(kDecomposed, "cafe"));
    EXPECT_FALSE(hasPrefixCanonical(kPrecomposed, "cafe"));
}

TEST(Text, FoldingByOptions) {
    // The three flags stand in the order case, diacritics, width, as the rows show by switching on
    // one at a time.
    const struct {
        const char* text;
        FoldOptions options;
        const char* folded;
    } cases[] = {
        {"ŽÁBA", {true, false, false}, "žába"},           // case only: accents stay
        {"Příliš", {false, true, false}, "Prilis"},       // diacritics only: case stays
        {"ＡＢ1", {false, false, true}, "AB1"},           // full-width forms
        {"ｶﾞ", {false, false, true}, "ガ"},               // half-width katakana with its voicing mark
        {"ＡＢ", {true, false, false}, "ａｂ"},           // case folding keeps the width
        {kDecomposed, {false, false, false}, kPrecomposed},  // the result is always NFC
        {"ＡČau", {true, true, true}, "acau"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(foldText(c.text, c.options), c.folded);
    }
    EXPECT_EQ(foldText(kDecomposed, {false, true, false}), "cafe");
    // Case folding may change the length: ß is one letter and matches the two letters SS, which a
    // letter-by-letter lowering would miss.
    EXPECT_EQ(foldText("Straße", {true, false, false}), foldText("STRASSE", {true, false, false}));
}

// Every test here starts in the C.UTF-8 locale. LC_ALL and LC_COLLATE are cleared because they
// take precedence over LANG and would hide what a test sets there. TearDown also runs after a
// failed assertion, so a test may change these three variables without putting them back.
class TextCollation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"LC_ALL", "LC_COLLATE", "LANG"}) {
            const char* old = std::getenv(v);
            // The value is copied at once, since the pointer from getenv may not outlive the
            // setenv calls below. nullopt keeps an unset variable apart from one that is set but
            // empty.
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_COLLATE");
        ::setenv("LANG", "C.UTF-8", 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TextCollation, LocalizedStandardCompareIsNumericAndIgnoresCase) {
    EXPECT_LT(localizedStandardCompare("IMG 2", "IMG 10"), 0);
    EXPECT_GT(localizedStandardCompare("IMG 10", "IMG 2"), 0);
    EXPECT_LT(localizedStandardCompare("apple", "Banana"), 0);
    EXPECT_LT(localizedStandardCompare("Apple", "banana"), 0);
    EXPECT_EQ(localizedStandardCompare("same", "same"), 0);
    // Case variants are ordered apart but next to each other, never both ways.
    const int ab = localizedStandardCompare("photo", "Photo");
    EXPECT_NE(ab, 0);
    // The swapped call must give the exact negative; std::sort needs such a consistent order.
    EXPECT_EQ(localizedStandardCompare("Photo", "photo"), -ab);

    std::vector<std::string> names = {"img 10", "IMG 9", "img 1", "Zebra", "album"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return localizedStandardCompare(a, b) < 0; });
    // Plain byte order would give "IMG 9", "Zebra", "album", "img 1", "img 10". Here case does not
    // separate the words, and 1, 9 and 10 are ordered as numbers.
    EXPECT_EQ(names, (std::vector<std::string>{"album", "img 1", "IMG 9", "img 10", "Zebra"}));
}

TEST_F(TextCollation, CzechLocaleSortsCharacterHAfterH) {
    ::setenv("LANG", "cs_CZ.UTF-8", 1);
    // Czech treats ch as a letter of its own after h, so chata follows hrad; by single letters c
    // comes before h. LANG changes between the two calls, so a locale remembered from the first
    // call would fail the second check.
    EXPECT_LT(localizedStandardCompare("hrad", "chata"), 0);
    ::setenv("LANG", "C.UTF-8", 1);
    EXPECT_GT(localizedStandardCompare("hrad", "chata"), 0);
}

TEST_F(TextCollation, SortKeysOrderTextsAsTheComparisonDoes) {
    const std::vector<std::string> names = {"foto 9.jpg", "foto 10.jpg", "Foto 10.jpg", "foto10.jpg", "Ábel", "abel",
                                            "Abel", "zeta", "Zeta", "ž", "z", "ch", "h", "i", "\xEF\xBD\x86ull", "full",
                                            "a-b", "a b", "", "x\xFF", "x", "007", "7"};
    for (const char* locale : {"cs_CZ.UTF-8", "en_US.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        ::setenv("LC_ALL", locale, 1);
        // Each name meets every name, itself included, in both orders: 23 by 23 pairs for each
        // locale. The list has numbers of different lengths, leading zeros, case and accent
        // variants, a full-width letter and a byte that is not valid UTF-8.
        for (const auto& a : names) {
            for (const auto& b : names) {
                const int byKeys = localizedStandardSortKey(a).compare(localizedStandardSortKey(b));
                // std::string::compare promises just the sign of its result, so it is reduced to
                // -1, 0 or 1. The comparison function must return exactly these values too; a
                // result of 5 would fail here although its sign is right.
                EXPECT_EQ((byKeys > 0) - (byKeys < 0), localizedStandardCompare(a, b)) << a << " / " << b;
            }
        }
    }
}

TEST_F(TextCollation, CaseInsensitiveContains) {
    EXPECT_TRUE(localizedCaseInsensitiveContains("Dovolená v Praze", "PRAZE"));
    // The search ignores case and normal form, so a composed á is found by a plus a combining
    // mark, but the next check shows that a bare a does not match it.
    EXPECT_TRUE(localizedCaseInsensitiveContains("Dovolen\xC3\xA1", "dovolena\xCC\x81"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Dovolená", "dovolena"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Dovolená", ""));
}

TEST(Text, GraphemeClusters) {
    // Eight bytes and two code points, yet a reader sees one flag, so it must count once and must
    // not be split.
    const std::string flag = "\xF0\x9F\x87\xA8\xF0\x9F\x87\xBF";  // regional indicators C Z
    EXPECT_EQ(graphemeCount(flag), 1u);
    EXPECT_EQ(graphemeCount(kDecomposed), 4u);
    // The literal is in two pieces because a hex escape takes in every hex digit that follows, and
    // b is one.
    EXPECT_EQ(graphemeCount("a\xCC\x81\xCC\xA3" "b"), 2u);  // a with two combining marks, then b
    const auto clusters = graphemeClusters("x" + flag + "y");
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[1], flag);
    EXPECT_EQ(graphemeCount(""), 0u);
}

TEST(Text, Utf8ValidityAndRepair) {
    EXPECT_TRUE(isValidUtf8(kPrecomposed));
    // In order: a sequence cut short, an overlong form of the slash, an encoded surrogate, a value
    // above U+10FFFF and a byte that UTF-8 never uses.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF" "b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isValidUtf8(bad));
        EXPECT_TRUE(isValidUtf8(repairUtf8(bad)));
        EXPECT_NE(repairUtf8(bad).find("\xEF\xBF\xBD"), std::string::npos);
    }
    EXPECT_EQ(repairUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decodeUtf8("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u32string{U'a', U'\u00E9', U'\U0001F600'}));
    EXPECT_EQ(encodeUtf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    std::string out;
    appendUtf8(out, 0xD800);  // a lone surrogate cannot be encoded
    EXPECT_EQ(out, "\xEF\xBF\xBD");
}

TEST(Text, ControlCharactersEscapedForTheTerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"Léto 2024 👨‍👩‍👧", "Léto 2024 👨‍👩‍👧"},  // joiners within emoji stay
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"one\ntwo\tthree\r", "one\\ntwo\\tthree\\r"},
        {"C:\\x1b", "C:\\\\x1b"},  // a backslash of the name itself is doubled, so escapes stay unambiguous
        {"\xc2\x85next", "\\u{0085}next"},
        {"abc\u202egpj.exe", "abc\\u{202e}gpj.exe"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escapeControlCharacters(in), out) << in;
}

TEST(Text, CharacterCategoriesCaseAndTrimming) {
    EXPECT_TRUE(isControlCharacter(U'\n'));
    EXPECT_TRUE(isFormatCharacter(U'\u200B'));
    EXPECT_TRUE(isNewline(U'\u2028'));
    EXPECT_FALSE(isNewline(U' '));
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u00A0'));
    EXPECT_TRUE(isIllegalCharacter(U'\uFFFF'));
    // Given as a number because C++ accepts no character literal for a surrogate.
    EXPECT_TRUE(isIllegalCharacter(0xD800));
    EXPECT_FALSE(isIllegalCharacter(U'a'));
    EXPECT_TRUE(isLetterOrDigit(U'ř'));
    EXPECT_TRUE(isLetterOrDigit(U'7'));
    EXPECT_TRUE(isPunctuation(U'!'));
    EXPECT_TRUE(isSymbol(U'+'));
    EXPECT_EQ(toUpper("žluťoučký"), "ŽLUŤOUČKÝ");
    EXPECT_EQ(toLower("ŽLUŤOUČKÝ"), "žluťoučký");
    // Trimming goes beyond ASCII: the no-break space in front and the paragraph separator at the
    // end go as well.
    EXPECT_EQ(trimWhitespace("\u00A0 \n Praha \t\u2029"), "Praha");
    EXPECT_EQ(trimWhitespace(" \n "), "");
}

}  // namespace
}  // namespace platform
