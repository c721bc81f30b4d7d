/*
 * Runs deleteSearchAssets against a photo library in a temporary folder that is filled with three
 * images for each test. The services it receives are small lambdas over fixture members, so a test
 * changes the access status by assigning a member and counts how often deletion was attempted.
 * Each test checks the returned error together with that count or the number of assets left, which
 * tells a refusal before the library is asked from one made by the library itself.
 */
#include "app/search/search_asset_deletion.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/library/library_changes.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/core/error.hpp"
#include "platform/photos/library.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using platform::photos::AuthorizationStatus;
using platform::photos::Library;

class SearchAssetDeletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX inside this buffer, so the string must be writable and holds
        // the real folder name only after the call.
        std::string pattern = (fs::path(::testing::TempDir()) / "search-delete-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        settings_ = std::make_unique<platform::SettingsStore>(root_ / "settings.json", false);
        library_ = std::make_unique<Library>(root_ / "library");
        ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
        platform::photos::Asset a;
        a.mediaType = platform::photos::MediaType::image;
        // One value inserted three times gives three assets, each with an identifier of its own.
        auto ids = library_->insertAssetsForTesting({a, a, a});
        ASSERT_TRUE(ids.ok());
        assets_ = *ids;
        services_.settings = settings_.get();
        // Reads access_ at the time of the call, so a test can change the status after SetUp.
        services_.authorization = [this] { return access_; };
        services_.deleteAssets = [this](const std::vector<std::string>& ids) {
            // Counted before performDelete runs, so an attempt that the library then refuses is
            // counted too.
            ++changes_;
            return performDelete(ids, {}, {}, *library_);
        };
    }
    void TearDown() override {
        // The confirmer is static and outlives the test, while the one set below captures a local
        // variable by reference. It has to be cleared before another test deletes something.
        Library::setDeletionConfirmer({});
        library_.reset();
        fs::remove_all(root_);
    }
    std::string itemOf(std::size_t i) {
        return "file/" + PhotoFolder::library().itemIdentifier() + "/" + encodeLocalIdentifier(assets_[i]);
    }
    // assets_ keeps all the original identifiers, so this drops by one for each deleted asset.
    std::size_t remaining() { return library_->fetchAssets(assets_).count(); }

    fs::path root_;
    std::unique_ptr<platform::SettingsStore> settings_;
    std::unique_ptr<Library> library_;
    std::vector<std::string> assets_;
    AuthorizationStatus access_ = AuthorizationStatus::authorized;
    SearchAssetDeletionServices services_;
    int changes_ = 0;
};

TEST_F(SearchAssetDeletionTest, RefusedWithoutTheSettingOrWithoutAccess) {
    // Access is authorized at this point, so the refusal comes from the setting alone.
    auto off = deleteSearchAssets({itemOf(0)}, services_);
    ASSERT_FALSE(off.ok());
    EXPECT_TRUE(off.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteNoPermission));
    ASSERT_TRUE(settings_->setBoolean("quillmere.allowDeleteAssets", true).ok());
    for (auto status : {AuthorizationStatus::denied, AuthorizationStatus::notDetermined, AuthorizationStatus::restricted}) {
        access_ = status;
        auto refused = deleteSearchAssets({itemOf(0)}, services_);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), photosAccessDeniedError());
    }
    EXPECT_EQ(changes_, 0);
    EXPECT_EQ(remaining(), 3u);
}

TEST_F(SearchAssetDeletionTest, OnlyAssetsAreDeletedAndAListWithoutAnyIsNotFound) {
    ASSERT_TRUE(settings_->setBoolean("quillmere.allowDeleteAssets", true).ok());
    access_ = AuthorizationStatus::limited;
    const std::string folderOnly = PhotoFolder::album("ALBUM").itemIdentifier();
    // Neither a folder identifier nor a malformed one names an asset. A list without assets is an
    // error, not an empty success.
    auto none = deleteSearchAssets({folderOnly, "nonsense"}, services_);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, platform::fp_error::noSuchItem);
    EXPECT_EQ(changes_, 0);

    // The folder between the two assets is skipped without failing the request. Both assets go in
    // one call, leaving 3 - 2 = 1.
    ASSERT_TRUE(deleteSearchAssets({itemOf(0), folderOnly, itemOf(2)}, services_).ok());
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(remaining(), 1u);
    EXPECT_EQ(library_->trashedAssets().size(), 2u);
}

TEST_F(SearchAssetDeletionTest, TheLibrarysOwnConfirmationCanRefuse) {
    ASSERT_TRUE(settings_->setBoolean("quillmere.allowDeleteAssets", true).ok());
    std::size_t asked = 0;
    Library::setDeletionConfirmer([&](std::size_t n) {
        asked = n;
        return false;
    });
    auto refused = deleteSearchAssets({itemOf(0), itemOf(1)}, services_);
    ASSERT_FALSE(refused.ok());
    // A declined confirmation is reported as a cancellation, so callers can tell it from a missing
    // permission.
    EXPECT_TRUE(platform::isCancellation(refused.error()));
    EXPECT_EQ(asked, 2u);
    EXPECT_EQ(remaining(), 3u);
}

}  // namespace
}  // namespace quillmere
