/*
 * Decodes, normalizes, folds, compares, segments and escapes UTF-8 text with ICU. Most transforms
 * convert to ICU's UTF-16 string, work there and convert back, while the scanning functions walk
 * code points through one shared decoder that turns ill-formed bytes into U+FFFD. The comparison
 * and the sort key use the same two collators, cached per thread and locale name, and both fall
 * back to the raw bytes last, so the two must change together. Lengths and offsets are narrowed to
 * int32_t for ICU, which bounds inputs to less than 2 GiB.
 */
#include "platform/core/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace platform {

namespace {

using icu::UnicodeString;

// Decodes one code point at i (advancing i); ill-formed sequences give U+FFFD, one per maximal subpart.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    auto index = static_cast<int32_t>(i);
    UChar32 c;
    // Needs i < s.size() on entry. The macro consumes at least one byte even on ill-formed input,
    // which is why the callers' loops end without an increment of their own.
    U8_NEXT_OR_FFFD(p, index, length, c);
    i = static_cast<std::size_t>(index);
    return static_cast<char32_t>(c);
}

UnicodeString fromUtf8(std::string_view s) {
    return UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// ICU owns the normalizer instances behind this and the next two functions, so callers borrow them
// and must not delete them.
const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFCInstance(status);
}

const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFDInstance(status);
}

const icu::Normalizer2& nfkd() {
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFKDInstance(status);
}

// When ICU reports a failure the text comes back unnormalized, so callers get a usable string and
// no error.
UnicodeString normalized(const icu::Normalizer2& form, const UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    UnicodeString out = form.normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

// The collation locale of the environment (LC_ALL, LC_COLLATE, LANG); the root collation for the
// C and POSIX locales or when none is set. Read on every call so that a changed environment applies.
std::string collationLocaleName() {
    // The first variable that is set and not empty decides, even when it names the C locale:
    // LC_ALL=C gives the root collation although LANG is de_DE.UTF-8.
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string value(v);
        if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0) return "";
        // Cuts the encoding and modifier: "de_DE.UTF-8" gives "de_DE". With neither present, end
        // is npos and the whole value is kept.
        const auto end = value.find_first_of(".@");
        return value.substr(0, end);
    }
    return "";
}

// Either pointer is null when even the root collator could not be created, so each use tests it
// first.
struct Collators {
    std::unique_ptr<icu::Collator> secondary;  // numeric, ignores case and width
    std::unique_ptr<icu::Collator> tertiary;   // numeric, orders case variants apart
};

// Collators are not safe to share between threads; each thread keeps its own per locale.
Collators* collatorsFor(const std::string& localeName) {
    // Being thread-local, the cache needs no lock, but a returned pointer must stay on its thread.
    // Map nodes do not move, so earlier pointers survive later insertions.
    thread_local std::map<std::string, Collators> cache;
    auto it = cache.find(localeName);
    if (it != cache.end()) return &it->second;
    const icu::Locale locale = localeName.empty() ? icu::Locale::getRoot() : icu::Locale(localeName.c_str());
    auto make = [&](icu::Collator::ECollationStrength strength) -> std::unique_ptr<icu::Collator> {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !c) {
            // ICU calls return at once when handed a status that already holds a failure, so it is
            // reset before the root collation is tried.
            status = U_ZERO_ERROR;
            c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status) || !c) return nullptr;
        }
        c->setStrength(strength);
        // Runs of digits compare by value, so "IMG_2" sorts before "IMG_10".
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return c;
    };
    Collators collators{make(icu::Collator::SECONDARY), make(icu::Collator::TERTIARY)};
    return &cache.emplace(localeName, std::move(collators)).first->second;
}

// A byte comparison may return a value of any size; this brings results to the promised -1, 0 or
// 1.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// One iterator per thread, because setting a text changes its state. Null when ICU could not
// create it; graphemeClusters then splits by code point.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(p, i, length, c);
        // U8_NEXT yields a negative value for an ill-formed sequence. Empty input never enters the
        // loop and counts as valid.
        if (c < 0) return false;
    }
    return true;
}

std::string repairUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of U+FFFD, and the string
    // grows further if needed.
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) appendUtf8(out, nextCodePoint(bytes, i));
    return out;
}

std::string toNfc(std::string_view text) { return toUtf8(normalized(nfc(), fromUtf8(text))); }

std::string toNfd(std::string_view text) { return toUtf8(normalized(nfd(), fromUtf8(text))); }

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Decomposing both sides makes U+00E9 equal to "e" followed by U+0301. Ill-formed bytes become
    // U+FFFD during conversion, so texts that differ only in such bytes can compare equal.
    return normalized(nfd(), fromUtf8(a)) == normalized(nfd(), fromUtf8(b));
}

