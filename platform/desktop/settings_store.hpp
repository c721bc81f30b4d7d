#pragma once
// The user's settings of the application: one JSON object in $XDG_CONFIG_HOME/quillmere/settings.json
// (0600, written atomically). Values keep their JSON type, so a stored Boolean is never read back as
// the text "no". Observers hear of a changed key once per change, whether this process made it or
// another one did (the file is watched).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"

namespace platform {

class SettingsStore {
public:
    using Value = nlohmann::ordered_json;
    // Called with the key whose value changed (added, replaced or removed). Changes made by this
    // process are reported on the thread that made them, after the file was written; changes made by
    // other processes on the file watcher's thread.
    using Observer = std::function<void(const std::string& key)>;
    using ObserverId = std::uint64_t;

    // The store of $XDG_CONFIG_HOME/quillmere/settings.json, created on first use, watched.
    static SettingsStore& shared();
    static std::filesystem::path defaultLocation();

    // A store over any file; `watch` follows writes of other processes.
    explicit SettingsStore(std::filesystem::path file, bool watch = true);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::filesystem::path& file() const { return file_; }

    std::optional<Value> value(std::string_view key) const;
    // Typed reads: a value of another JSON type reads as absent.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;  // integral numbers only
    std::optional<double> number(std::string_view key) const;         // any number

    bool boolean(std::string_view key, bool fallback) const { return boolean(key).value_or(fallback); }
    std::string string(std::string_view key, std::string_view fallback) const {
        auto v = string(key);
        return v ? *v : std::string(fallback);
    }

    // Stores a value and writes the file. Observers of the key hear of it only when the stored value
    // changed. A failed write keeps the value in memory for this run and is returned.
    Status setValue(std::string_view key, Value value);
    Status setBoolean(std::string_view key, bool v) { return setValue(key, Value(v)); }
    Status setString(std::string_view key, std::string_view v) { return setValue(key, Value(std::string(v))); }
    Status setInteger(std::string_view key, std::int64_t v) { return setValue(key, Value(v)); }
    Status remove(std::string_view key);

    // An empty key observes every key.
    ObserverId observe(std::string key, Observer observer);
    // After it returns, the observer is not running and will not be called again (unless it is the
    // caller itself, from inside a notification).
    void unobserve(ObserverId id);

    // Reads the file again and reports the keys that differ from what was known.
    void reload();

private:
    struct Watch;
    void notify(const std::string& key);
    Value readFile() const;
    Status writeLocked();

    std::filesystem::path file_;
    mutable std::mutex mutex_;  // guards values_; never held while observers run
    Value values_ = Value::object();
    std::mutex observersMutex_;
    std::map<ObserverId, std::pair<std::string, std::shared_ptr<Observer>>> observers_;
    ObserverId nextObserver_ = 1;
    std::recursive_mutex notifyMutex_;  // held while observers run, so unobserve can wait for them
    std::unique_ptr<Watch> watch_;
};

}  // namespace platform
