/*
 * Holds JSON objects as vectors of members sorted by key, each key once, and gives typed access to
 * a variant of the JSON kinds. from_members establishes the order, and lookups and insertions
 * depend on it through binary search. Value's lookups go through Object, and its const operators
 * answer with one shared null when nothing is found.
 */
#include "base/json/value.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

namespace kelm::base::json {

namespace {

// Compares a member with a bare key, so that a lookup builds no temporary string.
struct KeyLess {
    bool operator()(const Member& m, std::string_view key) const {
        return std::string_view(m.first) < key;
    }
};

}  // namespace

Object::Object(std::initializer_list<Member> members)
    : Object(from_members(std::vector<Member>(members))) {}

// The strict comparison treats equal neighbours as unsorted, so duplicates reach the sort too.
// Stability keeps equal keys in input order: b:1, a:2, b:3 sorts to a:2, b:1, b:3 and is compacted
// to a:2, b:3.
Object Object::from_members(std::vector<Member> members) {
    Object o;
    bool sorted = true;
    for (std::size_t i = 1; i < members.size() && sorted; ++i)
        sorted = members[i - 1].first < members[i].first;
    if (!sorted) {
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.first < b.first; });
        // Of a run of equal keys the last one (in input order) stays.
        std::size_t out = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].first == members[i].first)
                continue;
            // Avoids moving a member onto itself while nothing has been dropped yet.
            if (out != i)
                members[out] = std::move(members[i]);
            ++out;
        }
        members.resize(out);
    }
    o.members_ = std::move(members);
    return o;
}

Object::iterator Object::find(std::string_view key) {
    // lower_bound gives the first key not less than the wanted one, which may be a different key,
    // hence the equality test.
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    return (it != members_.end() && it->first == key) ? it : members_.end();
}

Object::const_iterator Object::find(std::string_view key) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    return (it != members_.end() && it->first == key) ? it : members_.end();
}

Value* Object::get(std::string_view key) {
    auto it = find(key);
    return it == end() ? nullptr : &it->second;
}

const Value* Object::get(std::string_view key) const {
    auto it = find(key);
    return it == end() ? nullptr : &it->second;
}

// A missing key is inserted at its sorted place, which shifts later members and invalidates
// references to them.
Value& Object::operator[](std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    if (it != members_.end() && it->first == key)
        return it->second;
    return members_.emplace(it, std::string(key), Value())->second;
}

Value& Object::insert_or_assign(std::string key, Value value) {
    auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), KeyLess{});
    if (it != members_.end() && it->first == key) {
        it->second = std::move(value);
        return it->second;
    }
    return members_.emplace(it, std::move(key), std::move(value))->second;
}

bool Object::erase(std::string_view key) {
    auto it = find(key);
    if (it == end())
        return false;
    members_.erase(it);
    return true;
}

bool operator==(const Object& a, const Object& b) {
    // Insertion order does not affect the result, as both sides are sorted.
    return a.members_ == b.members_;
}

Kind Value::kind() const {
    // These numbers follow the order of the variant's alternatives; reordering them would break
    // this switch and the one in as_f64.
    switch (data_.index()) {
        case 0:
            return Kind::Null;
        case 1:
            return Kind::Bool;
        case 2:
        case 3:
            return Kind::Integer;
        case 4:
        case 5:
            return Kind::Float;
        case 6:
            return Kind::String;
        case 7:
            return Kind::Sequence;
        default:
            return Kind::Map;
    }
}

bool Value::is_i64() const {
    if (std::holds_alternative<std::int64_t>(data_))
        return true;
    // The reader stores 5 as uint64_t, so unsigned values within the signed range count as well.
    if (auto* u = std::get_if<std::uint64_t>(&data_))
        return *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return false;
}

std::optional<bool> Value::as_bool() const {
    if (auto* b = std::get_if<bool>(&data_))
        return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
    if (auto* i = std::get_if<std::int64_t>(&data_))
        return *i;
    if (is_i64())
        return static_cast<std::int64_t>(std::get<std::uint64_t>(data_));
    return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
    if (auto* u = std::get_if<std::uint64_t>(&data_))
        return *u;
    return std::nullopt;
}

// Integers are converted too, and those beyond 2^53 may be rounded.
std::optional<double> Value::as_f64() const {
    switch (data_.index()) {
        case 2:
            return static_cast<double>(std::get<std::int64_t>(data_));
        case 3:
            return static_cast<double>(std::get<std::uint64_t>(data_));
        case 4:
            return std::get<double>(data_);
        case 5:
            return static_cast<double>(std::get<float>(data_));
        default:
            return std::nullopt;
    }
}

const Value* Value::find(std::string_view key) const {
    auto* o = as_object();
    return o ? o->get(key) : nullptr;
}

Value* Value::find(std::string_view key) {
    auto* o = as_object();
    return o ? o->get(key) : nullptr;
}

const Value& Value::operator[](std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : null_value();
}

// A null becomes an empty object first, so nested writes can build a tree. On other kinds,
// std::get throws when asserts are off.
Value& Value::operator[](std::string_view key) {
    if (is_null())
        data_ = Object{};
    assert(is_object());
    return std::get<Object>(data_)[key];
}

const Value& Value::operator[](std::size_t index) const {
    auto* a = as_array();
    return (a && index < a->size()) ? (*a)[index] : null_value();
}

std::size_t Value::size() const {
    if (auto* a = as_array())
        return a->size();
    if (auto* o = as_object())
        return o->size();
    return 0;
}

// Float and double compare as doubles. Otherwise the stored alternatives must match, so integer 1
// differs from 1.0.
bool operator==(const Value& a, const Value& b) {
    const bool af = a.is_float(), bf = b.is_float();
    if (af && bf)
        return *a.as_f64() == *b.as_f64();
    return a.data_ == b.data_;
}

const Value& null_value() {
    // The static lives until program exit, so the const operators can return references to it.
    static const Value null;
    return null;
}

}  // namespace kelm::base::json
