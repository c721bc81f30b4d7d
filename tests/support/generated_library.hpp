#pragma once
// A photo library generated for a test, and helpers that fill it through the library's own API.
//
//   quillmere::testing::TemporaryHome home;
//   quillmere::testing::GeneratedLibrary generated(home);          // <root>/library, access granted
//   auto ids = importFiles(generated.library(), {writeNoisyJpeg(home.folder("media") / "a.jpg", 64, 48)});
//   const std::string album = createAlbum(generated.library(), "Léto", ids);
//
// The free functions work on any open library; failures are reported as test failures and give empty
// identifiers.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/date.hpp"
#include "platform/photos/library.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {

// A UTC date.
platform::Date utcDate(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0);

// The bytes of a JPEG of noisy pixels (so that it does not compress to nothing); the same seed gives
// the same bytes.
std::string noisyJpeg(int width, int height, unsigned seed = 1, int quality = 90);
// Writes such a JPEG; gives the file.
std::filesystem::path writeNoisyJpeg(const std::filesystem::path& file, int width, int height, unsigned seed = 1,
                                     int quality = 90);

// Assets created from real files in one change block; gives their identifiers in the files' order.
std::vector<std::string> importFiles(platform::photos::Library& library,
                                     const std::vector<std::filesystem::path>& files);
// A new album holding the assets, put into the folder when one is named.
std::string createAlbum(platform::photos::Library& library, const std::string& title,
                        const std::vector<std::string>& assets = {},
                        const std::optional<std::string>& folder = std::nullopt);
// A new folder of albums, inside `parent` when one is named.
std::string createFolder(platform::photos::Library& library, const std::string& title,
                         const std::optional<std::string>& parent = std::nullopt);
// The identifiers of an album's assets, in the album's order.
std::vector<std::string> albumMembers(platform::photos::Library& library, const std::string& albumId);

// A library at <home root>/library that the programs started from the test find too: access is
// granted (PHOTO_LIBRARY_AUTHORIZATION) and QUILLMERE_PHOTO_LIBRARY names it.
class GeneratedLibrary {
public:
    explicit GeneratedLibrary(TemporaryHome& home);
    GeneratedLibrary(TemporaryHome& home, const std::filesystem::path& folder);

    platform::photos::Library& library() { return *library_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Closes the library (a program started later opens it alone) or opens it again.
    void close() { library_.reset(); }
    platform::photos::Library& reopen();

private:
    std::filesystem::path folder_;
    std::unique_ptr<platform::photos::Library> library_;
};

}  // namespace quillmere::testing