bool hasPrefixCanonical(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return true;
    // Compared by whole characters: "é" does not start with "e" in either form.
    const auto textClusters = graphemeClusters(toNfc(text));
    // With both sides in NFC, equivalent characters have the same bytes, so the clusters can be
    // compared as plain strings.
    const auto prefixClusters = graphemeClusters(toNfc(prefix));
    if (prefixClusters.size() > textClusters.size()) return false;
    for (std::size_t i = 0; i < prefixClusters.size(); ++i) {
        if (textClusters[i] != prefixClusters[i]) return false;
    }
    return true;
}

// The steps build on each other: width, case, decomposition, removal of marks, recomposition. With
// case and diacritics ignored, "É" folds to "é", splits into "e" and U+0301, loses the mark and
// ends as "e".
std::string foldText(std::string_view text, FoldOptions options) {
    UnicodeString u = fromUtf8(text);
    if (options.widthInsensitive) {
        // Full-width and half-width forms become their ordinary forms; nothing else of the
        // compatibility mappings applies.
        UnicodeString widened;
        for (int32_t i = 0; i < u.length();) {
            const UChar32 c = u.char32At(i);
            // A code point outside the basic plane takes two UTF-16 units, so the step is 2 there
            // and a surrogate pair is never split.
            i += U16_LENGTH(c);
            const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
            if (type == U_DT_WIDE || type == U_DT_NARROW) {
                // A half-width voiced sound mark becomes a combining mark here; the final NFC
                // joins it to the kana before it unless diacritics are ignored.
                widened += normalized(nfkd(), UnicodeString(c));
            } else {
                widened += c;
            }
        }
        u = widened;
    }
    if (options.caseInsensitive) u.foldCase(U_FOLD_CASE_DEFAULT);
    u = normalized(nfd(), u);
    if (options.diacriticInsensitive) {
        UnicodeString bare;
        for (int32_t i = 0; i < u.length();) {
            const UChar32 c = u.char32At(i);
            i += U16_LENGTH(c);
            // Finds accents only because the text was decomposed just before. Both tests are
            // needed: a non-spacing mark that is not a diacritic, such as the Devanagari vowel
            // sign U+0941, stays.
            if (u_charType(c) == U_NON_SPACING_MARK && u_hasBinaryProperty(c, UCHAR_DIACRITIC)) continue;
            bare += c;
        }
        u = bare;
    }
    return toUtf8(normalized(nfc(), u));
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    // Identical bytes return before any collation; below this line the texts differ, so the
    // closing byte comparison cannot give 0.
    if (a == b) return 0;
    Collators* c = collatorsFor(collationLocaleName());
    const icu::StringPiece pa(a.data(), static_cast<int32_t>(a.size()));
    const icu::StringPiece pb(b.data(), static_cast<int32_t>(b.size()));
    UErrorCode status = U_ZERO_ERROR;
    // The secondary level decides first, so "img_2" precedes "IMG_10" whatever the case. A missing
    // collator or a failed comparison passes the decision to the next level.
    if (c->secondary) {
        const int r = c->secondary->compareUTF8(pa, pb, status);
        if (U_SUCCESS(status) && r != 0) return sign(r);
    }
    // Names equal but for case or width still get a fixed order, so that a listing is stable.
    status = U_ZERO_ERROR;
    if (c->tertiary) {
        const int r = c->tertiary->compareUTF8(pa, pb, status);
        if (U_SUCCESS(status) && r != 0) return sign(r);
    }
    // Reached by texts that both collators hold equal, such as "01" and "1", whose leading zero
    // has no numeric weight; by bytes "01" comes first.
    return sign(a.compare(b));
}

namespace {
void appendSortKey(const icu::Collator* collator, const UnicodeString& text, std::string& out) {
    // A missing collator adds nothing to the key, just as the comparison skips that level.
    if (!collator) return;
    // A sort key ends in a zero byte and holds none before it, so keys laid end to end still compare
    // first by the first key.
    const int32_t length = collator->getSortKey(text, nullptr, 0);
    if (length <= 0) return;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(length));
    collator->getSortKey(text, reinterpret_cast<uint8_t*>(out.data() + start), length);
}
}  // namespace

// Lays out the secondary key, the tertiary key, a zero byte and the text itself, the same order of
// decisions as localizedStandardCompare. Keys are comparable only when made under the same
// collation locale, so keep none across a change of environment.
std::string localizedStandardSortKey(std::string_view text) {
    Collators* c = collatorsFor(collationLocaleName());
    const UnicodeString u = fromUtf8(text);
    std::string out;
    appendSortKey(c->secondary.get(), u, out);
    appendSortKey(c->tertiary.get(), u, out);
    // Texts equal to both collations keep the order of their bytes.
    out.push_back('\0');
    out.append(text);
    return out;
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part) {
    // As in the system's string search, an empty part is found nowhere.
    if (part.empty()) return false;
    // Folds case alone; accents and width still count. "CAFÉ" is found in "Café", but "cafe" is
    // not, since NFC keeps "é" as one code point.
    const FoldOptions fold{true, false, false};
    return foldText(text, fold).find(foldText(part, fold)) != std::string::npos;
}

