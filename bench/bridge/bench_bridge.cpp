// Round trip of a trivial request through the bridge directory, with a server thread that answers at
// once, beside the same request and reply over a Unix socket pair as the physical reference.
//
// Goal: a median round trip under 1 ms, which means that replies are noticed through the mailbox
// watch and not through the 200 ms timer. The counters median_us and p99_us are taken over every
// round trip of a run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_home.hpp"
#include "bench/bench_support.hpp"
#include "platform/core/app_info.hpp"
#include "platform/core/file_watcher.hpp"
#include "platform/core/files.hpp"
#include "platform/core/uuid.hpp"
#include "shared/catalog_bridge.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// All three benchmarks use this one request, and both round trips are answered with the reply
// below, so their times differ by the way of transport and not by payload.
const quillmere::CatalogRequest kRequest = quillmere::catalog_request::Item{"albums"};
const std::string kReply = R"({"records":[],"anchor":"A-1","hasPayload":false})";

// Sorts the caller's samples in place, so their order in time is lost. With 200 samples the median
// is the one at index 100 and p99 the one at index 198; a single sample serves as both. Without
// samples no counter is set.
void reportLatencies(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// A private home with a bridge directory, for the whole run.
struct BridgeHome {
    fs::path bridge;
    BridgeHome() {
        // The home is made once per program, so each later BridgeHome gets the same one. It must
        // exist before the bridge directory is asked for, since it sets HOME and the XDG folders.
        quillmere::bench::temporaryHome();
        platform::setInfoDictionaryForTesting(std::map<std::string, std::string>{{"QuillmereAppGroup", "group.bench.quillmere"}});
        auto dir = quillmere::bridgeDirectory();
        if (!dir) std::abort();
        bridge = *dir;
    }
};

// Answers every new mailbox at once: "accepted", then "reply", both written atomically.
class ImmediateServer {
public:
    explicit ImmediateServer(fs::path bridge) : bridge_(std::move(bridge)) {
        auto id = platform::FileWatcher::shared().watch(bridge_, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR,
                                                        [this](const platform::FileWatcher::Event&) { poke(); });
        if (!id) std::abort();
        watch_ = *id;
        // Started last, when the watch is already in place. A poke that comes before the thread
        // runs is not lost: poked_ stays true and the first wait returns at once.
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~ImmediateServer() {
        platform::FileWatcher::shared().unwatch(watch_);
        thread_.request_stop();
        poke();
    }

private:
    void poke() {
        {
            // Changing the flag under the mutex keeps a poke from falling between the server's
            // test of it and its sleep. Several pokes before a pass merge into one, which is
            // enough because a pass scans the whole directory.
            std::lock_guard lock(mutex_);
            poked_ = true;
        }
        cv_.notify_all();
    }
    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(mutex_);
                // Also returns when a stop is requested; the pass below then runs one last time
                // before the loop ends.
                cv_.wait(lock, stop, [&] { return poked_; });
                // Cleared before the scan: a mailbox that arrives during the scan sets it again
                // and gets another pass.
                poked_ = false;
            }
            std::error_code ec;
            std::set<std::string> present;
            for (fs::directory_iterator it(bridge_, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename();
                // Passes over entries that are no mailboxes, such as "wake".
                if (!platform::isUuidString(name)) continue;
                present.insert(name);
                // A mailbox can be seen before its request is written. It is then not marked as
                // answered, so a later pass picks it up.
                if (answered_.count(name) || !fs::exists(it->path() / "request")) continue;
                auto dir = platform::openDirectoryNoFollow(it->path());
                if (!dir) continue;
                (void)quillmere::writeBridgeFileAt(dir->get(), "accepted", "");
                (void)quillmere::writeBridgeFileAt(dir->get(), "reply", kReply);
                answered_.insert(name);
            }
            // Forget mailboxes that their clients removed.
            for (auto it = answered_.begin(); it != answered_.end();) {
                // Each round trip brings a new name, so without this the set would grow through
                // the whole run.
                it = present.count(*it) ? std::next(it) : answered_.erase(it);
            }
        }
    }

    fs::path bridge_;
    platform::FileWatcher::WatchId watch_ = 0;
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool poked_ = false;
    std::set<std::string> answered_;
    // Declared last and so destroyed first: its destructor joins the thread while the mutex, the
    // condition and the set still exist.
    std::jthread thread_;
};

