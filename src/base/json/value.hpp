// A JSON value. Integers are kept apart from floats: a non-negative integer is held as unsigned
// 64-bit, a negative one as signed 64-bit, so 1 and 1.0 are different values. Object members stand
// in ascending byte order of their keys whatever the order of insertion; setting a key that is
// already there replaces its value (a key repeated while reading keeps its last occurrence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kelm::base::json {

class Value;

using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// A map from text to Value kept as a vector sorted by key (byte order); cheap to build from a
// reader and to walk in order.
class Object {
  public:
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    // Bodies that touch the members stand after Value, which they need complete.
    Object();
    Object(std::initializer_list<Member> members);
    // Sorts the members; of members with equal keys the last one stays.
    static Object from_members(std::vector<Member> members);

    std::size_t size() const;
    bool empty() const;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const;
    // nullptr when the key is absent.
    Value* get(std::string_view key);
    const Value* get(std::string_view key) const;

    // Inserts null when the key is absent.
    Value& operator[](std::string_view key);
    // Sets the key's value, replacing any present one.
    Value& insert_or_assign(std::string key, Value value);
    bool erase(std::string_view key);
    void clear();

    const std::vector<Member>& members() const;

    friend bool operator==(const Object& a, const Object& b);

  private:
    std::vector<Member> members_;
};

// Array and object are called sequence and map here, as the reader's error texts call them.
enum class Kind { Null, Bool, Integer, Float, String, Sequence, Map };

class Value {
  public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                               !std::is_same_v<I, char>,
                                           int> = 0>
    Value(I i) {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0)
                data_ = static_cast<std::int64_t>(i);
            else
                data_ = static_cast<std::uint64_t>(i);
        } else {
            data_ = static_cast<std::uint64_t>(i);
        }
    }
    Value(double d) : data_(d) {}
    // Kept as a 32-bit float so that it is written in its own shortest form (0.8f -> 0.8).
    Value(float f) : data_(f) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}
    template <typename T>
    Value(const std::optional<T>& o) {
        if (o)
            *this = Value(*o);
    }

    Kind kind() const;
    bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
    bool is_bool() const { return std::holds_alternative<bool>(data_); }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_integer() const {
        return std::holds_alternative<std::int64_t>(data_) ||
               std::holds_alternative<std::uint64_t>(data_);
    }
    // An integer that fits the type (so 2^63 is u64 but not i64; -1 is i64 but not u64).
    bool is_i64() const;
    bool is_u64() const { return std::holds_alternative<std::uint64_t>(data_); }
    bool is_float() const {
        return std::holds_alternative<double>(data_) || std::holds_alternative<float>(data_);
    }
    // A float that was made from a 32-bit float.
    bool is_f32() const { return std::holds_alternative<float>(data_); }
    bool is_string() const { return std::holds_alternative<std::string>(data_); }
    bool is_array() const { return std::holds_alternative<Array>(data_); }
    bool is_object() const { return std::holds_alternative<Object>(data_); }

    // Empty when the value is not of that kind (or the integer does not fit).
    std::optional<bool> as_bool() const;
    std::optional<std::int64_t> as_i64() const;
    std::optional<std::uint64_t> as_u64() const;
    // Any number, integers converted.
    std::optional<double> as_f64() const;
    // nullptr when the value is not of that kind.
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    std::string* as_string() { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    Array* as_array() { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    Object* as_object() { return std::get_if<Object>(&data_); }

    // The member of an object; nullptr when this is no object or the key is absent.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // On an object: the member, or a null value when absent. On anything else: a null value.
    const Value& operator[](std::string_view key) const;
    // A null value becomes an empty object first; an absent key is inserted as null. Any other
    // kind is a programming fault.
    Value& operator[](std::string_view key);
    const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
    Value& operator[](const char* key) { return (*this)[std::string_view(key)]; }
    // The element of an array, or a null value when out of range or not an array.
    const Value& operator[](std::size_t index) const;
    // Number of elements or members; 0 for anything else.
    std::size_t size() const;

    // Raw access for visitors: monostate, bool, int64, uint64, double, float, string, Array,
    // Object.
    using Data = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, float,
                              std::string, Array, Object>;
    const Data& data() const { return data_; }
    Data& data() { return data_; }

    // Numbers compare by kind and value (1 != 1.0); a 32-bit float equals the double it widens to.
    friend bool operator==(const Value& a, const Value& b);

  private:
    Data data_;
};

inline Object::Object() = default;
inline std::size_t Object::size() const {
    return members_.size();
}
inline bool Object::empty() const {
    return members_.empty();
}
inline Object::iterator Object::begin() {
    return members_.begin();
}
inline Object::iterator Object::end() {
    return members_.end();
}
inline Object::const_iterator Object::begin() const {
    return members_.begin();
}
inline Object::const_iterator Object::end() const {
    return members_.end();
}
inline bool Object::contains(std::string_view key) const {
    return get(key) != nullptr;
}
inline void Object::clear() {
    members_.clear();
}
inline const std::vector<Member>& Object::members() const {
    return members_;
}

// A shared null for accessors that return a reference to a member that is absent.
const Value& null_value();

}  // namespace kelm::base::json
