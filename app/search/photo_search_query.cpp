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

std::string foldForSearch(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    return platform::foldText(text, platform::FoldOptions{true, true, false});
}

NameTermMatcher::NameTermMatcher(std::string_view name) {
    const std::string trimmed = platform::trimWhitespace(name);
    if (trimmed.empty()) return;
    // A term of marks alone folds to nothing and is then found in any non-empty text.
    for (const std::string& term : splitSearchTerms(trimmed)) terms_.push_back(foldForSearch(term));
}

bool NameTermMatcher::matches(const std::vector<std::string_view>& candidates) const {
    if (terms_.empty()) return true;
    std::string joined;
    for (std::string_view c : candidates) {
        if (c.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined.append(c);
    }
    if (joined.empty()) return false;
    const std::string haystack = foldForSearch(joined);
    for (const std::string& term : terms_) {
        if (haystack.find(term) == std::string::npos) return false;
    }
    return true;
}

bool NameTermMatcher::matches(const std::vector<std::string>& candidates) const {
    std::vector<std::string_view> views(candidates.begin(), candidates.end());
    return matches(views);
}

}  // namespace quillmere
