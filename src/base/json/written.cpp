/*
 * Turns a Value into compact JSON text and parses it back, giving null when parsing fails.
 */
#include "base/json/written.hpp"

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace kelm::base::json {

Written::Written(const Value& value) {
    Writer w(text_);
    w.value(value);
}

Value Written::value() const {
    auto v = parse(text_);
    return v.ok() ? std::move(v).value() : Value();
}

}  // namespace kelm::base::json
