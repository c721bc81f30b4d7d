#pragma once
// Texts of the search window that carry a count. Each is looked up with the Czech text as key, the
// number written as "%lld" in the key, and the number then put in its place. The window uses the
// counted forms only from two selected results on.
#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmere {

// The localised `key` with each "%lld" replaced, in order, by the next of `counts`; the last count
// (the one before the counted word) picks the plural form.
std::string countedText(std::string_view key, std::initializer_list<long long> counts);

// The delete confirmation of the search window, for n pending results.
std::string deleteConfirmationTitle(long long n);
std::string deleteConfirmationButtonTitle(long long n);
std::string deleteConfirmationMessage();

}  // namespace quillmere
