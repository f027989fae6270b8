// Result<T, E>: a value or an error, never both. Failures travel as values; nothing here throws.
// value()/error() on the wrong side is a programming fault: it stops the process in every build,
// so that a release build never reads past the side it holds.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelm {

template <typename E>
struct Err {
    E error;
};

template <typename E>
Err(E) -> Err<E>;

// Deduces the error type from the argument: err(std::string("x")), err(AppError{...}).
template <typename E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}
inline Err<std::string> err(const char* text) {
    return Err<std::string>{std::string(text)};
}

namespace detail {
[[noreturn]] inline void wrong_side(const char* what) {
    std::fprintf(stderr, "Result: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
}  // namespace detail

struct Unit {
    friend bool operator==(Unit, Unit) { return true; }
};

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    template <typename U = T, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                          !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Result(Err<F> e) : data_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return data_.index() == 0; }
    bool is_err() const { return data_.index() == 1; }
    explicit operator bool() const { return ok(); }

    T& value() & { return checked_value(); }
    const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }
    T* operator->() { return &checked_value(); }
    const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }
    T& operator*() & { return checked_value(); }
    const T& operator*() const& { return const_cast<Result*>(this)->checked_value(); }

    E& error() & { return checked_error(); }
    const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
    E&& error() && { return std::move(checked_error()); }

    template <typename U>
    T value_or(U&& fallback) const& {
        return ok() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(fallback));
    }

    // Applies f to the error, keeping the value.
    template <typename F>
    auto map_err(F&& f) && -> Result<T, std::decay_t<std::invoke_result_t<F, E&&>>> {
        if (ok())
            return std::move(std::get<0>(data_));
        return Err{f(std::move(std::get<1>(data_)))};
    }

  private:
    T& checked_value() {
        if (!ok())
            detail::wrong_side("value() of an error");
        return *std::get_if<0>(&data_);
    }
    E& checked_error() {
        if (!is_err())
            detail::wrong_side("error() of a value");
        return *std::get_if<1>(&data_);
    }
    std::variant<T, E> data_;
};

// A result without a value: Ok is Result<void, E>{} or kelm::ok(). E need not be
// default-constructible.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(Unit) {}
    template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Result(Err<F> e) : error_(std::in_place, std::move(e.error)) {}

    bool ok() const { return !error_.has_value(); }
    bool is_err() const { return error_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {
        if (!ok())
            detail::wrong_side("value() of an error");
    }

    E& error() & { return checked_error(); }
    const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
    E&& error() && { return std::move(checked_error()); }

    template <typename F>
    auto map_err(F&& f) && -> Result<void, std::decay_t<std::invoke_result_t<F, E&&>>> {
        if (ok())
            return {};
        return Err{f(std::move(*error_))};
    }

  private:
    E& checked_error() {
        if (!is_err())
            detail::wrong_side("error() of a value");
        return *error_;
    }
    std::optional<E> error_;
};

inline Unit ok() {
    return Unit{};
}

}  // namespace kelm

// Propagates an error from an expression yielding a Result; the value is discarded.
#define KELM_TRY_VOID(expr)                                          \
    do {                                                             \
        auto kelm_try_result_ = (expr);                              \
        if (!kelm_try_result_.ok())                                  \
            return ::kelm::Err{std::move(kelm_try_result_).error()}; \
    } while (0)

// Declares `var` from the value of a Result or returns its error.
#define KELM_TRY_CONCAT_INNER(a, b) a##b
#define KELM_TRY_CONCAT(a, b) KELM_TRY_CONCAT_INNER(a, b)
#define KELM_TRY(var, expr) KELM_TRY_IMPL(var, expr, KELM_TRY_CONCAT(kelm_try_r_, __LINE__))
#define KELM_TRY_IMPL(var, expr, tmp)               \
    auto tmp = (expr);                              \
    if (!tmp.ok())                                  \
        return ::kelm::Err{std::move(tmp).error()}; \
    var = std::move(tmp).value()
