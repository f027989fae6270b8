// The typed decoder and encoder: one set of rules for every type, driven by the descriptions of
// describe.hpp, reading from a text (streaming, errors with " at line {} column {}") or from a
// Value (no position), and writing to text or to a Value.
//
// Reading rules, for records: keys match exactly; unknown keys are skipped (their values still
// have to be well-formed); a known key given twice fails with "duplicate field `{}`" before its
// value is read; after the whole object the first missing required field in declared order fails
// with "missing field `{}`". A record may also be given as an array of its fields in declared
// order ("invalid length {}, expected struct X with N elements" when too short). A value of the
// wrong JSON type fails with "invalid type: {found}, expected {what}", an integer out of range
// with "invalid value: integer `300`, expected u8", a number beyond the range of a 32-bit float
// likewise ("invalid value: floating point `1e39`, expected f32"). Type names: i8..i64, u8..u64,
// f32, f64, "a string", "a boolean", "a sequence", "a map", "an array of length N". A field
// marked or_digit_string also takes a string of ASCII digits as its number; any other string,
// or one beyond its range, fails as "invalid value: string \"16a\", expected u8 or a string of
// digits for `tooth`", and every other refusal of the field names it the same way.
//
// Tagged unions: the tag member may stand anywhere; the other members are first only checked for
// syntax and set aside, then replayed as the variant's fields once the tag is known. Replayed
// members (and any Value) are read with the looser rules of set-aside data: a tag may be a
// variant index, a unit may be null or {}, and surplus elements of an array form fail with
// "invalid length {}, expected N elements in sequence". Errors found while replaying take the
// position where the outer reading stopped.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/describe.hpp"
#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/value_source.hpp"
#include "base/json/writer.hpp"
#include "base/json/written.hpp"
#include "base/result.hpp"