void BM_BridgeRoundTrip(benchmark::State& state) {
    BridgeHome home;
    ImmediateServer server(home.bridge);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reply = quillmere::exchange(kRequest, home.bridge, std::nullopt, std::chrono::seconds(15));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!reply) {
            state.SkipWithError(reply.error().message.c_str());
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(reply->anchor);
    }
    reportLatencies(state, micros);
}
// Wall time, because the calling thread spends much of a round trip waiting for the server, which
// its CPU time would not show.
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The file-system floor of one exchange without any waiting: make the mailbox, write "request" and
// "wake", remove the mailbox.
void BM_MailboxFilesOnly(benchmark::State& state) {
    BridgeHome home;
    auto bridgeFd = platform::openDirectoryNoFollow(home.bridge);
    if (!bridgeFd) {
        state.SkipWithError("bridge not readable");
        return;
    }
    // Encoded once outside the loop, so the floor holds file work and the making of a name, but no
    // encoding.
    const std::string json = quillmere::encodeCatalogRequest(kRequest);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string name = platform::newUuidString();
        if (::mkdirat(bridgeFd->get(), name.c_str(), 0700) != 0) {
            state.SkipWithError("mkdirat failed");
            break;
        }
        auto mailbox = platform::openDirectoryAtNoFollow(bridgeFd->get(), name);
        if (mailbox) (void)quillmere::writeBridgeFileAt(mailbox->get(), "request", json);
        (void)quillmere::writeBridgeFileAt(bridgeFd->get(), "wake", "");
        quillmere::removeItemQuietly(home.bridge / name);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    reportLatencies(state, micros);
}
BENCHMARK(BM_MailboxFilesOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A frame is a four-byte length in the host's byte order, which suffices within one process, and
// then the text: the 48 bytes of kReply make a frame of 52. Header and text go out in one write,
// and a partial write counts as failure.
bool writeFrame(int fd, const std::string& text) {
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += text;
    return ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// MSG_WAITALL gathers a frame that arrives in pieces. A closed or shut down peer gives a short
// count and so false, which is how the server's loop ends.
bool readFrame(int fd, std::string& text) {
    std::uint32_t length = 0;
    if (::recv(fd, &length, sizeof length, MSG_WAITALL) != static_cast<ssize_t>(sizeof length)) return false;
    text.resize(length);
    return length == 0 || ::recv(fd, text.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length);
}

// The same request and reply, encoded and decoded the same way, over a connected socket pair.
void BM_SocketPairRoundTrip(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    platform::UniqueFd client(fds[0]);
    // The thread owns its end and closes it on return, so a client waiting for a reply fails
    // instead of hanging. It is joined before `client` closes, hence the shutdown after the loop,
    // which ends its blocking read.
    std::jthread server([fd = fds[1]] {
        platform::UniqueFd own(fd);
        std::string request;
        while (readFrame(own.get(), request)) {
            if (!quillmere::decodeCatalogRequest(request).ok()) return;
            if (!writeFrame(own.get(), kReply)) return;
        }
    });
    std::vector<double> micros;
    std::string text;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!writeFrame(client.get(), quillmere::encodeCatalogRequest(kRequest)) || !readFrame(client.get(), text)) {
            state.SkipWithError("socket round trip failed");
            break;
        }
        // Decoding is inside the timed stretch, as is the encoding above.
        auto reply = quillmere::decodeCatalogReply(text);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!reply) {
            state.SkipWithError("reply not decodable");
            break;
        }
        benchmark::DoNotOptimize(reply->anchor);
    }
    ::shutdown(client.get(), SHUT_RDWR);
    reportLatencies(state, micros);
}
BENCHMARK(BM_SocketPairRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
