/*
 * Holds most of the model's setters and the logic that turns several fields into a connection
 * state and one status line. The shared setter helper stores first and emits second, so a slot
 * that reads the model back sees the new value. applyDomainState combines a domain lookup with the
 * stored authorization and catalog readiness, so both have to be up to date before it runs.
 * statusText only reads the resulting flags and error texts.
 */
#include "app/shell/quillmere_model.hpp"

#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

// Stores `value` and emits `changed` only when it differs from what was there.
template <typename T, typename Signal>
void assign(QuillmereModel* model, T& field, T value, Signal changed) {
    // Two empty optionals compare equal, so clearing an error that is already clear emits nothing.
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(model->*changed)();
}

}  // namespace

// An undecided status is not a refusal, so statusText can still ask for access instead of
// reporting a block.
bool accessRefused(PhotosAuthorization status) {
    return status == PhotosAuthorization::denied || status == PhotosAuthorization::restricted;
}

bool domainNeedsDisplayNameUpdate(const FinderDomain& domain) {
    return domain.identifier == kFinderDomainIdentifier && !domain.hidden && !domain.disconnected &&
           domain.displayName != kFinderDomainDisplayName;
}

// The body reads services_, since the parameter has been moved from. The login status is assigned
// without its signal because nothing can be connected to the object yet.
QuillmereModel::QuillmereModel(ShellServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    loadExportOptions();
    if (services_.loginItemStatus) loginStatus_ = services_.loginItemStatus();
}

// Coroutines such as rebuildIndex hold their own copy of this shared cell and test it after
// co_await, before they touch a member.
QuillmereModel::~QuillmereModel() { *alive_ = nullptr; }

FinderDomain QuillmereModel::ourDomain() {
    FinderDomain d;
    d.identifier = kFinderDomainIdentifier;
    d.displayName = kFinderDomainDisplayName;
    return d;
}

void QuillmereModel::setSelection(std::optional<PhotoFolder> value) {
    assign(this, selection_, std::move(value), &QuillmereModel::selectionChanged);
}
void QuillmereModel::setSearchFolder(PhotoFolder value) {
    assign(this, searchFolder_, std::move(value), &QuillmereModel::searchFolderChanged);
}
// loadAlbums relies on this order: the signal goes out before the selection is adjusted, so a
// directly connected slot may still see a selection that the new rows lack.
void QuillmereModel::setAlbums(std::vector<AlbumChoice> value) {
    albums_ = std::move(value);
    Q_EMIT albumsChanged();
}
void QuillmereModel::setIndexStats(CatalogServer::IndexStats value) {
    assign(this, indexStats_, value, &QuillmereModel::indexStatsChanged);
}
void QuillmereModel::setRegistered(bool value) { assign(this, registered_, value, &QuillmereModel::registeredChanged); }
void QuillmereModel::setConnected(bool value) { assign(this, connected_, value, &QuillmereModel::connectedChanged); }
void QuillmereModel::setAwaitingEnable(bool value) {
    assign(this, awaitingEnable_, value, &QuillmereModel::awaitingEnableChanged);
}
void QuillmereModel::setConnecting(bool value) { assign(this, connecting_, value, &QuillmereModel::connectingChanged); }
void QuillmereModel::setCatalogReady(bool value) {
    assign(this, catalogReady_, value, &QuillmereModel::catalogReadyChanged);
}
void QuillmereModel::setCatalogError(std::optional<std::string> value) {
    assign(this, catalogError_, std::move(value), &QuillmereModel::catalogErrorChanged);
}
void QuillmereModel::setConnectionError(std::optional<std::string> value) {
    assign(this, connectionError_, std::move(value), &QuillmereModel::connectionErrorChanged);
}
void QuillmereModel::setFinderNotice(std::optional<std::string> value) {
    assign(this, finderNotice_, std::move(value), &QuillmereModel::finderNoticeChanged);
}
void QuillmereModel::setAuthorization(PhotosAuthorization value) {
    assign(this, authorization_, value, &QuillmereModel::authorizationChanged);
}
void QuillmereModel::setError(std::optional<std::string> value) {
    assign(this, error_, std::move(value), &QuillmereModel::errorChanged);
}
void QuillmereModel::setLoginStatus(platform::LoginItemStatus value) {
    assign(this, loginStatus_, value, &QuillmereModel::loginStatusChanged);
}
void QuillmereModel::setLoginError(std::optional<std::string> value) {
    assign(this, loginError_, std::move(value), &QuillmereModel::loginErrorChanged);
}

// An empty domain clears all three flags. An enabled, connected domain with access granted but
// catalogReady_ false gives registered true, awaitingEnable false and connected false, which
// statusText words as merely registered.
void QuillmereModel::applyDomainState(const std::optional<FinderDomain>& domain) {
    setRegistered(domain.has_value());
    setAwaitingEnable(domain && !domain->userEnabled);
    // The setters of authorization_ and catalogReady_ do not recompute this flag; it changes after
    // them only when this method runs again.
    setConnected(domain && domain->userEnabled && !domain->disconnected && accessGranted(authorization_) &&
                 catalogReady_);
}

// The first match wins: a running attempt hides older errors, and a catalog error hides a
// connection error.
std::string QuillmereModel::statusText() const {
    using platform::localized;
    if (connecting_) return localized("Připojuji Fotky…");
    // The system, not one named platform, is what refuses access here.
    if (accessRefused(authorization_)) return localized("Systém nepovoluje přístup ke knihovně Fotky.");
    if (catalogError_) return *catalogError_;
    if (connectionError_) return *connectionError_;
    if (awaitingEnable_) return localized("Finder čeká na povolení rozšíření");
    if (registered_ && !accessGranted(authorization_)) return localized("Quillmere potřebuje přístup ke knihovně Fotky");
    // Has to come before the plain registered case, which is also true for a connected domain and
    // would hide this text.
    if (connected_) return localized("Fotky jsou připojené");
    if (registered_) return localized("Umístění Quillmere je zaregistrované");
    return localized("Fotky se zatím ve Finderu nezobrazují");
}

}  // namespace quillmere
