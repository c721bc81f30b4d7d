// The program QuillmereExtension: the File Provider host of one domain with the extension built in.
// The File Provider manager starts it as
//
//     quillmere-extension <domain identifier> <mount folder>
//
// and it serves the mount until it is told to stop (control socket, SIGTERM, SIGINT) or unmounted.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "extension/file_provider_extension.hpp"
#include "platform/core/app_info.hpp"
#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/paths.hpp"
#include "platform/fileprovider/host/host.hpp"
#include "platform/fileprovider/manager/registry.hpp"
#include "shared/catalog_bridge.hpp"
#include "shared/finder_folder_color.hpp"

namespace fs = std::filesystem;
namespace fp = platform::fileprovider;

#if QUILLMERE_JEMALLOC
// Read by jemalloc at its start. The FUSE and pool threads share one arena (one each would keep what
// a dropped listing freed as resident memory), the threads keep only small blocks of their own, and
// freed pages go back to the system within a second.
extern "C" {
const char* malloc_conf = "narenas:1,tcache_max:256,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
#endif

int main(int argc, char** argv) {
    // The same for the C library's allocator, when it is the one in use.
    mallopt(M_ARENA_MAX, 2);
    // The host holds a descriptor per file the kernel holds open, and the extension a few per request.
    platform::raiseOpenFileLimit();
    // Blocked before any thread exists, so that every thread inherits the mask and only the host's
    // own signal thread takes a termination signal (which then unmounts cleanly).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <domain identifier> <mount folder>\n", argc > 0 ? argv[0] : "quillmere-extension");
        return 64;
    }
    const std::string identifier = argv[1];
    const fs::path mountPoint = argv[2];
    const platform::Logger logger("cz.kelvo.quillmere", "provider");
    if (!fp::isValidDomainIdentifier(identifier)) {
        logger.error("File Provider host: invalid domain identifier %{public}s", identifier);
        return 64;
    }

    const auto group = platform::infoValue(quillmere::kAppGroupInfoKey);
    auto container = group ? platform::appGroupContainer(*group) : platform::Result<fs::path>(quillmere::bridgeUnreachableError());
    if (!container) {
        logger.error("File Provider host: no group container: %{public}s", container.error().message);
        return 1;
    }

    fp::HostConfiguration config;
    config.domainIdentifier = identifier;
    config.mountPoint = mountPoint;
    // Inside the group container, beside the manager's temporary folder, so that fetched files move
    // into the cache by rename.
    config.cacheDirectory = *container / "file-provider" / identifier / "cache";
    if (auto bridge = quillmere::bridgeDirectory()) config.revisionFile = *bridge / "revision";
    config.colorActionPrefix = std::string(quillmere::kFolderColorActionPrefix);
    config.folderColor = [](const std::optional<platform::Bytes>& tagData) -> std::optional<std::string> {
        auto color = quillmere::colorFromTagData(tagData);
        if (!color) return std::nullopt;
        return std::string(color->rawValue());
    };
    config.controlSocket = true;
    config.recordHostState = true;

    fp::Domain domain;
    domain.identifier = identifier;
    domain.displayName = mountPoint.filename().string();
    auto extension = quillmere::FileProviderExtension::make(domain);
    return fp::runHost(config, extension);
}
