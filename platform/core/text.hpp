#pragma once
// Unicode text helpers (ICU). All texts are UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A text from data as the label of a menu action or button: "&" doubled, so it never makes a mnemonic.
std::string escapeMnemonic(std::string_view text);

// A text for one line of a terminal: backslash, newline, return and tab as \\, \n, \r and \t, other control
// characters as \x1b or \u{0085}, and the marks that turn the text's direction as \u{202e}, so that a name
// can neither steer the terminal nor split a line or a tab-separated field. Invalid UTF-8 is repaired.
std::string escapeControlCharacters(std::string_view text);

bool isValidUtf8(std::string_view bytes);
// Invalid sequences replaced by U+FFFD.
std::string repairUtf8(std::string_view bytes);

std::string toNfc(std::string_view text);
std::string toNfd(std::string_view text);
// Equality under canonical equivalence (precomposed and decomposed forms are equal).
bool canonicallyEqual(std::string_view a, std::string_view b);
bool hasPrefixCanonical(std::string_view text, std::string_view prefix);

struct FoldOptions {
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
    bool widthInsensitive = false;
};
// The folded text in NFC; equal results mean equal under the options (and canonical equivalence).
std::string foldText(std::string_view text, FoldOptions options);

// Finder-like ordering: numeric, case-insensitive, in the current locale (LC_ALL, LC_COLLATE, LANG; the
// root collation for C/POSIX). Texts equal but for case or width still get a fixed order; 0 only for
// identical texts. Returns -1, 0 or 1.
int localizedStandardCompare(std::string_view a, std::string_view b);
// A sort key of `text` for that ordering: two keys compared as bytes give localizedStandardCompare's
// order, so a long list can be sorted by one key per text instead of collating at every comparison.
std::string localizedStandardSortKey(std::string_view text);
// Case-insensitive containment in the current locale (search filters); an empty part is never contained.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part);

std::vector<std::string> graphemeClusters(std::string_view text);
std::size_t graphemeCount(std::string_view text);

// Code points.
std::u32string decodeUtf8(std::string_view text);  // invalid sequences become U+FFFD
std::string encodeUtf8(std::u32string_view codePoints);
void appendUtf8(std::string& out, char32_t codePoint);

// Character categories.
// ICU's general category value (UCharCategory) of a code point.
int generalCategory(char32_t c);
bool isControlCharacter(char32_t c);     // Cc
bool isFormatCharacter(char32_t c);      // Cf
bool isWhitespaceOrNewline(char32_t c);  // White_Space property
bool isNewline(char32_t c);              // LF, VT, FF, CR, NEL, LS, PS
bool isIllegalCharacter(char32_t c);     // unassigned, surrogates, noncharacters
bool isLetterOrDigit(char32_t c);         // letters, marks and numbers (L*, M*, N*)
bool isPunctuation(char32_t c);
bool isSymbol(char32_t c);

// Lower-casing and upper-casing in the root locale.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

// Trims white space and newlines at both ends.
std::string trimWhitespace(std::string_view text);

}  // namespace platform
