#pragma once
// What the extension's tests share: a private home, a scripted bridge that answers requests from a
// function and records them, a stand-in domain manager, and observers and completions that a test can
// wait on with a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/extension_environment.hpp"
#include "extension/file_provider_extension.hpp"
#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager/types.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {

namespace fs = std::filesystem;
namespace fp = platform::fileprovider;
using namespace std::chrono_literals;

// An upper limit and not a pause: a wait returns as soon as its value is there, so the full time
// is spent only when nothing arrives.
inline constexpr auto kWait = 20s;

// A value that another thread delivers once; waits never outlast their deadline.
template <typename T>
class Delivered {
public:
    // The first value stays and later ones are dropped, but each delivery is counted, so a test
    // can notice a completion that was called twice.
    void deliver(T value) {
        std::lock_guard guard(state_->mutex);
        ++state_->count;
        if (!state_->value) state_->value.emplace(std::move(value));
        state_->cv.notify_all();
    }
    // Returns a copy and leaves the value in place, so it can be waited on again. A value
    // delivered before the wait began is found at once by the condition; when the limit passes,
    // the result is empty.
    std::optional<T> wait(std::chrono::milliseconds limit = kWait) const {
        std::unique_lock guard(state_->mutex);
        state_->cv.wait_for(guard, limit, [&] { return state_->value.has_value(); });
        return state_->value;
    }
    bool arrived() const {
        std::lock_guard guard(state_->mutex);
        return state_->value.has_value();
    }
    int count() const {
        std::lock_guard guard(state_->mutex);
        return state_->count;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
        int count = 0;
    };
    // Copies share this state. A completion that holds a copy can therefore still deliver after
    // the test's own variable has gone out of scope.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One request as the extension sent it.
struct SentRequest {
    CatalogRequest request;
    std::optional<fs::path> destination;
    // Recorded for the test to compare; the scripted bridge does not enforce it.
    platform::Clock::Duration timeout{};
};

// The bridge as a function: every request is recorded, then answered by `answer` (which may write the
// payload to the destination, as the real client does).
class ScriptedBridge {
public:
    using Answer = std::function<platform::Result<CatalogReply>(const CatalogRequest&, const std::optional<fs::path>&,
                                                                std::stop_token)>;

    // Affects the requests that come after it. One already being answered keeps the function it
    // started with.
    void setAnswer(Answer answer) {
        std::lock_guard guard(mutex_);
        answer_ = std::move(answer);
    }
    // Every request gets this reply.
    void reply(CatalogReply reply) {
        setAnswer([reply](const CatalogRequest&, const std::optional<fs::path>&, std::stop_token) {
            return platform::Result<CatalogReply>(reply);
        });
    }
    std::vector<SentRequest> sent() const {
        std::lock_guard guard(mutex_);
        return sent_;
    }
    std::size_t count() const {
        std::lock_guard guard(mutex_);
        return sent_.size();
    }

    // The returned function holds a pointer to this bridge, so the bridge must outlive the
    // extension that calls it.
    ExtensionEnvironment::Exchange exchange() {
        return [this](const CatalogRequest& request, const fs::path&, const std::optional<fs::path>& destination,
                      platform::Clock::Duration timeout, std::stop_token stop) -> platform::Result<CatalogReply> {
            Answer answer;
            {
                std::lock_guard guard(mutex_);
                // Recorded before it is answered, so a test can see a request that is still
                // waiting for its reply.
                sent_.push_back({request, destination, timeout});
                // The answer is copied under the lock and called outside it. Answers may block
                // until the test lets them go, and the test calls sent() and count() meanwhile;
                // with the lock held, those calls would hang.
                answer = answer_;
            }
            // With no answer set, a request succeeds with an empty reply.
            if (!answer) return CatalogReply{};
            return answer(request, destination, stop);
        };
    }

private:
    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<SentRequest> sent_;
};

// The domain manager of the extension's domain, recording the containers it was asked to signal.
class FakeDomainManager : public ExtensionDomainManager {
public:
    explicit FakeDomainManager(fs::path temporary) : temporary_(std::move(temporary)) {}
    platform::Result<fs::path> temporaryDirectoryURL() override {
        if (temporaryError) return *temporaryError;
        return temporary_;
    }
    void signalEnumerator(const fp::ItemIdentifier& container, std::function<void(platform::Status)> completion) override {
        {
            std::lock_guard guard(mutex_);
            signalled_.push_back(container);
        }
        // Called on the caller's own thread before signalEnumerator returns, and after the lock is
        // released, so the completion may itself call signalled(). The container is recorded even
        // when the signal is made to fail.
        completion(failSignals ? platform::Status(platform::fileProviderError(platform::fp_error::providerNotFound))
                               : platform::okStatus());
    }
    std::vector<std::string> signalled() const {
        std::lock_guard guard(mutex_);
        return signalled_;
    }
    const fs::path& temporary() const { return temporary_; }

