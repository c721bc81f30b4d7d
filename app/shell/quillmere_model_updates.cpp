// The update check's part of the model.
#include "app/shell/quillmere_model.hpp"

namespace quillmere {

void QuillmereModel::setAvailableUpdate(std::optional<WebsiteUpdateInfo> value) {
    if (availableUpdate_ == value) return;
    availableUpdate_ = std::move(value);
    Q_EMIT availableUpdateChanged();
}

void QuillmereModel::setUpdateNote(std::optional<std::string> value) {
    if (updateNote_ == value) return;
    updateNote_ = std::move(value);
    Q_EMIT updateNoteChanged();
}

MainTask QuillmereModel::checkForUpdates(bool userInitiated) {
    const auto base = websiteURL();
    // A build without a website makes no check, and a user-started one shows no note either.
    if (!base || !services_.fetchUpdateInfo) co_return;
    const std::string version = runningVersionText();
    const std::int64_t build = runningBuildNumber();
    auto alive = alive_;
    // A named awaitable: temporaries inside a co_await expression are not safe with this compiler.
    auto asking = completion<std::optional<WebsiteUpdateInfo>>(
        *services_.executor, [this, base, version, build](std::function<void(std::optional<WebsiteUpdateInfo>)> done) {
            services_.fetchUpdateInfo(*base, version, build, std::move(done));
        });
    auto found = co_await asking;
    if (!*alive) co_return;
    // Nothing found also withdraws an earlier offer.
    setAvailableUpdate(found);
    if (userInitiated) setUpdateNote(found ? std::nullopt : std::optional<std::string>(updateNoteText(version)));
}

}  // namespace quillmere
