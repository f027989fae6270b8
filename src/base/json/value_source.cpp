/*
 * Walks a Value tree with a cursor and a stack of frames. Beginning a container pushes a frame,
 * next_element and next_key move the cursor to a child, and the matching end call pops the frame
 * and puts the cursor back on the container. The caller must have checked the kind first, because
 * the container casts here are dereferenced without a test.
 */
#include "base/json/value_source.hpp"

namespace kelm::base::json {

Peek ValueSource::peek_kind() const {
    switch (cur_->kind()) {
        case Kind::Null:
            return Peek::Null;
        case Kind::Bool:
            return *cur_->as_bool() ? Peek::True : Peek::False;
        case Kind::Integer:
        case Kind::Float:
            return Peek::Number;
        case Kind::String:
            return Peek::String;
        case Kind::Sequence:
            return Peek::Seq;
        case Kind::Map:
            return Peek::Map;
    }
    return Peek::Invalid;
}

bool ValueSource::read_number(Number& out) {
    const auto& d = cur_->data();
    if (auto* u = std::get_if<std::uint64_t>(&d)) {
        out.kind = Number::Kind::U64;
        out.u = *u;
    } else if (auto* i = std::get_if<std::int64_t>(&d)) {
        out.kind = Number::Kind::I64;
        out.i = *i;
    } else {
        out.kind = Number::Kind::F64;
        out.d = *cur_->as_f64();
    }
    return true;
}

bool ValueSource::begin_seq() {
    frames_.push_back({cur_, 0});
    return true;
}

bool ValueSource::next_element(SeqState&, bool& has) {
    Frame& f = frames_.back();
    const Array& a = *f.container->as_array();
    has = f.next < a.size();
    if (has)
        cur_ = &a[f.next++];
    return true;
}

bool ValueSource::end_fixed_seq(SeqState&, std::size_t consumed) {
    // Counted from where reading stands, as the text reader does: elements before the fields
    // (a tag) are not surplus.
    const Frame& f = frames_.back();
    // Taken before pop(), which destroys the frame f refers to. With a tag and two fields read
    // from five elements, next is 3 and extra 2, so the error reports length 4 against 2 expected.
    const std::size_t extra = f.container->size() - f.next;
    pop();
    if (extra != 0)
        return fail(invalid_length(consumed + extra, elements_in_sequence(consumed)));
    return true;
}

bool ValueSource::begin_map() {
    frames_.push_back({cur_, 0});
    return true;
}

bool ValueSource::next_key(MapState&, std::string_view& key, bool& has) {
    Frame& f = frames_.back();
    const auto& members = f.container->as_object()->members();
    has = f.next < members.size();
    if (has) {
        const Member& m = members[f.next++];
        // A view into the Object's own string, so it holds only while the Value is left unchanged.
        key = m.first;
        cur_ = &m.second;
    }
    return true;
}

}  // namespace kelm::base::json