namespace kelm::base::json {

// Codec<T>: read(source, out, expected = {}), write(writer, v), to_value(v). Specialise it for a
// type that needs its own rules; described types get theirs from their description.
template <typename T>
struct Codec;

namespace detail {

// An empty `given` means the caller has no wording of its own, so the type's default name is used.
inline std::string_view pick(std::string_view given, std::string_view fallback) {
    return given.empty() ? fallback : given;
}

// Chosen by size and signedness rather than by type, so two different 64-bit signed types both
// read as "i64" in error texts.
template <typename I>
constexpr std::string_view int_name() {
    if constexpr (std::is_signed_v<I>) {
        if constexpr (sizeof(I) == 1)
            return "i8";
        else if constexpr (sizeof(I) == 2)
            return "i16";
        else if constexpr (sizeof(I) == 4)
            return "i32";
        else
            return "i64";
    } else {
        if constexpr (sizeof(I) == 1)
            return "u8";
        else if constexpr (sizeof(I) == 2)
            return "u16";
        else if constexpr (sizeof(I) == 4)
            return "u32";
        else
            return "u64";
    }
}

// The comma fold visits the elements in tuple order, which is the declared order of the fields.
// The readers and writers below depend on that order.
template <typename Tuple, typename F>
constexpr void for_each(const Tuple& t, F&& f) {
    std::apply([&](const auto&... e) { (f(e), ...); }, t);
}

// Calls f on each element until one returns false; returns whether all returned true.
template <typename Tuple, typename F>
constexpr bool all_of(const Tuple& t, F&& f) {
    // The && fold stops at the first false, so an error raised by one element is not followed by
    // work on the next. An empty tuple gives true.
    return std::apply([&](const auto&... e) { return (f(e) && ...); }, t);
}

// Calls f on the element at index i.
template <typename Tuple, typename F>
constexpr bool at_index(const Tuple& t, std::size_t i, F&& f) {
    // The fold walks the whole tuple but calls f only where the counter equals i. An index past
    // the end calls nothing and gives false. Since f is instantiated for every element type, a
    // callback has to compile for all of them, even those it can't meet at run time.
    std::size_t n = 0;
    bool result = false;
    std::apply([&](const auto&... e) { ((n++ == i ? (result = f(e), 0) : 0), ...); }, t);
    return result;
}

// Position of the field with this key, or -1. Flattened members have no key to compare but still
// advance the counter, so the result fits both at_index and the bit positions of `seen` in
// read_fields_map.
template <typename Tuple>
constexpr int key_index(const Tuple& fields, std::string_view key) {
    int found = -1;
    int i = 0;
    for_each(fields, [&](const auto& f) {
        if constexpr (!std::remove_cvref_t<decltype(f)>::is_flatten) {
            if (found < 0 && f.key == key)
                found = i;
        }
        ++i;
    });
    return found;
}

// Works on the type alone: type_identity carries the tuple type into the lambda without needing a
// tuple object. A record without fields gives false.
template <typename Tuple>
constexpr bool has_flatten() {
    return []<typename... Fs>(std::type_identity<std::tuple<Fs...>>) {
        return (Fs::is_flatten || ...);
    }(std::type_identity<Tuple>{});
}

// The number a string of ASCII digits spells, or none: an empty string, any other character, or
// a number beyond 64 bits.
inline std::optional<std::uint64_t> digit_string_value(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so n never wraps. With n = 1844674407370955161 a further
        // digit 5 still fits and gives the 64-bit maximum; for a digit 6 the limit drops to
        // 1844674407370955160 and the string is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        // Leading zeros do no harm: "007" gives 7.
        n = n * 10 + digit;
    }
    return n;
}

// Wording for a refused digit-string field. The description's own text wins; otherwise the type
// and key are combined, as in: u8 or a string of digits for `tooth`.
template <typename I>
std::string digit_string_expected(std::string_view given, std::string_view key) {
    if (!given.empty())
        return std::string(given);
    return std::string(int_name<I>())
        .append(" or a string of digits for `")
        .append(key)
        .append("`");
}

// Anything but a string goes to the ordinary integer codec with the same `what`, so a wrong type
// or an out-of-range number also names the field.
template <typename S, typename I>
bool read_integer_or_digits(S& src, I& out, std::string_view what) {
    if (src.peek_kind() != Peek::String)
        return Codec<I>::read(src, out, what);
    std::string_view s;
    if (!src.read_string(s))
        return false;
    const auto n = digit_string_value(s);
    // digit_string_value only guards the 64-bit limit; the limits of the target type are checked
    // here. For a u8, "300" parses to 300 and is then refused, with `out` left as it was.
    if (!n || !std::in_range<I>(*n))
        return src.fail(invalid_value(found_string(s), what));
    out = static_cast<I>(*n);
    return true;
}

template <typename S, typename F, typename O>
bool read_member(S& src, O& out, const F& f) {
    using M = typename F::member_type;
    // Two stages: the member's type decides at compile time whether digit strings are possible at
    // all, then the field's own flag decides at run time. Without the flag the member is read by
    // its plain codec at the end.
    if constexpr (reads_digit_string<M>::value) {
        if (f.digit_string) {
            if constexpr (is_unsigned_integer<M>) {
                return read_integer_or_digits(src, out.*(f.member),
                                              digit_string_expected<M>(f.expected, f.key));
            } else {
                using E = typename M::value_type;
                // The field's own `expected` text describes the sequence, so it goes to read_each,
                // while the elements get a text built from their integer type and the key. The
                // string is a local because every element's read refers to it.
                const std::string what = digit_string_expected<E>({}, f.key);
                return Codec<M>::read_each(src, out.*(f.member), f.expected, [&](E& e) {
                    return read_integer_or_digits(src, e, what);
                });
            }
        }
    }
    return Codec<M>::read(src, out.*(f.member), f.expected);
}

// Fills the fields of `out` from the object ahead; keys for which skip(key) holds are passed
// over. Flattened members are read afterwards from the same object.
template <typename S, typename O, typename Fields, typename Skip>
bool read_fields_map(S& src, O& out, const Fields& fields, const Skip& skip) {
    // Taken before the object is opened, so that each flattened member can later read the same
    // object again from its beginning.
    const auto start = src.mark();
    if (!src.begin_map())
        return false;
    // One bit per position in the field tuple, flattened members included. The mask has 64 bits,
    // so a description may hold at most 64 positions; a higher index would shift out of range.
    std::uint64_t seen = 0;
    MapState st;
    for (;;) {
        std::string_view key;
        bool has = false;
        if (!src.next_key(st, key, has))
            return false;
        if (!has)
            break;
        // `skip` is asked first, so a key claimed by an outer record or by a union's tag is passed
        // over even when this record has a field of the same name.
        const int idx = skip(key) ? -1 : key_index(fields, key);
        if (idx < 0) {
            if (!src.begin_value() || !src.skip_value())
                return false;
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << idx;
        // For fields a and b, the object {"a":1,"b":2,"a":3} sets bit 1, then bit 2, and the third
        // key finds bit 1 already set.
        if (seen & bit)
            return src.fail(duplicate_field(key));
        seen |= bit;
        if (!src.begin_value())
            return false;
        // key_index never returns a flattened position, so the `return false` branch isn't
        // reached; it is there because the callback must compile for every field type.
        if (!at_index(fields, static_cast<std::size_t>(idx), [&](const auto& f) {
                if constexpr (std::remove_cvref_t<decltype(f)>::is_flatten)
                    return false;
                else
                    return read_member(src, out, f);
            }))
            return false;
    }
    if (!src.end_map())
        return false;
    // Counts flattened members too. It has to advance once per tuple position, or the bits read
    // here would no longer match those set through key_index.
    int i = 0;
    const bool complete = all_of(fields, [&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        const bool met = (seen >> i++) & 1;
        if constexpr (!F::is_flatten) {
            if (!met) {
                // An absent optional is emptied, even if it is also marked defaulted, so an object
                // that is reused keeps no old value. An absent defaulted field is left alone and
                // keeps what `out` already held, which for from_text is its initial value.
                if constexpr (is_optional<typename F::member_type>::value)
                    (out.*(f.member)).reset();
                else if (!f.defaulted)
                    return src.fail(missing_field(f.key));
            }
        }
        return true;
    });
    if (!complete)
        return false;
    if constexpr (has_flatten<Fields>()) {
        // The object has been read to its end by now and its syntax is known to be good. This mark
        // is where reading must continue after the flattened members have been replayed from
        // `start`.
        const auto end = src.mark();
        const bool ok = all_of(fields, [&](const auto& f) {
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (F::is_flatten) {
                using M = typename F::member_type;
                // Each flattened member starts over from the opening of the object, since the one
                // before it has moved the source.
                src.rewind(start);
                const bool was = src.enter_content();
                // The inner record sees the whole object but passes over the keys this record owns
                // and those it was itself told to skip. Through nested flattening the conditions
                // add up. Keys of a sibling flattened record are simply unknown here; if two
                // siblings describe the same key, each of them reads it.
                const bool r = read_fields_map(
                    src, out.*(f.member), description_of<M>.fields,
                    [&](std::string_view k) { return skip(k) || key_index(fields, k) >= 0; });
                // Puts back the mode found on entry instead of switching it off, because this call
                // may itself run inside a replay.
                src.exit_content(was);
                return r;
            } else {
                return true;
            }
        });
        // Done on failure as well: fail_here has to be called with the source standing after the
        // object, not somewhere inside the replay.
        src.rewind(end);
        if (!ok)
            return src.fail_here();
    }
    return true;
}

// Fills the fields of `out` from the elements ahead, in declared order; `length` gives the
// expected-length text of a short array.
template <typename S, typename O, typename Fields, typename Length>
bool read_fields_seq(S& src, O& out, const Fields& fields, SeqState& st, const Length& length) {
    // Counts the elements really read. It differs from the number of fields when flattened or
    // defaulted fields took none.
    std::size_t consumed = 0;
    const bool ok = all_of(fields, [&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (F::is_flatten) {
            // A flattened member has no place in the array form; it takes no element and keeps its
            // present contents.
            return true;
        } else {
            bool has = false;
            if (!src.next_element(st, has))
                return false;
            if (!has) {
                // Only a defaulted field may lack its element. Unlike in the object form, a
                // trailing optional isn't enough: for a record of a required and an optional
                // field, [1] fails with length 1 and 2 elements expected.
                if (f.defaulted)
                    return true;
                src.end_seq();
                // `length` is a callback so that the expected-length text is built only when it is
                // needed.
                return src.fail(invalid_length(consumed, length()));
            }
            if (!read_member(src, out, f))
                return false;
            ++consumed;
            return true;
        }
    });
    if (!ok)
        return false;
    return src.end_fixed_seq(st, consumed);
}

// Gives "struct X with 1 element" but "struct X with 2 elements"; zero also takes the plural.
inline std::string count_text(std::string_view prefix, std::size_t n) {
    std::string s(prefix);
    s.append(" with ");
    s.append(std::to_string(n));
    s.append(n == 1 ? " element" : " elements");
    return s;
}

// Number of elements in the array form, so flattened members count as 0. The trailing + 0 makes
// the fold valid for a record without fields.
template <typename Fields>
constexpr std::size_t field_count() {
    return []<typename... Fs>(std::type_identity<std::tuple<Fs...>>) {
        return ((Fs::is_flatten ? 0 : 1) + ... + 0);
    }(std::type_identity<Fields>{});
}

// Writes members only; the caller opens and closes the object. That lets flattened records land
// directly among the outer members at their declared place, and lets a tagged union put its tag in
// front.
template <typename O, typename Fields>
void write_fields(Writer& w, const O& v, const Fields& fields) {
    for_each(fields, [&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        using M = typename F::member_type;
        if constexpr (F::is_flatten) {
            write_fields(w, v.*(f.member), description_of<M>.fields);
        } else {
            if constexpr (is_optional<M>::value) {
                // Applies to optionals marked omit_absent. An empty optional without the mark is
                // still written, as null.
                if (f.omit_absent && !(v.*(f.member)).has_value())
                    return;
            }
            w.key(f.key);
            Codec<M>::write(w, v.*(f.member));
        }
    });
}

// The counterpart of write_fields for a Value, with the same flattening and omission rules. If two
// fields share a key, the later one replaces the earlier.
template <typename O, typename Fields>
void fields_to_object(Object& obj, const O& v, const Fields& fields) {
    for_each(fields, [&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        using M = typename F::member_type;
        if constexpr (F::is_flatten) {
            fields_to_object(obj, v.*(f.member), description_of<M>.fields);
        } else {
            if constexpr (is_optional<M>::value) {
                if (f.omit_absent && !(v.*(f.member)).has_value())
                    return;
            }
            obj.insert_or_assign(std::string(f.key), Codec<M>::to_value(v.*(f.member)));
        }
    });
}

// Chosen by the type of a description: records, tagged unions, untagged unions and name lists each
// have a specialisation below. The primary template has no body, so a description of another kind
// doesn't compile.
template <typename T>
struct DescribedCodec;

template <typename T, typename... Fs>
struct DescribedCodec<RecordDesc<T, Fs...>> {
    using Fields = std::tuple<Fs...>;
    // An array has no place for flattened members, so a record that has them accepts the object
    // form only.
    static constexpr bool flat = has_flatten<Fields>();

    template <typename S>
    static bool read(S& src, T& out, std::string_view expected = {}) {
        const auto& d = description_of<T>;
        switch (src.peek_kind()) {
            case Peek::Map:
                return read_fields_map(src, out, d.fields, [](std::string_view) { return false; });
            case Peek::Seq:
                if constexpr (!flat) {
                    if (!src.begin_seq())
                        return false;
                    SeqState st;
                    return read_fields_seq(src, out, d.fields, st, [&] {
                        return count_text(std::string("struct ").append(d.name),
                                          field_count<Fields>());
                    });
                }
                // For a record with flattened members the block above is compiled away, and an
                // array ends in the type error below.
                [[fallthrough]];
            default:
                // The most specific wording wins: the text passed by the enclosing field, then the
                // one in the type's description, then the plain struct name.
                if (!expected.empty())
                    return src.invalid_type(expected);
                if (!d.expected.empty())
                    return src.invalid_type(d.expected);
                return src.invalid_type(std::string("struct ").append(d.name));
        }
    }
    static void write(Writer& w, const T& v) {
        w.begin_object();
        write_fields(w, v, description_of<T>.fields);
        w.end_object();
    }
    static Value to_value(const T& v) {
        Object obj;
        fields_to_object(obj, v, description_of<T>.fields);
        return obj;
    }
};

template <typename T, typename... Vs>
struct DescribedCodec<TaggedDesc<T, Vs...>> {
    static constexpr std::size_t N = sizeof...(Vs);
    // The tags in declared order, built at compile time. Position i here is the variant index used
    // by read_tag and with_variant, and the whole list goes into the unknown-variant error.
    static constexpr auto tags = [] {
        std::array<std::string_view, N> t{};
        std::size_t i = 0;
        for_each(description_of<T>.variants, [&](const auto& v) { t[i++] = v.tag; });
        return t;
    }();

    // Turns the tag ahead into a variant index. A string works in every mode. A number is accepted
    // only in set-aside data; read directly from text it drops to the type error at the end.
    template <typename S>
    static bool read_tag(S& src, std::size_t& index) {
        constexpr std::string_view kIdentifier = "variant identifier";
        switch (src.peek_kind()) {
            case Peek::String: {
                std::string_view s;
                if (!src.read_string(s))
                    return false;
                for (std::size_t i = 0; i < N; ++i) {
                    if (tags[i] == s) {
                        index = i;
                        return true;
                    }
                }
                return src.fail(unknown_variant(s, tags));
            }
            case Peek::Number:
                if (src.content()) {
                    Number n;
                    if (!src.read_number(n))
                        return false;
                    // A negative or fractional number is refused as a wrong type, while an
                    // unsigned one that is too large is a wrong value. With three variants, 2
                    // selects the last one and 3 fails with "variant index 0 <= i < 3".
                    if (n.kind != Number::Kind::U64)
                        return src.fail(invalid_type(found_number(n), kIdentifier));
                    if (n.u >= N)
                        return src.fail(invalid_value(
                            found_integer(n.u),
                            std::string("variant index 0 <= i < ").append(std::to_string(N))));
                    index = static_cast<std::size_t>(n.u);
                    return true;
                }
                [[fallthrough]];
            default:
                return src.invalid_type(kIdentifier);
        }
    }

    // Reads the fields of variant `index` with f(source, alternative, fields, variant desc).
    template <typename F>
    static bool with_variant(std::size_t index, T& out, F&& f) {
        return at_index(description_of<T>.variants, index, [&](const auto& vd) {
            using Alt = typename std::remove_cvref_t<decltype(vd)>::type;
            // Replaces whatever `out` held before any field is read, so a failed read leaves a
            // partly filled alternative behind. Emplacing by type also requires that each
            // alternative type occurs once in the variant.
            Alt& alt = out.template emplace<Alt>();
            return f(alt, vd);
        });
    }

    template <typename S>
    static bool read(S& src, T& out, std::string_view expected = {}) {
        const auto& d = description_of<T>;
        switch (src.peek_kind()) {
            case Peek::Map: {
                // The object is read twice from here: the first pass finds the tag and checks
                // syntax, the second fills the fields of the chosen alternative. This is what lets
                // the tag stand after the members that depend on it.
                const auto start = src.mark();
                if (!src.begin_map())
                    return false;
                MapState st;
                std::size_t index = 0;
                bool tagged = false;
                for (;;) {
                    std::string_view key;
                    bool has = false;
                    if (!src.next_key(st, key, has))
                        return false;
                    if (!has)
                        break;
                    const bool is_tag = key == d.tag_key;
                    // Checked as soon as the second tag key appears, before its value, so the
                    // first tag is never overwritten.
                    if (is_tag && tagged)
                        return src.fail(duplicate_field(d.tag_key));
                    if (!src.begin_value())
                        return false;
                    if (is_tag) {
                        if (!read_tag(src, index))
                            return false;
                        tagged = true;
                    } else if (!src.skip_value()) {
                        // The value can't be interpreted yet, because its type depends on a tag
                        // that may still follow. In {"r":2,"kind":"circle"} with tag key "kind", r
                        // is only stepped over here and gets its value in the replay.
                        return false;
                    }
                }
                if (!src.end_map())
                    return false;
                // Can be decided only after the last member, since the tag may come at any place.
                if (!tagged)
                    return src.fail(missing_field(d.tag_key));
                const auto end = src.mark();
                src.rewind(start);
                const bool was = src.enter_content();
                const bool ok = with_variant(index, out, [&](auto& alt, const auto& vd) {
                    // The tag key is skipped in the replay; a variant field with the same name
                    // would therefore never be filled from it.
                    return read_fields_map(src, alt, vd.fields,
                                           [&](std::string_view k) { return k == d.tag_key; });
                });
                // Mode and position are restored whether or not the replay succeeded, and before
                // fail_here, so a failure is reported from behind the object.
                src.exit_content(was);
                src.rewind(end);
                return ok || src.fail_here();
            }
            case Peek::Seq: {
                if (!src.begin_seq())
                    return false;
                SeqState st;
                bool has = false;
                if (!src.next_element(st, has))
                    return false;
                if (!has) {
                    src.end_seq();
                    return src.fail(missing_field(d.tag_key));
                }
                std::size_t index = 0;
                // In the array form the tag must be the first element, because the rest have no
                // keys to tell them apart.
                if (!read_tag(src, index))
                    return false;
                const auto fields_start = src.mark();
                // The position alone isn't enough to resume in the middle of an array; the element
                // state right after the tag is saved with it. The loop below changes `st` while it
                // checks the remaining elements.
                const SeqState fields_state = st;
                for (;;) {
                    if (!src.next_element(st, has))
                        return false;
                    if (!has)
                        break;
                    if (!src.skip_value())
                        return false;
                }
                if (!src.end_seq())
                    return false;
                const auto end = src.mark();
                src.rewind(fields_start);
                const bool was = src.enter_content();
                const bool ok = with_variant(index, out, [&](auto& alt, const auto& vd) {
                    // read_fields_seq modifies the state it is given, so the replay works on a
                    // copy of the saved one.
                    SeqState fst = fields_state;
                    return read_fields_seq(src, alt, vd.fields, fst, [&] {
                        using VF = std::remove_cvref_t<decltype(vd.fields)>;
                        // Neither this number nor the count of elements read includes the tag. For
                        // a variant with two fields, ["circle",1] reports length 1 with 2 elements
                        // expected.
                        return count_text(std::string("struct variant ")
                                              .append(d.name)
                                              .append("::")
                                              .append(vd.name),
                                          field_count<VF>());
                    });
                });
                src.exit_content(was);
                src.rewind(end);
                return ok || src.fail_here();
            }
            default:
                if (!expected.empty())
                    return src.invalid_type(expected);
                if (!d.expected.empty())
                    return src.invalid_type(d.expected);
                return src.invalid_type(std::string("internally tagged enum ").append(d.name));
        }
    }

    // Calls f with the alternative held and its description. All variants are tried, but get_if
    // gives a pointer for the active one only.
    template <typename F>
    static void visit(const T& v, F&& f) {
        for_each(description_of<T>.variants, [&](const auto& vd) {
            using Alt = typename std::remove_cvref_t<decltype(vd)>::type;
            if (auto* alt = std::get_if<Alt>(&v))
                f(*alt, vd);
        });
    }
    static void write(Writer& w, const T& v) {
        visit(v, [&](const auto& alt, const auto& vd) {
            w.begin_object();
            // The tag goes first, so a reader of the text knows the variant before its fields.
            w.key(description_of<T>.tag_key);
            w.string(vd.tag);
            write_fields(w, alt, vd.fields);
            w.end_object();
        });
    }
    static Value to_value(const T& v) {
        Object obj;
        visit(v, [&](const auto& alt, const auto& vd) {
            fields_to_object(obj, alt, vd.fields);
            // Stored after the fields so that the tag wins if a field uses the same key.
            obj.insert_or_assign(std::string(description_of<T>.tag_key), vd.tag);
        });
        return obj;
    }
};

template <typename T, typename... Alts>
struct DescribedCodec<UntaggedDesc<T, Alts...>> {
    template <typename S>
    static bool read(S& src, T& out, std::string_view = {}) {
        const auto start = src.mark();
        // Checks the syntax of the whole value once and finds its end. A malformed value is
        // therefore reported as such and not as a value that matches no variant.
        if (!src.skip_value())
            return false;
        const auto end = src.mark();
        // Tries the alternatives in declared order and stops at the first that reads. Order
        // matters: with an integer listed before a double, 1 becomes the integer and 1.5 fails
        // there and becomes the double; listed the other way round, the double would take both.
        const bool matched = ([&] {
            src.rewind(start);
            const bool was = src.enter_content();
            // A fresh object for each attempt. `out` is assigned only after a full success, so a
            // failed attempt leaves no trace in it.
            Alts alt{};
            const bool ok = Codec<Alts>::read(src, alt);
            src.exit_content(was);
            if (ok)
                out = std::move(alt);
            return ok;
        }() || ...);
        // An attempt may stop anywhere inside the value, so the source is moved to its end before
        // either result is returned.
        src.rewind(end);
        if (matched)
            return true;
        // Replaces the errors of the single attempts, which would each describe only one
        // alternative.
        return src.fail(Error{std::string("data did not match any variant of untagged enum ")
                                  .append(description_of<T>.name)});
    }
    static void write(Writer& w, const T& v) {
        std::visit(
            [&](const auto& alt) { Codec<std::remove_cvref_t<decltype(alt)>>::write(w, alt); }, v);
    }
    static Value to_value(const T& v) {
        return std::visit(
            [](const auto& alt) {
                return Codec<std::remove_cvref_t<decltype(alt)>>::to_value(alt);
            },
            v);
    }
};

template <typename E, std::size_t N>
struct DescribedCodec<NamesDesc<E, N>> {
    // texts and values are parallel arrays: the text found at i selects the value at i. An unknown
    // text fails with the full list of names and leaves `out` alone.
    template <typename S>
    static bool match(S& src, std::string_view s, E& out) {
        const auto& d = description_of<E>;
        for (std::size_t i = 0; i < N; ++i) {
            if (d.texts[i] == s) {
                out = d.values[i];
                return true;
            }
        }
        return src.fail(unknown_variant(s, d.texts));
    }

    template <typename S>
    static bool read(S& src, E& out, std::string_view = {}) {
        const Peek k = src.peek_kind();
        if (k == Peek::String) {
            std::string_view s;
            return src.read_string(s) && match(src, s, out);
        }
        if (!src.content()) {
            // Streaming: a string, or {"name": null}; anything else is no value of this kind.
            if (k != Peek::Map)
                return src.expected_value();
            // The key is read as a plain string because it is the variant's name, not a field. An
            // empty object therefore fails here: what follows the brace is no string.
            if (!src.begin_map())
                return false;
            if (src.peek_kind() != Peek::String)
                return src.invalid_type("variant identifier");
            std::string_view s;
            if (!src.read_string(s) || !match(src, s, out) || !src.begin_value())
                return false;
            if (src.peek_kind() != Peek::Null)
                return src.invalid_type("unit");
            return src.read_null() && src.end_enum_map();
        }
        if (k != Peek::Map)
            return src.invalid_type("string or map");
        // Set-aside data can tell its number of members up front, so an object with none or
        // several is refused before its key is compared.
        std::size_t n = 0;
        if (!src.map_size(n))
            return false;
        if (n != 1)
            return src.fail(invalid_value(found_map, "map with a single key"));
        MapState st;
        std::string_view key;
        bool has = false;
        if (!src.begin_map() || !src.next_key(st, key, has) || !match(src, key, out) ||
            !src.begin_value())
            return false;
        // The unit: null or an empty object.
        const Peek u = src.peek_kind();
        if (u == Peek::Null) {
            if (!src.read_null())
                return false;
        } else if (u == Peek::Map) {
            std::size_t m = 0;
            if (!src.map_size(m))
                return false;
            if (m != 0)
                return src.invalid_type("unit");
            // Even an empty object has to be walked through: next_key finds that there is no
            // member, then end_map closes it.
            MapState inner;
            std::string_view k2;
            if (!src.begin_map() || !src.next_key(inner, k2, has) || !src.end_map())
                return false;
        } else {
            return src.invalid_type("unit");
        }
        // The object has exactly one member, so this call finds no further key; it moves the
        // source to the point where end_map can close it.
        return src.next_key(st, key, has) && src.end_map();
    }

    // Returns the first text listed for the value. If two names share a value, both can be read
    // but the first is written. For a value that isn't listed the view has a null data pointer,
    // which keeps it distinct from a listed name that is empty.
    static std::string_view text(E v) {
        const auto& d = description_of<E>;
        for (std::size_t i = 0; i < N; ++i)
            if (d.values[i] == v)
                return d.texts[i];
        return {};
    }
    static void write(Writer& w, E v) {
        const auto t = text(v);
        // Tests the pointer and not the length, so only an unlisted value becomes null; to_value
        // makes the same choice.
        if (t.data() == nullptr)
            w.null();
        else
            w.string(t);
    }
    static Value to_value(E v) {
        const auto t = text(v);
        return t.data() == nullptr ? Value() : Value(t);
    }
};

}  // namespace detail

// Connects a described type to its reader and writer. The description is a constant, so its type
// is stripped of const to match the specialisations above.
template <Described T>
struct Codec<T> : detail::DescribedCodec<std::remove_cvref_t<decltype(description_of<T>)>> {};

template <>
struct Codec<bool> {
    template <typename S>
    static bool read(S& src, bool& out, std::string_view expected = {}) {
        const Peek k = src.peek_kind();
        if (k == Peek::True || k == Peek::False)
            return src.read_bool(out);
        return src.invalid_type(detail::pick(expected, "a boolean"));
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Value to_value(bool v) { return v; }
};

// bool has its own codec above, and plain char is left out. The one-byte integers signed char and
// unsigned char are distinct types from char and remain numbers.
template <typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> {
    template <typename S>
    static bool read(S& src, I& out, std::string_view expected = {}) {
        const std::string_view what = detail::pick(expected, detail::int_name<I>());
        if (src.peek_kind() != Peek::Number)
            return src.invalid_type(what);
        Number n;
        if (!src.read_number(n))
            return false;
        // The kind tells which member of Number is filled, and in_range compares by mathematical
        // value across signedness: -1 for an unsigned type is refused and not wrapped.
        switch (n.kind) {
            case Number::Kind::U64:
                if (!std::in_range<I>(n.u))
                    return src.fail(invalid_value(found_integer(n.u), what));
                out = static_cast<I>(n.u);
                return true;
            case Number::Kind::I64:
                if (!std::in_range<I>(n.i))
                    return src.fail(invalid_value(found_integer(n.i), what));
                out = static_cast<I>(n.i);
                return true;
            case Number::Kind::F64:
                break;
        }
        // Reached for the F64 kind. It is refused as a wrong type without asking whether the value
        // happens to be whole.
        return src.fail(invalid_type(found_float(n.d), what));
    }
    static void write(Writer& w, I v) {
        // Widened to 64 bits first, which loses nothing and picks the signed or unsigned overload
        // of the writer.
        if constexpr (std::is_signed_v<I>)
            w.integer(static_cast<std::int64_t>(v));
        else
            w.integer(static_cast<std::uint64_t>(v));
    }
    static Value to_value(I v) { return Value(v); }
};

template <typename F>
requires(std::is_same_v<F, double> || std::is_same_v<F, float>) struct Codec<F> {
    template <typename S>
    static bool read(S& src, F& out, std::string_view expected = {}) {
        if (src.peek_kind() != Peek::Number)
            return src.invalid_type(
                detail::pick(expected, std::is_same_v<F, float> ? "f32" : "f64"));
        Number n;
        if (!src.read_number(n))
            return false;
        switch (n.kind) {
            case Number::Kind::U64:
                // Integers are accepted for floating-point targets and rounded where needed:
                // 9007199254740993 becomes 9007199254740992 as a double.
                out = static_cast<F>(n.u);
                break;
            case Number::Kind::I64:
                out = static_cast<F>(n.i);
                break;
            case Number::Kind::F64:
                // A double beyond the float range would narrow to infinity, which the writer
                // cannot give back; it is refused like an integer out of range.
                if constexpr (std::is_same_v<F, float>) {
                    // Both tests are needed: only a finite number that would turn infinite is
                    // refused, while one that is already infinite isn't blamed on the narrowing.
                    if (std::isfinite(n.d) && !std::isfinite(static_cast<float>(n.d)))
                        return src.fail(
                            invalid_value(found_float(n.d), detail::pick(expected, "f32")));
                }
                out = static_cast<F>(n.d);
                break;
        }
        return true;
    }
    static void write(Writer& w, F v) {
        if constexpr (std::is_same_v<F, float>)
            w.f32(v);
        else
            w.f64(v);
    }
    static Value to_value(F v) { return Value(v); }
};

template <>
struct Codec<std::string> {
    template <typename S>
    static bool read(S& src, std::string& out, std::string_view expected = {}) {
        if (src.peek_kind() != Peek::String)
            return src.invalid_type(detail::pick(expected, "a string"));
        std::string_view s;
        if (!src.read_string(s))
            return false;
        // read_string hands out a view, so the text is copied into storage that `out` owns.
        out.assign(s);
        return true;
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Value to_value(const std::string& v) { return v; }
};

template <>
struct Codec<Value> {
    template <typename S>
    static bool read(S& src, Value& out, std::string_view = {}) {
        return src.read_value(out);
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
    static Value to_value(const Value& v) { return v; }
};

template <>
struct Codec<Object> {
    template <typename S>
    static bool read(S& src, Object& out, std::string_view expected = {}) {
        if (src.peek_kind() != Peek::Map)
            return src.invalid_type(detail::pick(expected, "a map"));
        Value v;
        if (!src.read_value(v))
            return false;
        // The kind was checked to be a map before reading, so the value just read holds an object
        // and the pointer can be dereferenced.
        out = std::move(*v.as_object());
        return true;
    }
    static void write(Writer& w, const Object& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            w.value(e);
        }
        w.end_object();
    }
    static Value to_value(const Object& v) { return v; }
};

// Read from text, a value keeps the text it was written in (a number beyond 2^53 keeps its
// digits); read from a Value, it is written in key order.
template <>
struct Codec<Written> {
    template <typename S>
    static bool read(S& src, Written& out, std::string_view = {}) {
        if constexpr (std::is_same_v<S, TextSource>) {
            if (src.peek_kind() == Peek::Eof)
                return src.expected_value();
            // Two marks around skip_value enclose exactly the bytes of the value. They are copied
            // as they stand, so digits, member order and inner blanks are kept, and skip_value has
            // checked the syntax on the way.
            const char* start = src.mark().p;
            if (!src.skip_value())
                return false;
            out = Written::trusted(std::string(start, src.mark().p));
        } else {
            Value v;
            if (!src.read_value(v))
                return false;
            out = Written(v);
        }
        return true;
    }
    static void write(Writer& w, const Written& v) { w.written(v); }
    static Value to_value(const Written& v) { return v.value(); }
};

template <typename T>
struct Codec<std::optional<T>> {
    // null empties the optional and is consumed here, so the inner codec never sees it. With
    // nested optionals it is the outermost that becomes empty.
    template <typename S>
    static bool read(S& src, std::optional<T>& out, std::string_view expected = {}) {
        if (src.peek_kind() == Peek::Null) {
            out.reset();
            return src.read_null();
        }
        // The value is created before it is read, so after a failure the optional holds a partly
        // read value and isn't empty.
        return Codec<T>::read(src, out.emplace(), expected);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
    static Value to_value(const std::optional<T>& v) {
        return v ? Codec<T>::to_value(*v) : Value();
    }
};

template <typename T, typename A>
struct Codec<std::vector<T, A>> {
    template <typename S>
    static bool read(S& src, std::vector<T, A>& out, std::string_view expected = {}) {
        // `expected` describes the sequence and isn't passed on; a bad element is reported with
        // the element type's own name.
        return read_each(src, out, expected, [&](T& e) { return Codec<T>::read(src, e); });
    }
    // With read_element(element) reading each element from `src`.
    template <typename S, typename R>
    static bool read_each(S& src, std::vector<T, A>& out, std::string_view expected,
                          R&& read_element) {
        if (src.peek_kind() != Peek::Seq)
            return src.invalid_type(detail::pick(expected, "a sequence"));
        if (!src.begin_seq())
            return false;
        // Cleared only after the array has been opened, so a value of the wrong type leaves the
        // old contents in place.
        out.clear();
        SeqState st;
        for (;;) {
            bool has = false;
            if (!src.next_element(st, has))
                return false;
            if (!has)
                return src.end_seq();
            // The element is created in the vector and filled there; when its read fails, the
            // vector keeps the elements so far plus the unfinished one.
            if (!read_element(out.emplace_back()))
                return false;
        }
    }
    static void write(Writer& w, const std::vector<T, A>& v) {
        w.begin_array();
        for (const auto& e : v)
            Codec<T>::write(w, e);
        w.end_array();
    }
    static Value to_value(const std::vector<T, A>& v) {
        Array a;
        a.reserve(v.size());
        for (const auto& e : v)
            a.push_back(Codec<T>::to_value(e));
        return a;
    }
};

template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
    static std::string expected_text() {
        return std::string("an array of length ").append(std::to_string(N));
    }
    template <typename S>
    static bool read(S& src, std::array<T, N>& out, std::string_view expected = {}) {
        if (src.peek_kind() != Peek::Seq)
            return expected.empty() ? src.invalid_type(expected_text())
                                    : src.invalid_type(expected);
        if (!src.begin_seq())
            return false;
        SeqState st;
        for (std::size_t i = 0; i < N; ++i) {
            bool has = false;
            if (!src.next_element(st, has))
                return false;
            if (!has) {
                src.end_seq();
                // The index equals the number of elements already read: [1,2] for a length of 3
                // fails at i = 2 with "invalid length 2, expected an array of length 3". The
                // caller's own wording is used for a wrong type only.
                return src.fail(invalid_length(i, expected_text()));
            }
            if (!Codec<T>::read(src, out[i]))
                return false;
        }
        // All N slots are filled; the source is told that count and deals with whatever is left in
        // the array.
        return src.end_fixed_seq(st, N);
    }
    static void write(Writer& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const auto& e : v)
            Codec<T>::write(w, e);
        w.end_array();
    }
    static Value to_value(const std::array<T, N>& v) {
        Array a;
        for (const auto& e : v)
            a.push_back(Codec<T>::to_value(e));
        return a;
    }
};

// A map from text to T; a repeated key keeps its last value.
template <typename T, typename C, typename A>
struct Codec<std::map<std::string, T, C, A>> {
    template <typename S>
    static bool read(S& src, std::map<std::string, T, C, A>& out, std::string_view expected = {}) {
        if (src.peek_kind() != Peek::Map)
            return src.invalid_type(detail::pick(expected, "a map"));
        if (!src.begin_map())
            return false;
        out.clear();
        MapState st;
        for (;;) {
            std::string_view key;
            bool has = false;
            if (!src.next_key(st, key, has))
                return false;
            if (!has)
                return src.end_map();
            // The key is only a view handed out by the source, so it is copied before reading the
            // value moves the source on.
            std::string k(key);
            // A new value for every member: with {"a":[1],"a":[2]} the second read doesn't build
            // on the first, and a ends as [2].
            T v{};
            if (!src.begin_value() || !Codec<T>::read(src, v))
                return false;
            out.insert_or_assign(std::move(k), std::move(v));
        }
    }
    static void write(Writer& w, const std::map<std::string, T, C, A>& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            Codec<T>::write(w, e);
        }
        w.end_object();
    }
    static Value to_value(const std::map<std::string, T, C, A>& v) {
        Object o;
        for (const auto& [k, e] : v)
            o.insert_or_assign(k, Codec<T>::to_value(e));
        return o;
    }
};

// ---- entry points --------------------------------------------------------------------------

// The text must hold exactly one value, with only whitespace around it.
template <typename T>
Result<T, Error> from_text(std::string_view text, Budget budget = {}) {
    // `out` starts value-initialised, which is where absent defaulted fields get their values.
    // end_document runs only after a successful read and refuses text left behind the value, so
    // the error taken is that of the first step that failed.
    TextSource src(text, budget);
    T out{};
    if (!Codec<T>::read(src, out) || !src.end_document())
        return err(src.take_error());
    return out;
}

template <typename T>
Result<T, Error> from_value(const Value& v) {
    // A Value is a single complete value by construction, so there is no end-of-document check
    // here.
    ValueSource src(v);
    T out{};
    if (!Codec<T>::read(src, out))
        return err(src.take_error());
    return out;
}

// Compact text; records in declared field order, objects of Values in key order.
template <typename T>
std::string to_text(const T& v) {
    std::string out;
    Writer w(out);
    Codec<T>::write(w, v);
    return out;
}

// Two-space indentation, one member or element per line.
template <typename T>
std::string to_pretty_text(const T& v) {
    std::string out;
    Writer w(out, true);
    Codec<T>::write(w, v);
    return out;
}

template <typename T>
Value to_value(const T& v) {
    return Codec<T>::to_value(v);
}

// The record as the shell carries it: compact text, records in declared field order.
template <typename T>
Written to_written(const T& v) {
    // Goes through text and not through a Value, because a Value would bring the members into key
    // order.
    return Written::trusted(to_text(v));
}

}  // namespace kelm::base::json
