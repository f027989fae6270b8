// Reading JSON text. Strict JSON: no comments, no trailing commas, no byte-order mark; only space,
// tab, line feed and carriage return count as whitespace; control characters inside strings,
// lone surrogate escapes and invalid UTF-8 are refused. Nesting deeper than 127 arrays or objects
// fails with "recursion limit exceeded". Integers beyond 64 bits are read as floats, -0 as the
// integer 0; floats too large for a double fail ("number out of range") and too small ones become
// 0. A repeated key keeps its last value. Every error carries " at line {} column {}", the column
// counting the bytes of the line consumed when the error was found. A reading may be given a
// budget for the memory its values hold (see Budget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/error.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"

namespace kelm::base::json {

// The most memory the values read from a text may hold: `per_text_byte` times the text's size,
// and never less than `floor` bytes; the default is no bound. What is counted is what the reader
// allocates for them (array and object storage, also while it grows, and the heap part of
// strings), so a reading that would pass the bound fails before the memory is taken, with
// "too many values: reading them would take more than {} bytes of memory for {} bytes of text".
struct Budget {
    std::size_t per_text_byte = std::numeric_limits<std::size_t>::max();
    std::size_t floor = 0;

    std::size_t bytes_for(std::size_t text_bytes) const;
};

// The text of exactly one JSON value, with only whitespace around it.
Result<Value, Error> parse(std::string_view text, Budget budget = {});

// What the next value is, before it is read.
enum class Peek : std::uint8_t { Null, True, False, Number, String, Seq, Map, Invalid, Eof };

struct Number {
    enum class Kind : std::uint8_t { U64, I64, F64 };
    Kind kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
};

// The number as the error texts describe it: "integer `5`", "floating point `1.5`".
std::string found_number(const Number& n);

struct SeqState {
    bool first = true;
};
struct MapState {
    bool first = true;
};

// A reading position in a text, as the typed decoder drives it. Every operation returns false on
// failure and leaves the error in error(). While replaying members that were set aside (content
// mode, see decode.hpp), errors get no position of their own: the caller gives them the position
// where the outer reading stopped.
class TextSource {
  public:
    explicit TextSource(std::string_view text, Budget budget = {})
        : begin_(text.data()),
          p_(text.data()),
          end_(text.data() + text.size()),
          limit_(budget.bytes_for(text.size())) {}

    Peek peek_kind() {
        skip_ws();
        if (p_ == end_)
            return Peek::Eof;
        return kPeek.v[static_cast<unsigned char>(*p_)];
    }

    // Each reads the value peek_kind() announced.
    bool read_null();
    bool read_bool(bool& out);
    bool read_number(Number& out);
    // The view lives until the next string is read.
    bool read_string(std::string_view& out);
    bool read_value(Value& out);
    bool skip_value();
    // Fails with "invalid type: {found}, expected {expected}" for the next value (scalars are
    // consumed to describe them; arrays and objects are not).
    bool invalid_type(std::string_view expected);

    bool begin_seq();
    bool next_element(SeqState& st, bool& has);
    bool end_seq();
    // After `consumed` elements of a fixed-length form: more elements are trailing characters
    // while streaming, and "invalid length" in content mode.
    bool end_fixed_seq(SeqState& st, std::size_t consumed);

    bool begin_map();
    bool next_key(MapState& st, std::string_view& key, bool& has);
    bool begin_value();
    bool end_map();
    // Closes the one-member object of an enumeration value.
    bool end_enum_map();
    // The number of members of the object ahead, which stays unread.
    bool map_size(std::size_t& n);

    bool end_document();
    // Fails because no value of the wanted kind can start here.
    bool expected_value() {
        return peek_kind() == Peek::Eof ? error_peek(syntax::eof_value)
                                        : error_peek(syntax::expected_value);
    }

    struct Mark {
        const char* p;
        int depth;
    };
    Mark mark() const { return {p_, remaining_depth_}; }
    void rewind(Mark m) {
        p_ = m.p;
        remaining_depth_ = m.depth;
    }
    bool content() const { return content_; }
    bool enter_content() {
        const bool was = content_;
        content_ = true;
        return was;
    }
    void exit_content(bool was) { content_ = was; }

    // Stores the error; outside content mode it gets the current position.
    bool fail(Error e);
    // Gives the stored error the current position if it has none.
    bool fail_here();
    const Error& error() const { return error_; }
    Error take_error() { return std::move(error_); }

  private:
    struct PeekTable {
        Peek v[256];
    };
    static const PeekTable kPeek;

    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    bool error_at(const char* at, std::string_view message);
    bool error_consumed(std::string_view message) { return error_at(p_, message); }
    bool error_peek(std::string_view message) { return error_at(p_ < end_ ? p_ + 1 : p_, message); }
    bool ident(const char* rest);
    bool string_slow(const char* start, std::string_view& out);
    bool hex4(unsigned& out);
    bool skip_container(bool array);
    // Counts `bytes` more against the budget; false, with its error, when they do not fit.
    bool hold(std::size_t bytes);
    void release(std::size_t bytes) { held_ -= bytes; }
    // Room for one more element, growing by doubling within the budget.
    template <typename T>
    bool make_room(std::vector<T>& items);
    // Drops the storage beyond the last element when more than a quarter of it is unused.
    template <typename T>
    bool fit(std::vector<T>& items);

    const char* begin_;
    const char* p_;
    const char* end_;
    int remaining_depth_ = 128;
    bool content_ = false;
    std::size_t limit_;
    std::size_t held_ = 0;
    std::string scratch_;
    Error error_;
};

}  // namespace kelm::base::json
