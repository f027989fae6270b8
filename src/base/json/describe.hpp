// Record descriptions: short, constexpr lists that drive both the typed decoder and the encoder
// (decode.hpp). A type is described by a function found through argument-dependent lookup, in
// the type's own namespace:
//
//   struct MobilityToothEntry { std::uint8_t tooth = 0; std::uint8_t grade = 0; };
//   constexpr auto describe_json(json::For<MobilityToothEntry>) {
//       return json::record<MobilityToothEntry>("MobilityToothEntry",
//                                               json::field("tooth", &MobilityToothEntry::tooth),
//                                               json::field("grade", &MobilityToothEntry::grade));
//   }
//
// Kinds of description:
// - record<T>(name, fields...): an object with named fields (also read from an array of the
//   fields in declared order); written in declared field order.
// - tagged<V>(name, tag_key, variant<Alt>(name, tag, fields...)...): V is a std::variant of the
//   Alt types; one flat object whose tag_key member names the variant (tag written first).
// - untagged<V, Alts...>(name): the first of Alts that reads; written as the held Alt.
// - names<E>(name, json::name(E::A, "a")...): an enumeration written as its text.
//
// Fields: field(key, &T::member) is required, except that a std::optional member is absent when
// missing or null. .or_default() keeps the record's own default when the key is missing.
// .omit_if_absent() leaves an empty optional out when writing (otherwise it is written as null).
// .expecting(text) replaces the expected-value text of the member's type in error texts.
// .or_digit_string() lets an unsigned integer member, or each element of a list of them, also
// be given as a string of ASCII digits (nothing else, no sign, no blanks), read as the number it
// spells; its refusals name the key ("expected u8 or a string of digits for `tooth`").
// flatten(&T::member) reads the member record's fields from the same object, after the record's
// own fields (the member's type must be a record).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace kelm::base::json {

template <typename T>
struct For {};

template <typename T>
inline constexpr bool is_unsigned_integer =
    std::is_unsigned_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// The members .or_digit_string() applies to: an unsigned integer, or a list of them.
template <typename T>
struct reads_digit_string : std::bool_constant<is_unsigned_integer<T>> {};
template <typename T, typename A>
struct reads_digit_string<std::vector<T, A>> : std::bool_constant<is_unsigned_integer<T>> {};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename O, typename M>
struct Field {
    using owner_type = O;
    using member_type = M;
    static constexpr bool is_flatten = false;

    std::string_view key;
    M O::*member;
    bool defaulted = false;
    bool omit_absent = false;
    bool digit_string = false;
    std::string_view expected{};

    constexpr Field or_default() const {
        Field f = *this;
        f.defaulted = true;
        return f;
    }
    constexpr Field omit_if_absent() const {
        static_assert(is_optional<M>::value, "omit_if_absent needs a std::optional member");
        Field f = *this;
        f.omit_absent = true;
        return f;
    }
    constexpr Field expecting(std::string_view text) const {
        Field f = *this;
        f.expected = text;
        return f;
    }
    constexpr Field or_digit_string() const {
        static_assert(reads_digit_string<M>::value,
                      "or_digit_string needs an unsigned integer member or a list of them");
        Field f = *this;
        f.digit_string = true;
        return f;
    }
};

template <typename O, typename M>
constexpr Field<O, M> field(std::string_view key, M O::*member) {
    return Field<O, M>{key, member};
}

template <typename O, typename M>
struct Flatten {
    using owner_type = O;
    using member_type = M;
    static constexpr bool is_flatten = true;
    M O::*member;
};

template <typename O, typename M>
constexpr Flatten<O, M> flatten(M O::*member) {
    return Flatten<O, M>{member};
}

template <typename T, typename... Fs>
struct RecordDesc {
    using type = T;
    std::string_view name;
    std::tuple<Fs...> fields;
    std::string_view expected{};  // empty: "struct {name}"

    constexpr RecordDesc expecting(std::string_view text) const {
        RecordDesc r = *this;
        r.expected = text;
        return r;
    }
};

template <typename T, typename... Fs>
constexpr RecordDesc<T, Fs...> record(std::string_view name, Fs... fields) {
    static_assert(sizeof...(Fs) <= 64, "a record has at most 64 fields");
    return RecordDesc<T, Fs...>{name, std::tuple<Fs...>{fields...}};
}

template <typename Alt, typename... Fs>
struct VariantDesc {
    using type = Alt;
    std::string_view name;
    std::string_view tag;
    std::tuple<Fs...> fields;
};

template <typename Alt, typename... Fs>
constexpr VariantDesc<Alt, Fs...> variant(std::string_view name, std::string_view tag,
                                          Fs... fields) {
    return VariantDesc<Alt, Fs...>{name, tag, std::tuple<Fs...>{fields...}};
}

template <typename T, typename... Vs>
struct TaggedDesc {
    using type = T;
    std::string_view name;
    std::string_view tag_key;
    std::tuple<Vs...> variants;
    std::string_view expected{};  // empty: "internally tagged enum {name}"
};

template <typename T, typename... Vs>
constexpr TaggedDesc<T, Vs...> tagged(std::string_view name, std::string_view tag_key,
                                      Vs... variants) {
    return TaggedDesc<T, Vs...>{name, tag_key, std::tuple<Vs...>{variants...}};
}

template <typename T, typename... Alts>
struct UntaggedDesc {
    using type = T;
    std::string_view name;
};

template <typename T, typename... Alts>
constexpr UntaggedDesc<T, Alts...> untagged(std::string_view name) {
    return UntaggedDesc<T, Alts...>{name};
}

template <typename E>
struct Name {
    E value;
    std::string_view text;
};

template <typename E>
constexpr Name<E> name(E value, std::string_view text) {
    return Name<E>{value, text};
}

template <typename E, std::size_t N>
struct NamesDesc {
    using type = E;
    std::string_view name;
    std::array<E, N> values;
    std::array<std::string_view, N> texts;
};

template <typename E, typename... Ns>
constexpr NamesDesc<E, sizeof...(Ns)> names(std::string_view name, Ns... entries) {
    return NamesDesc<E, sizeof...(Ns)>{name, {entries.value...}, {entries.text...}};
}

// The description of T, found through describe_json(For<T>) in T's namespace.
template <typename T>
concept Described = requires {
    describe_json(For<T>{});
};

template <Described T>
inline constexpr auto description_of = describe_json(For<T>{});

}  // namespace kelm::base::json
