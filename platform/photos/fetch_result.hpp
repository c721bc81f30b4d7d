#pragma once
// FetchResult<T>: an immutable snapshot of the objects a fetch found, in fetch order. It holds their
// identifiers; properties are read on demand (in pages) when an object is asked for.
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::photos {

namespace detail {
// What a fetch result reads its objects from; implemented by the library.
template <typename T>
class FetchSource {
public:
    virtual ~FetchSource() = default;
    virtual std::size_t count() const = 0;
    virtual T load(std::size_t index) const = 0;
    virtual std::string localIdentifier(std::size_t index) const = 0;
    // A source of the objects at these indexes (distinct, each below count()), in this order.
    virtual std::shared_ptr<const FetchSource> objectsAt(std::vector<std::size_t> indexes) const = 0;
};
}  // namespace detail

template <typename T>
class FetchResult {
public:
    // An empty result.
    FetchResult() = default;
    explicit FetchResult(std::shared_ptr<const detail::FetchSource<T>> source) : source_(std::move(source)) {}

    // The number of objects.
    std::size_t count() const { return source_ ? source_->count() : 0; }
    bool empty() const { return count() == 0; }
    // The object at a 0-based index; the index must be below count().
    T at(std::size_t index) const { return source_->load(index); }
    T operator[](std::size_t index) const { return at(index); }
    // The first and last object, absent when the result is empty.
    std::optional<T> first() const { return empty() ? std::nullopt : std::optional<T>(at(0)); }
    std::optional<T> last() const { return empty() ? std::nullopt : std::optional<T>(at(count() - 1)); }
    // The local identifier at an index, without loading the object.
    std::string localIdentifierAt(std::size_t index) const { return source_->localIdentifier(index); }
    // The objects at these indexes (distinct, each below count()), in this order: a result that holds only
    // their identifiers, like this one, and reads their properties when they are asked for.
    FetchResult objectsAt(std::vector<std::size_t> indexes) const {
        if (indexes.empty()) return {};
        return FetchResult(source_->objectsAt(std::move(indexes)));
    }
    // Every local identifier, in fetch order.
    std::vector<std::string> localIdentifiers() const {
        std::vector<std::string> out;
        out.reserve(count());
        for (std::size_t i = 0; i < count(); ++i) out.push_back(localIdentifierAt(i));
        return out;
    }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = T;
        iterator() = default;
        iterator(const FetchResult* owner, std::size_t index) : owner_(owner), index_(index) {}
        T operator*() const { return owner_->at(index_); }
        iterator& operator++() { ++index_; return *this; }
        iterator operator++(int) { iterator old = *this; ++index_; return old; }
        bool operator==(const iterator& o) const { return index_ == o.index_; }
        bool operator!=(const iterator& o) const { return index_ != o.index_; }
        std::size_t index() const { return index_; }

    private:
        const FetchResult* owner_ = nullptr;
        std::size_t index_ = 0;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, count()); }

private:
    std::shared_ptr<const detail::FetchSource<T>> source_;
};

}  // namespace platform::photos
