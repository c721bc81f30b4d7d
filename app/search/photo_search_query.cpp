#include "app/search/photo_search_query.hpp"

#include <algorithm>

#include "platform/core/text.hpp"

namespace quillmere {

void PhotoSearchQuery::setMedia(SearchMedia m) {
    media = m;
    if (m != SearchMedia::photo) format = SearchFileFormat::all;
    if (m != SearchMedia::video) videoDuration = SearchVideoDuration::all;
    const auto bands = resolutionChoices(m);
    if (std::find(bands.begin(), bands.end(), resolution) == bands.end()) resolution = SearchResolution::all;
}

void PhotoSearchQuery::chooseFormat(SearchFileFormat f) {
    if (f != SearchFileFormat::all) setMedia(SearchMedia::photo);
    format = f;
}

void PhotoSearchQuery::chooseVideoDuration(SearchVideoDuration d) {
    if (d != SearchVideoDuration::all) setMedia(SearchMedia::video);
    videoDuration = d;
}

bool PhotoSearchQuery::matchesNameTerms(const std::vector<std::string>& candidates) const {
    return NameTermMatcher(name).matches(candidates);
}

std::vector<std::string> splitSearchTerms(std::string_view text) {
    std::vector<std::string> terms;
    std::string current;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        char32_t c = lead;
        if (lead < 0x80) {
            i += 1;
        } else {
            // One code point: decode only to learn whether it is white space.
            std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            len = std::min(len, text.size() - i);
            const std::u32string cp = platform::decodeUtf8(text.substr(i, len));
            c = cp.empty() ? 0xFFFD : cp.front();
            i += len;
        }
        if (platform::isWhitespaceOrNewline(c)) {
            if (!current.empty()) terms.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(start, i - start));
        }
    }
    if (!current.empty()) terms.push_back(std::move(current));
    return terms;
}

namespace {

// Decodes the code point at `i` (valid UTF-8 assumed, else U+FFFD) and its length.
char32_t codePointAt(std::string_view text, std::size_t i, std::size_t& length) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    char32_t cp = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    return cp;
}

// The folds of the characters before the combining marks (Latin-1 and Latin Extended), made once:
// with no mark after them they fold on their own, which covers nearly every name.
const std::string& foldOfLatin(char32_t c) {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t(0x300);
        for (char32_t cp = 0x80; cp < 0x300; ++cp) {
            std::string one;
            platform::appendUtf8(one, cp);
            t[cp] = platform::foldText(one, platform::FoldOptions{true, true, false});
        }
        return t;
    }();
    return table[c];
}

}  // namespace

std::string foldForSearch(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendFoldedForSearch(out, text);
    return out;
}

void appendFoldedForSearch(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // A run of ASCII at once: most of every file name.
            std::size_t run = i + 1;
            while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
            const std::size_t at = out.size();
            out.resize(at + (run - i));
            char* to = out.data() + at;
            for (; i < run; ++i) {
                const char a = text[i];
                *to++ = a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a;
            }
            continue;
        }
        std::size_t length = 0;
        const char32_t cp = codePointAt(text, i, length);
        std::size_t nextLength = 0;
        const bool nextIsPlain = i + length >= text.size() || static_cast<unsigned char>(text[i + length]) < 0x80 ||
                                 codePointAt(text, i + length, nextLength) < 0x300;
        if (cp < 0x300 && nextIsPlain) {
            out += foldOfLatin(cp);
            i += length;
            continue;
        }
        // Anything else: the rest of the run of non-ASCII characters, with the character before it
        // when that is ASCII (a combining mark may belong to it), through the full Unicode folding.
        std::size_t start = i;
        if (start > 0 && static_cast<unsigned char>(text[start - 1]) < 0x80 && !out.empty()) {
            --start;
            out.pop_back();
        }
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) ++i;
        out += platform::foldText(text.substr(start, i - start), platform::FoldOptions{true, true, false});
    }
}

NameTermMatcher::NameTermMatcher(std::string_view name) {
    const std::string trimmed = platform::trimWhitespace(name);
    if (trimmed.empty()) return;
    // A term of marks alone folds to nothing and is then found in any non-empty text.
    for (const std::string& term : splitSearchTerms(trimmed)) terms_.push_back(foldForSearch(term));
}

void NameTermMatcher::Candidates::add(std::string_view candidate) {
    if (candidate.empty()) return;
    appendFoldedForSearch(folded_, candidate);
    ends_.push_back(folded_.size());
}

void NameTermMatcher::Candidates::clear() {
    folded_.clear();
    ends_.clear();
}

bool NameTermMatcher::matches(const Candidates& candidates) const {
    if (terms_.empty()) return true;
    if (candidates.ends_.empty()) return false;
    // A term holds no white space, so it is found in the candidates joined by spaces exactly when it
    // is found inside one of them: each folded candidate is searched on its own.
    const std::string_view folded(candidates.folded_);
    for (const std::string& term : terms_) {
        bool found = false;
        std::size_t begin = 0;
        for (const std::size_t end : candidates.ends_) {
            if (folded.substr(begin, end - begin).find(term) != std::string_view::npos) {
                found = true;
                break;
            }
            begin = end;
        }
        if (!found) return false;
    }
    return true;
}

bool NameTermMatcher::matches(const std::vector<std::string_view>& candidates) const {
    if (terms_.empty()) return true;
    Candidates folded;
    for (std::string_view c : candidates) folded.add(c);
    return matches(folded);
}

bool NameTermMatcher::matches(const std::vector<std::string>& candidates) const {
    std::vector<std::string_view> views(candidates.begin(), candidates.end());
    return matches(views);
}

}  // namespace quillmere
