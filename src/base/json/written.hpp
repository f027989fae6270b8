// A JSON value as a Writer wrote it. Records pass through the shell in this form, so that their
// members reach the page in the order the record declares them; a Value would put its keys in
// byte order. Only the JSON module makes one from text it wrote or checked.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "base/json/value.hpp"

namespace kelm::base::json {

class Written {
  public:
    Written() : text_("null") {}
    Written(std::nullptr_t) : Written() {}
    // Written in key order.
    Written(const Value& value);
    // Whatever makes a Value (text, numbers, objects ...), written as that Value.
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Written> &&
                                                      !std::is_same_v<std::decay_t<T>, Value> &&
                                                      std::is_constructible_v<Value, T&&>>>
    Written(T&& v) : Written(Value(std::forward<T>(v))) {}

    // Text of one JSON value that a Writer of this module produced, or that its reader read as
    // one; nothing checks it again.
    static Written trusted(std::string text) { return Written(std::move(text), 0); }

    const std::string& text() const { return text_; }
    // Read back (keys then stand in byte order).
    Value value() const;

    friend bool operator==(const Written& a, const Written& b) { return a.text_ == b.text_; }

  private:
    Written(std::string text, int) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace kelm::base::json
