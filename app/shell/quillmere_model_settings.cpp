// The login item and the metadata index as the model changes them.
#include "app/shell/quillmere_model.hpp"

namespace quillmere {

void QuillmereModel::setLaunchAtLogin(bool enabled) {
    setLoginError(std::nullopt);
    if (services_.setLoginItemEnabled) {
        if (auto changed = services_.setLoginItemEnabled(enabled); !changed) setLoginError(changed.error().message);
    }
    // Whatever happened, the item's own status is what the switches show.
    if (services_.loginItemStatus) setLoginStatus(services_.loginItemStatus());
}

void QuillmereModel::refreshLoginStatus() {
    if (services_.loginItemStatus) setLoginStatus(services_.loginItemStatus());
}

MainTask QuillmereModel::rebuildIndex() {
    if (!services_.resetIndex) co_return;
    auto alive = alive_;
    auto resetting = completion<CatalogServer::IndexStats>(
        *services_.executor,
        [this](std::function<void(CatalogServer::IndexStats)> done) { services_.resetIndex(std::move(done)); });
    auto stats = co_await resetting;
    if (*alive) setIndexStats(stats);
}

MainTask QuillmereModel::refreshIndexStats() {
    if (!services_.indexStats) co_return;
    auto alive = alive_;
    auto reading = completion<CatalogServer::IndexStats>(*services_.executor, services_.indexStats);
    auto stats = co_await reading;
    if (*alive) setIndexStats(stats);
}

}  // namespace quillmere
