#pragma once
// The enumerator of one folder of the location: its pages and its changes, each one catalog request,
// and the current sync anchor read from the server's "revision" file.
//
// Page tokens after the first carry the server's offset and anchor as the JSON object
// {"offset": <number>, "anchor": "<text>"}; sync anchors are the UTF-8 bytes of the server's anchor.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/extension_environment.hpp"
#include "platform/core/result.hpp"
#include "platform/fileprovider/manager/types.hpp"
#include "shared/catalog_request.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

class AlbumEnumerator final : public platform::fileprovider::Enumerator,
                              public std::enable_shared_from_this<AlbumEnumerator> {
public:
    struct Cursor {
        std::int64_t offset = 0;
        std::string anchor;
        bool operator==(const Cursor&) const = default;
    };

    static platform::Result<platform::fileprovider::Page> encodeCursor(const Cursor& cursor);
    // Fails unless the bytes are a JSON object with a whole-number "offset" from 0 up and an "anchor" text.
    static platform::Result<Cursor> decodeCursor(const platform::fileprovider::Page& page);

    // `environment` must be resolved (ExtensionEnvironment::resolved).
    AlbumEnumerator(PhotoFolder folder, std::shared_ptr<const ExtensionEnvironment> environment);

    const PhotoFolder& folder() const { return folder_; }

    ~AlbumEnumerator() override;

    // Later results of running requests are dropped; nothing is cancelled but a next page asked for
    // ahead.
    void invalidate() override;
    void enumerateItems(std::shared_ptr<platform::fileprovider::EnumerationObserver> observer,
                        platform::fileprovider::Page page) override;
    void enumerateChanges(std::shared_ptr<platform::fileprovider::ChangeObserver> observer,
                          platform::fileprovider::SyncAnchor anchor) override;
    // Answers at once, on the calling thread.
    void currentSyncAnchor(std::function<void(std::optional<platform::fileprovider::SyncAnchor>)> completion) override;

    // The bytes of the server's "revision" file, exactly as written; absent when it cannot be read.
    std::optional<platform::fileprovider::SyncAnchor> currentRevisionAnchor() const;

private:
    void startTask(std::function<void()> job);
    bool isInvalidated() const;
    void enumeratePage(platform::fileprovider::EnumerationObserver& observer, const platform::fileprovider::Page& page);
    void enumerateChangesNow(platform::fileprovider::ChangeObserver& observer,
                             const platform::fileprovider::SyncAnchor& anchor);

    // The next pages of a listing, asked for while the current one is handed over: the next one, and
    // after a later page the few after it, taken to be as long as the page that came. Pages asked for
    // ahead that are not among `requests` are given up. A page that came ahead has its items made on
    // the thread that asked for it.
    struct PageAhead;
    struct TakenPage {
        platform::Result<CatalogReply> reply;
        std::vector<platform::fileprovider::ItemPointer> items;  // the reply's records, made into items
    };
    void startPagesAhead(const std::vector<catalog_request::Page>& requests, const std::filesystem::path& bridge,
                         platform::Clock::Duration timeout);
    void runPageAhead(std::shared_ptr<PageAhead> ahead, const std::filesystem::path& bridge,
                      platform::Clock::Duration timeout);
    // The reply of the page asked for ahead when it is the one wanted; absent otherwise (then the page
    // is asked for now).
    std::optional<TakenPage> takePageAhead(const catalog_request::Page& request);

    const PhotoFolder folder_;
    const std::shared_ptr<const ExtensionEnvironment> env_;
    mutable std::mutex lock_;
    bool invalidated_ = false;            // guarded by lock_
    std::vector<std::shared_ptr<PageAhead>> ahead_;  // guarded by lock_
};

}  // namespace quillmere