    std::optional<platform::Error> temporaryError;
    std::atomic<bool> failSignals{false};

private:
    fs::path temporary_;
    mutable std::mutex mutex_;
    std::vector<std::string> signalled_;
};

// An observer of one page.
struct PageObserver : fp::EnumerationObserver {
    struct Outcome {
        std::vector<std::vector<fp::ItemPointer>> batches;
        std::optional<std::optional<fp::Page>> nextPage;  // set when finished with a page (or none)
        std::optional<platform::Error> error;
    };
    // Batches are kept apart and not joined, so a test can tell one empty batch from none at all.
    void didEnumerateItems(std::vector<fp::ItemPointer> items) override {
        std::lock_guard guard(mutex);
        outcome.batches.push_back(std::move(items));
    }
    void finishEnumeratingUpToPage(std::optional<fp::Page> next) override {
        {
            std::lock_guard guard(mutex);
            outcome.nextPage = std::move(next);
        }
        // Delivered after the outcome is stored; the other way round, a waiting test could wake
        // and copy an outcome without its page.
        finished.deliver(true);
    }
    void finishEnumeratingWithError(platform::Error error) override {
        {
            std::lock_guard guard(mutex);
            // Batches that came before the error stay in the outcome, which lets a test check that
            // none were handed over.
            outcome.error = std::move(error);
        }
        finished.deliver(true);
    }
    // Waits for the finishing call; a test fails when none comes.
    Outcome wait() {
        // A missing finish fails the test but does not stop it: the caller gets whatever has been
        // gathered so far.
        EXPECT_TRUE(finished.wait().has_value()) << "the enumeration never finished";
        std::lock_guard guard(mutex);
        return outcome;
    }

    std::mutex mutex;
    Outcome outcome;
    Delivered<bool> finished;
};

// An observer of one change enumeration.
struct ChangesObserver : fp::ChangeObserver {
    struct Outcome {
        std::vector<std::vector<fp::ItemPointer>> updates;
        // Counts the calls that report deletions, not the identifiers in them.
        int deletions = 0;
        std::optional<fp::SyncAnchor> anchor;
        std::optional<bool> moreComing;
        std::optional<platform::Error> error;
    };
    void didUpdateItems(std::vector<fp::ItemPointer> items) override {
        std::lock_guard guard(mutex);
        outcome.updates.push_back(std::move(items));
    }
    void didDeleteItemsWithIdentifiers(std::vector<fp::ItemIdentifier>) override {
        std::lock_guard guard(mutex);
        ++outcome.deletions;
    }
    void finishEnumeratingChangesUpToSyncAnchor(fp::SyncAnchor anchor, bool more) override {
        {
            std::lock_guard guard(mutex);
            outcome.anchor = std::move(anchor);
            // Set together with the anchor under one lock. Both stay empty when the enumeration
            // ends with an error.
            outcome.moreComing = more;
        }
        finished.deliver(true);
    }
    void finishEnumeratingWithError(platform::Error error) override {
        {
            std::lock_guard guard(mutex);
            outcome.error = std::move(error);
        }
        finished.deliver(true);
    }
    Outcome wait() {
        EXPECT_TRUE(finished.wait().has_value()) << "the change enumeration never finished";
        std::lock_guard guard(mutex);
        return outcome;
    }

