// A reading position in a Value, driven by the typed decoder exactly like a TextSource. Errors
// carry no position. A Value is read the way set-aside members are replayed: a tag may be given
// as a variant index, a unit may be null or {}, and surplus elements of a fixed-length form are
// reported as "invalid length".
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"

namespace kelm::base::json {

class ValueSource {
  public:
    explicit ValueSource(const Value& v) : cur_(&v) {}

    Peek peek_kind() const;
    bool read_null() { return true; }
    bool read_bool(bool& out) {
        out = std::get<bool>(cur_->data());
        return true;
    }
    bool read_number(Number& out);
    bool read_string(std::string_view& out) {
        out = std::get<std::string>(cur_->data());
        return true;
    }
    bool read_value(Value& out) {
        out = *cur_;
        return true;
    }
    bool skip_value() { return true; }
    bool invalid_type(std::string_view expected) {
        return fail(json::invalid_type(found(*cur_), expected));
    }

    bool expected_value() { return fail(Error{std::string(syntax::expected_value)}); }

    bool begin_seq();
    bool next_element(SeqState& st, bool& has);
    bool end_seq() { return pop(); }
    bool end_fixed_seq(SeqState& st, std::size_t consumed);

    bool begin_map();
    bool next_key(MapState& st, std::string_view& key, bool& has);
    bool begin_value() { return true; }
    bool end_map() { return pop(); }
    bool end_enum_map() { return pop(); }
    bool map_size(std::size_t& n) {
        n = cur_->size();
        return true;
    }

    struct Frame {
        const Value* container = nullptr;
        std::size_t next = 0;
    };
    struct Mark {
        const Value* cur;
        std::size_t depth;
        Frame top;
    };
    Mark mark() const { return {cur_, frames_.size(), frames_.empty() ? Frame{} : frames_.back()}; }
    void rewind(const Mark& m) {
        cur_ = m.cur;
        frames_.resize(m.depth);
        if (m.depth != 0)
            frames_.back() = m.top;
    }
    bool content() const { return true; }
    bool enter_content() { return true; }
    void exit_content(bool) {}

    bool fail(Error e) {
        error_ = std::move(e);
        return false;
    }
    bool fail_here() { return false; }
    const Error& error() const { return error_; }
    Error take_error() { return std::move(error_); }

  private:
    bool pop() {
        cur_ = frames_.back().container;
        frames_.pop_back();
        return true;
    }

    const Value* cur_;
    std::vector<Frame> frames_;
    Error error_;
};

}  // namespace kelm::base::json
