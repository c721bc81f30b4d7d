#pragma once
// The filter set of one search, as the search window edits it and the search engine runs it.
#include <string>
#include <string_view>
#include <vector>

#include "app/search/search_filters.hpp"

namespace quillmere {

struct PhotoSearchQuery {
    CaptureDateSelection date;
    std::string name;  // name terms, matched by matchesNameTerms
    SearchMedia media = SearchMedia::all;
    SearchSize size = SearchSize::all;
    SearchOrientation orientation = SearchOrientation::all;
    SearchResolution resolution = SearchResolution::all;
    SearchFileFormat format = SearchFileFormat::all;  // photos only
    SearchVideoDuration videoDuration = SearchVideoDuration::all;  // videos only
    bool favoritesOnly = false;
    bool locationRequired = false;
    int minRating = 0;  // 0 to 5

    // Every control that changes the media goes through here, so that the other filters stay
    // compatible with it: a format survives only photos, a duration only videos, and a resolution band
    // only a media whose bands list it.
    void setMedia(SearchMedia media);
    // The format and duration pickers: a format other than `all` first switches to photos, a duration
    // other than `all` first switches to videos.
    void chooseFormat(SearchFileFormat format);
    void chooseVideoDuration(SearchVideoDuration duration);

    // True when the trimmed name is empty; otherwise every term of it must occur in the non-empty
    // candidates joined by one space, ignoring case and diacritics ("cesky" finds "Český").
    bool matchesNameTerms(const std::vector<std::string>& candidates) const;

    bool operator==(const PhotoSearchQuery&) const = default;
};

// The pieces of a text between runs of white space (every Unicode white-space character); no empty
// pieces.
std::vector<std::string> splitSearchTerms(std::string_view text);

// The name test with the terms folded once, for a search that tests many assets.
class NameTermMatcher {
public:
    explicit NameTermMatcher(std::string_view name);
    // No terms: every candidate list matches.
    bool isEmpty() const { return terms_.empty(); }
    bool matches(const std::vector<std::string>& candidates) const;
    bool matches(const std::vector<std::string_view>& candidates) const;

    // Candidates folded as they are added, so that a second test with more of them folds only the
    // new ones; clear() keeps the memory for the next asset.
    class Candidates {
    public:
        void add(std::string_view candidate);
        void clear();

    private:
        friend class NameTermMatcher;
        std::string folded_;               // the folded candidates one after another
        std::vector<std::size_t> ends_;    // where each one ends in folded_
    };
    bool matches(const Candidates& candidates) const;

private:
    std::vector<std::string> terms_;  // folded
};

// Case- and diacritic-folded text in NFC, for substring tests; ASCII text takes a fast path.
std::string foldForSearch(std::string_view text);
// The same, appended to `out`.
void appendFoldedForSearch(std::string& out, std::string_view text);

}  // namespace quillmere