    std::mutex mutex;
    Outcome outcome;
    Delivered<bool> finished;
};

// The outcome of one item call, one original fetch, one mutation or one error completion.
struct ItemOutcome {
    fp::ItemPointer item;
    std::optional<platform::Error> error;
};
struct FetchOutcome {
    std::optional<fs::path> url;
    fp::ItemPointer item;
    std::optional<platform::Error> error;
};
struct ErrorOutcome {
    std::optional<platform::Error> error;
};

// The lambda captures a copy of `to`, which shares its state with the test's variable. It is
// mutable because deliver() is not const.
inline fp::Extension::ItemCompletion deliverItem(Delivered<ItemOutcome>& to) {
    return [to](fp::ItemPointer item, std::optional<platform::Error> error) mutable { to.deliver({item, error}); };
}
inline fp::Extension::MutationCompletion deliverMutation(Delivered<ItemOutcome>& to) {
    // The remaining fields and the flag are dropped, so mutations can be checked with the same
    // outcome type as item calls.
    return [to](fp::ItemPointer item, fp::ItemFields, bool, std::optional<platform::Error> error) mutable {
        to.deliver({item, error});
    };
}
inline fp::Extension::FetchContentsCompletion deliverFetch(Delivered<FetchOutcome>& to) {
    return [to](std::optional<fs::path> url, fp::ItemPointer item, std::optional<platform::Error> error) mutable {
        to.deliver({url, item, error});
    };
}
inline fp::Extension::ErrorCompletion deliverError(Delivered<ErrorOutcome>& to) {
    return [to](std::optional<platform::Error> error) mutable { to.deliver({error}); };
}

inline fp::Domain testDomain() { return fp::Domain{"cz.kelvo.quillmere", "Quillmere Web"}; }

// A private home for each test, a scripted bridge and a stand-in manager; `makeExtension` builds the
// extension on them (the bridge directory exists but is served by nothing).
class ExtensionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        bridgeDir_ = temp_.folder("bridge");
        manager_ = std::make_shared<FakeDomainManager>(temp_.folder("tmp"));
        log_.emplace();
        capture_ = log_->sink();
    }
    void TearDown() override {
        // The extension is let go before the log capture ends, so anything it logs on its way out
        // is still captured.
        extension_.reset();
        log_.reset();
    }

    ExtensionEnvironment environment() {
        ExtensionEnvironment env;
        // The lambdas read the fixture's members on each call, so a test can set an error, remove
        // the manager or declare the server gone after the extension has been built.
        env.bridgeDirectory = [this]() -> platform::Result<fs::path> {
            if (bridgeError_) return *bridgeError_;
            return bridgeDir_;
        };
        env.exchange = bridge_.exchange();
        env.serverMayBeRunning = [this](const fs::path&) { return !serverGone_; };
        // The tests count the requests their steps send; pages asked for ahead have a test of their own.
        env.pagesAhead = pagesAhead_;
        env.managerForDomain = [this](const fp::Domain&) -> std::shared_ptr<ExtensionDomainManager> {
            if (noManager_) return nullptr;
            return manager_;
        };
        return env;
    }
    // Replaces any extension made earlier. The reference is good until the next call or TearDown,
    // as the fixture then gives up its hold on the object.
    FileProviderExtension& makeExtension() {
        extension_ = FileProviderExtension::make(testDomain(), environment());
        return *extension_;
    }
    // Built on first use, which gives the test body time to set its switches before environment()
    // reads them.
    FileProviderExtension& extension() {
        if (!extension_) makeExtension();
        return *extension_;
    }

    // Lists just the top level of the manager's temporary directory, so tests can check what an
    // operation left behind.
    std::vector<fs::path> temporaryFiles() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(manager_->temporary())) files.push_back(e.path());
        return files;
    }

    // Declared first because the reference below is taken from it, and members are built in order
    // of declaration and destroyed in reverse.
    TemporaryHome temp_{"quillmere-extension"};
    ScopedEnvironment& env_ = temp_.environment();
    fs::path bridgeDir_;
    std::optional<platform::Error> bridgeError_;
    bool noManager_ = false;
    bool pagesAhead_ = false;
    ScriptedBridge bridge_;
    std::atomic<bool> serverGone_{false};
    std::shared_ptr<FakeDomainManager> manager_;
    std::shared_ptr<FileProviderExtension> extension_;
    // An optional so that the capture can start in SetUp and end in TearDown, not with the
    // fixture's own lifetime.
    std::optional<LogCapture> log_;
    std::shared_ptr<platform::CaptureLogSink> capture_;
};

// Records of the kinds the tests use.
inline CatalogRecord folderRecord(std::string identifier, std::string parent, std::string name,
                                  std::optional<std::int64_t> edits = 0) {
    CatalogRecord r;
    r.identifier = std::move(identifier);
    r.parent = std::move(parent);
    r.filename = std::move(name);
    r.type = "public.folder";
    // Tests whether a value is present, not whether it is nonzero: the default 0 gives the record
    // an edits entry, while nullopt leaves it out.
    if (edits) r.edits = CollectionEdits{*edits};
    return r;
}
// Unlike for folders, the edits entry is left out unless the test passes one.
inline CatalogRecord fileRecord(std::string identifier, std::string parent, std::string name,
                                std::optional<std::int64_t> size, std::optional<std::int64_t> edits = std::nullopt,
                                std::string type = "public.jpeg") {
    CatalogRecord r;
    r.identifier = std::move(identifier);
    r.parent = std::move(parent);
    r.filename = std::move(name);
    r.type = std::move(type);
    r.documentSize = size;
    r.created = platform::dateFromSecondsSinceReferenceDate(700000000.0);
    // Fixed dates, with the change 100 seconds after the creation, so the two cannot be mixed up
    // unnoticed and do not depend on the clock.
    r.modified = platform::dateFromSecondsSinceReferenceDate(700000100.0);
    if (edits) r.edits = CollectionEdits{*edits};
    return r;
}

// Leaves the next offset and the anchor unset. As the reply to a page request this ends the
// listing; a change request treats the missing anchor as expired, so tests of changes must set
// one.
inline CatalogReply replyWith(std::vector<CatalogRecord> records) {
    CatalogReply reply;
    reply.records = std::move(records);
    return reply;
}

}  // namespace quillmere::testing
