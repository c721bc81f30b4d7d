#pragma once
// A registry of listeners for a controller without Qt: `observe` adds one and returns its id,
// `unobserve` ends it, and `notify` tells every listener, in the order they were added, which part of
// the controller changed. A listener may observe or unobserve from inside a notification; the round
// under way goes to the listeners that were there when it began.
#include <cstddef>
#include <functional>
#include <map>
#include <utility>

namespace platform {

template <typename Field>
class Observers {
public:
    using Observer = std::function<void(Field)>;
    using Id = std::size_t;

    Id observe(Observer observer) {
        observers_[next_] = std::move(observer);
        return next_++;
    }
    void unobserve(Id id) { observers_.erase(id); }
    void notify(Field field) const {
        const auto round = observers_;
        for (const auto& [id, observer] : round) observer(field);
    }

private:
    std::map<Id, Observer> observers_;
    Id next_ = 1;
};

}  // namespace platform
