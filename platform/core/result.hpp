/*
 * Carries either a value or an Error, so that a function can return its failure. A function
 * returns a plain value or an Error, the implicit constructors wrap it, and the caller tests the
 * result before reading value() or error(). The void form stores just an optional Error, so a
 * default-constructed one means success.
 */
#pragma once
// Result<T>: a value or a platform::Error.
#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/core/error.hpp"

namespace platform {

struct Failure {
    Error error;
};
inline Failure fail(Error e) { return Failure{std::move(e)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    // The index picks the alternative by position, so no conversion between T and Error can select
    // the wrong one.
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : data_(std::in_place_index<1>, std::move(f.error)) {}
    Result(Error e) : data_(std::in_place_index<1>, std::move(e)) {}
    // Takes whatever T can be built from, such as a literal for Result<std::string>. The
    // exclusions leave errors and copies to their own constructors; otherwise copying a non-const
    // Result could land here.
    template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                      !std::is_same_v<std::decay_t<U>, Result> &&
                                                      !std::is_same_v<std::decay_t<U>, Error> &&
                                                      !std::is_same_v<std::decay_t<U>, Failure>>>
    Result(U&& value) : data_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Needs ok(). With assertions compiled out, std::get throws std::bad_variant_access on a
    // failed result.
    T& value() & { assert(ok()); return std::get<0>(data_); }
    const T& value() const& { assert(ok()); return std::get<0>(data_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
    T valueOr(T fallback) const { return ok() ? std::get<0>(data_) : std::move(fallback); }

    const Error& error() const { assert(!ok()); return std::get<1>(data_); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : error_(std::move(f.error)) {}
    Result(Error e) : error_(std::move(e)) {}
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Call it only after ok() returned false, since an empty optional must not be dereferenced.
    const Error& error() const { assert(!ok()); return *error_; }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;
inline Status okStatus() { return {}; }

}  // namespace platform
