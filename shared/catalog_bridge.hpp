#pragma once
// The bridge between the two programs: a private directory in the app-group container where each
// request travels through a mailbox directory of its own, and the client that sends one request and
// waits for its reply.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "platform/core/clock.hpp"
#include "platform/core/files.hpp"
#include "platform/core/result.hpp"
#include "shared/catalog_reply.hpp"
#include "shared/catalog_request.hpp"

namespace quillmere {

inline constexpr std::string_view kBridgeDirectoryName = "CatalogBridge-v1";
inline constexpr std::string_view kAppGroupInfoKey = "QuillmereAppGroup";

// Names inside the bridge directory and inside a mailbox.
namespace bridge_file {
inline constexpr std::string_view wake = "wake";
inline constexpr std::string_view request = "request";
inline constexpr std::string_view accepted = "accepted";
inline constexpr std::string_view payload = "payload";
inline constexpr std::string_view reply = "reply";
}  // namespace bridge_file

// Limits of the waits of one exchange.
inline constexpr platform::Clock::Duration kBridgeAcceptanceLimit = std::chrono::seconds(8);
inline constexpr platform::Clock::Duration kBridgeTimerInterval = std::chrono::milliseconds(200);
// A reply larger than this is refused rather than read into memory.
inline constexpr std::size_t kMaxBridgeReplyBytes = 64 * 1024 * 1024;

// "CatalogBridge-v1" in the container of the app group named by the information value
// "QuillmereAppGroup", created 0700 when missing. Fails with the unreachable error when the value is
// missing or not a valid group identifier, when there is no container, or when the container or the
// bridge directory is not a directory of this user that nobody else may write to; fails with the file
// error when the directory cannot be created.
platform::Result<std::filesystem::path> bridgeDirectory();

// File Provider error -1004 with the text that tells the user to start the application.
platform::Error bridgeUnreachableError();

// Whether a catalog server may still serve `bridge`: false only when it is known that none runs.
bool catalogServerMayBeRunning(const std::filesystem::path& bridge);

// Removes the file or directory with everything in it, without following links; errors are ignored.
void removeItemQuietly(const std::filesystem::path& path);

// Writes a file of the bridge atomically: a temporary file in the same directory, renamed over
// `name`. It is not forced to disk: mailbox files live for seconds and are worthless after a crash,
// and a sync per file would cost more than the whole round trip.
platform::Status writeBridgeFileAt(int dirFd, std::string_view name, std::string_view contents);

// The lock that a running catalog server holds on "server.lock" in its bridge directory for as long as
// it runs: a whole-file flock, which a second copy cannot take, and a whole-file open-file-description
// write lock, which clients probe (F_OFD_GETLK) without taking anything. Both go with the process.
inline constexpr std::string_view kServerLockFileName = "server.lock";
// Takes the lock; a POSIX EWOULDBLOCK error when another process holds it.
platform::Result<platform::UniqueFd> takeServerLock(const std::filesystem::path& bridge);

enum class ServerLockState {
    held,     // a server runs
    free,     // the lock file is there and nobody holds it: no server runs
    absent,   // no server ever ran with this bridge directory
    unknown,  // it cannot be told (the lock file is no regular file, or the probe is not supported)
};
ServerLockState serverLockState(int bridgeFd);

// For tests: what stat() reports of the bridge's files goes through `adjust` first, as on a stacked
// file system (a btrfs subvolume, overlayfs) that reports another device than the kernel's locks name.
// Nothing (the default) leaves it as it is.
void setBridgeStatAdjustmentForTesting(std::function<void(struct stat&)> adjust);

struct ExchangeOptions {
    // Deadlines and the periodic wake-up are measured on this clock.
    std::shared_ptr<platform::Clock> clock = platform::Clock::system();
    // Watch the mailbox for the server's writes. Tests turn it off to let the timer alone drive the
    // waits, so that they decide exactly when the client looks again.
    bool watchMailbox = true;
};

// Sends one request through a new mailbox in `bridge` and waits for its reply: "accepted" must appear
// within min(8 s, timeout), the reply within `timeout`; with no server running (its lock free) it
// fails at once. A reply with a failure comes back as that
// failure's error; a payload is moved to `destination` when one is given. A stop request ends the
// exchange at once with the cancellation error. The mailbox is removed on every way out.
platform::Result<CatalogReply> exchange(const CatalogRequest& request, const std::filesystem::path& bridge,
                                        const std::optional<std::filesystem::path>& destination,
                                        platform::Clock::Duration timeout, std::stop_token stop = {},
                                        const ExchangeOptions& options = {});

}  // namespace quillmere