std::vector<std::string> graphemeClusters(std::string_view input) {
    std::vector<std::string> clusters;
    if (input.empty()) return clusters;
    // The clusters joined together give this repaired copy, not necessarily the input. ICU reads
    // it in place, so it must outlive the iteration below.
    const std::string text = repairUtf8(input);
    icu::BreakIterator* breaks = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (!breaks || U_FAILURE(status)) {
        if (ut) utext_close(ut);
        // Without an iterator or text handle, each code point becomes a cluster of its own, so a
        // combining mark is separated from its base.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t start = i;
            nextCodePoint(text, i);
            clusters.emplace_back(text.substr(start, i - start));
        }
        return clusters;
    }
    // The cached iterator keeps referring to this call's text after the return, so any use must
    // set a text before moving it.
    breaks->setText(ut, status);
    // With UTF-8 text the iterator's offsets are byte offsets.
    int32_t start = breaks->first();
    // Each pair of neighbouring boundaries is one cluster. For "e", U+0301, "x" the boundaries are
    // 0, 3 and 4, giving a three-byte cluster and "x".
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        clusters.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    utext_close(ut);
    return clusters;
}

std::size_t graphemeCount(std::string_view text) { return graphemeClusters(text).size(); }

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out += nextCodePoint(text, i);
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps whatever is
    // appended here well-formed.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The lead byte carries the high bits and each following byte six more: U+00E9 gives 0xC0
        // | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encodeUtf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) appendUtf8(out, c);
    return out;
}

int generalCategory(char32_t c) { return u_charType(static_cast<UChar32>(c)); }

bool isControlCharacter(char32_t c) { return generalCategory(c) == U_CONTROL_CHAR; }

bool isFormatCharacter(char32_t c) { return generalCategory(c) == U_FORMAT_CHAR; }

bool isWhitespaceOrNewline(char32_t c) { return isWhiteSpace(c); }

bool isNewline(char32_t c) {
    switch (c) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
        default: return false;
    }
}

bool isIllegalCharacter(char32_t c) {
    if (c > 0x10FFFF) return true;
    const int category = generalCategory(c);
    // Noncharacters are unassigned (Cn) as well.
    return category == U_UNASSIGNED || category == U_SURROGATE;
}

bool isLetterOrDigit(char32_t c) {
    // U_MASK turns the category number into a single bit, so one AND tests a whole group of
    // categories.
    const auto mask = U_MASK(generalCategory(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isPunctuation(char32_t c) { return (U_MASK(generalCategory(c)) & U_GC_P_MASK) != 0; }

bool isSymbol(char32_t c) { return (U_MASK(generalCategory(c)) & U_GC_S_MASK) != 0; }

std::string toLower(std::string_view text) {
    UnicodeString u = fromUtf8(text);
    // The root locale keeps the result independent of the environment: "I" becomes "i" under a
    // Turkish setting too.
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string toUpper(std::string_view text) {
    UnicodeString u = fromUtf8(text);
    u.toUpper(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string trimWhitespace(std::string_view input) {
    const std::string text = repairUtf8(input);
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isWhiteSpace(nextCodePoint(text, next))) break;
        begin = next;
    }
    // end moves only past characters that are not white space, so inner spaces stay. For " a b ",
    // begin is 1 and end stops at 4, giving "a b"; all-white text leaves both at the end and gives
    // an empty string.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        if (!isWhiteSpace(nextCodePoint(text, i))) end = i;
    }
    return text.substr(begin, end - begin);
}

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : decodeUtf8(text)) {
        // Marks that turn the direction of the text: they could make a line read as another.
        const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                          (c >= 0x2066 && c <= 0x2069);
        char buffer[16];
        // Doubling the backslash keeps a literal backslash followed by "n" distinct from an
        // escaped newline. The named escapes must precede the general control test, which would
        // also match newline, return and tab.
        if (c == U'\\') {
            out += "\\\\";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c < 0x80 && isControlCharacter(c)) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", unsigned(c));
            out += buffer;
        } else if (bidi || isControlCharacter(c)) {
            // Takes the controls from U+0080 up and the direction marks; the braces end the
            // number, so hex digits that follow in the text cannot be read as part of it.
            std::snprintf(buffer, sizeof buffer, "\\u{%04x}", unsigned(c));
            out += buffer;
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

std::string escapeMnemonic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Working byte by byte is enough, because no byte of a multi-byte UTF-8 sequence equals "&".
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

}  // namespace platform
