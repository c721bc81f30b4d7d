/*
 * Keeps a JSON object in memory in step with a file that several processes may write, and tells
 * observers which keys changed. Writers read the file again under mutex_, apply their one change,
 * replace values_ and write the result. The directory watch leads to reload(), which compares the
 * file with values_, so a write this process made itself yields no second report. Each path
 * collects the changed keys under the lock and calls notify() after releasing it.
 */
#include "platform/desktop/settings_store.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "platform/core/file_watcher.hpp"
#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/paths.hpp"

namespace platform {

namespace {
const Logger& log() {
    static const Logger logger("cz.kelvo.quillmere", "settings");
    return logger;
}
// A settings file larger than this is not a settings file of ours.
constexpr std::size_t maxSettingsBytes = 4 * 1024 * 1024;
}  // namespace

struct SettingsStore::Watch {
    // Absent when the watch could not be registered; the destructor then has nothing to undo.
    std::optional<FileWatcher::WatchId> id;
};

std::filesystem::path SettingsStore::defaultLocation() { return configHome() / "quillmere" / "settings.json"; }

SettingsStore& SettingsStore::shared() {
    static SettingsStore store(defaultLocation());
    return store;
}

SettingsStore::SettingsStore(std::filesystem::path file, bool watch) : file_(std::move(file)) {
    values_ = readFile();
    if (!watch) return;
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    ::chmod(file_.parent_path().c_str(), 0700);
    watch_ = std::make_unique<Watch>();
    const std::string name = file_.filename().string();
    // The directory is watched rather than the file: a rename over the file gives the name a new
    // inode, which a watch on the old one would not follow. IN_MOVED_TO reports such a rename, and
    // events for other names in the directory are ignored.
    auto id = FileWatcher::shared().watch(file_.parent_path(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR,
                                          [this, name](const FileWatcher::Event& event) {
                                              if (event.name == name) reload();
                                          });
    if (id) {
        watch_->id = *id;
    } else {
        log().error("Settings are not followed across processes: %{public}s", id.error().message);
    }
}

SettingsStore::~SettingsStore() {
    // The callback captures this, so the watch is dropped before the members go.
    if (watch_ && watch_->id) FileWatcher::shared().unwatch(*watch_->id);
}

SettingsStore::Value SettingsStore::readFile() const {
    auto text = platform::readFile(file_, maxSettingsBytes);
    // A file that is missing, unreadable or over the size limit reads as an empty object without a
    // log line.
    if (!text) return Value::object();
    // Exceptions are off, so broken text comes back as a discarded value. Valid JSON of another
    // kind, such as [1], is turned away by the same test.
    auto parsed = Value::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        log().error("The settings file %{public}s is not a JSON object; it is read as empty", file_.string());
        return Value::object();
    }
    return parsed;
}

std::optional<SettingsStore::Value> SettingsStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Returns a copy made under the lock, since another thread may replace values_ right after.
    return *it;
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::string> SettingsStore::string(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A stored 2.0 is a floating-point value to the parser and reads as absent here, while number()
// accepts both 2 and 2.0.
std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::optional<double> SettingsStore::number(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// The caller holds mutex_. An error from creating the folder is not reported by itself, because
// the write that follows fails without the folder.
Status SettingsStore::writeLocked() {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    return atomicWriteFile(file_, values_.dump(2) + "\n", 0600);
}

Status SettingsStore::setValue(std::string_view key, Value v) {
    bool changed = false;
    Status written;
    std::vector<std::string> external;
    {
        std::lock_guard lock(mutex_);
        // Another process may have written since we last read: start from the file, then apply ours.
        Value fresh = readFile();
        // Collects what other processes changed since the last read. With {a:1, b:2} in memory and
        // {a:1, b:3, c:4} in the file, setting a to 5 reports b and c, then a. This has to happen
        // here: once values_ holds the fresh object, a later reload() sees no difference in them.
        for (auto& [k, val] : fresh.items()) {
            auto it = values_.find(k);
            if (k != key && (it == values_.end() || *it != val)) external.push_back(k);
        }
        for (auto& [k, val] : values_.items())
            if (k != key && !fresh.contains(k)) external.push_back(k);
        auto it = values_.find(key);
        // Compared with the last known value, and before v is moved from on the next line.
        changed = it == values_.end() || *it != v;
        fresh[std::string(key)] = std::move(v);
        values_ = std::move(fresh);
        written = writeLocked();
        if (!written) log().error("Settings could not be saved: %{public}s", written.error().message);
    }
    // Runs without mutex_, which is not recursive, so an observer may read or set values.
    for (auto& k : external) notify(k);
    if (changed) notify(std::string(key));
    return written;
}

Status SettingsStore::remove(std::string_view key) {
    bool changed = false;
    Status written;
    {
        std::lock_guard lock(mutex_);
        Value fresh = readFile();
        // Looks in both objects, so a key that only another process has added still counts as
        // removed.
        changed = values_.contains(key) || fresh.contains(key);
        fresh.erase(std::string(key));
        values_ = std::move(fresh);
        written = writeLocked();
    }
    if (changed) notify(std::string(key));
    return written;
}

void SettingsStore::reload() {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        Value fresh = readFile();
        // Two passes are needed: this one finds added and replaced keys, the next one those that
        // are gone from the file.
        for (auto& [k, val] : fresh.items()) {
            auto it = values_.find(k);
            if (it == values_.end() || *it != val) changed.push_back(k);
        }
        for (auto& [k, val] : values_.items())
            if (!fresh.contains(k)) changed.push_back(k);
        values_ = std::move(fresh);
    }
    for (auto& k : changed) notify(k);
}

SettingsStore::ObserverId SettingsStore::observe(std::string key, Observer observer) {
    std::lock_guard lock(observersMutex_);
    ObserverId id = nextObserver_++;
    // The shared pointer lets notify() hold on to a callable after its entry has been erased.
    observers_.emplace(id, std::make_pair(std::move(key), std::make_shared<Observer>(std::move(observer))));
    return id;
}

void SettingsStore::unobserve(ObserverId id) {
    {
        // Released before the wait below. notify() takes notifyMutex_ first and then
        // observersMutex_, so holding both here in the reverse order could deadlock.
        std::lock_guard lock(observersMutex_);
        observers_.erase(id);
    }
    // Wait for a notification that may be running it on another thread.
    std::lock_guard wait(notifyMutex_);
}

void SettingsStore::notify(const std::string& key) {
    // Recursive, so an observer that sets a value or removes itself can enter again on its own
    // thread. Other threads wait until this round ends.
    std::lock_guard running(notifyMutex_);
    std::vector<std::pair<ObserverId, std::shared_ptr<Observer>>> targets;
    {
        std::lock_guard lock(observersMutex_);
        for (auto& [id, entry] : observers_)
            if (entry.first.empty() || entry.first == key) targets.emplace_back(id, entry.second);
    }
    for (auto& [id, observer] : targets) {
        {
            std::lock_guard lock(observersMutex_);
            // The list is a snapshot; checking again before each call keeps an observer removed in
            // the meantime from being called.
            if (!observers_.contains(id)) continue;  // removed by an earlier observer of this change
        }
        (*observer)(key);
    }
}

}  // namespace platform
