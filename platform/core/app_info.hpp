#pragma once
// Information values of the build ("QuillmereAppGroup", "QuillmereWebsiteURL",
// "CFBundleShortVersionString", "CFBundleVersion").
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> infoValue(std::string_view key);
// Tests may substitute the whole dictionary; absent restores the built-in one.
void setInfoDictionaryForTesting(std::optional<std::map<std::string, std::string>> values);

}  // namespace platform
