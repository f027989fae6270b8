/*
 * Evaluates workflow conditions against hand-made variable sets and checks the truth value, the
 * item count behind the count conditions, the log lines and the sentence that describes the
 * outcome. Evaluation looks the variable up, logs it, applies the test for the condition's kind
 * and logs the branch taken; a value that cannot be counted stops it with an error in between. The
 * description is a separate step that takes the result from its caller. Most checks are tables of
 * cases, so a new rule usually needs one more row.
 */
#include "workflow/conditions.hpp"

#include <gtest/gtest.h>

#include "base/log/log.hpp"

namespace kelm::workflow::engine {
namespace {

namespace json = base::json;
using context::Variables;

Variables vars(std::initializer_list<std::pair<const std::string, json::Value>> v) {
    return Variables(v);
}

// An error is reported as a test failure here, so the false returned for it cannot pass unnoticed
// in a case that expects false.
bool holds(const Condition& c, const Variables& v) {
    auto r = evaluate_condition(c, v);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() && r.value();
}

TEST(Conditions, ResultsByValueKind) {
    // Several entries look alike but differ in kind: text that reads as JSON against real arrays,
    // the number 42 against the text 42, and a stored null against a name that is absent.
    const Variables v = vars({
        {"s", json::Value("perio chart")},
        {"blank", json::Value(" ")},
        {"empty", json::Value("")},
        {"brackets", json::Value("[]")},
        {"quoted", json::Value("\"42\"")},
        {"num", json::Value(42)},
        {"str42", json::Value("42")},
        {"sp42", json::Value(" 42")},
        {"t", json::Value(true)},
        {"null", json::Value()},
        {"arr", json::Value(json::Array{1, 2})},
        {"strs", json::Value(json::Array{"a", "b"})},
        {"obj", json::Value(json::Object{})},
    });
    struct Case {
        Condition c;
        bool expected;
    };
    // Emptiness covers a missing variable, null and zero-length text; a space, the text [] and an
    // empty object are not empty. Equality and containment work on the value as text, so 42 equals
    // "42" and the array [1,2] equals "[1,2]", while a missing variable neither equals nor
    // contains even the empty text. The comma is found in strs because the array is searched in
    // its JSON form. Counting does parse text, so brackets is not empty and still counts 0.
    const Case cases[] = {
        {Condition::is_empty("missing"), true},
        {Condition::is_empty("null"), true},
        {Condition::is_empty("empty"), true},
        {Condition::is_empty("blank"), false},
        {Condition::is_empty("brackets"), false},
        {Condition::is_empty("arr"), false},
        {Condition::is_empty(std::string("obj")), false},
        {Condition::not_empty("obj"), true},
        {Condition::not_empty("missing"), false},
        {Condition::is_empty("num"), false},
        {Condition::equals("num", "42"), true},
        {Condition::equals("str42", "42"), true},
        {Condition::equals("sp42", "42"), false},
        {Condition::equals("quoted", "42"), false},  // a string is compared raw
        {Condition::equals("t", "true"), true},
        {Condition::equals("null", "null"), true},
        {Condition::equals("arr", "[1,2]"), true},
        {Condition::equals("missing", ""), false},
        {Condition::contains("s", "perio"), true},
        {Condition::contains("s", "Perio"), false},
        {Condition::contains("s", ""), true},
        {Condition::contains("missing", ""), false},
        {Condition::contains("strs", "a"), true},
        {Condition::contains("strs", "\"b\""), true},
        {Condition::contains("strs", ","), true},
        {Condition::count_equals("missing", 0), true},
        {Condition::count_equals("brackets", 0), true},
        {Condition::count_greater_than("brackets", 0), false},
        {Condition::count_greater_than("s", 0), true},
        {Condition::count_equals("arr", 2), true},
        {Condition::count_equals("obj", 1), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holds(c.c, v), c.expected)
            << describe_condition(c.c, c.expected) << " on " << c.c.variable;
}

TEST(Conditions, CountingItems) {
    // Text holding a JSON array counts its elements, so "[1, 2, 3]" gives 3 and "[]" gives 0.
    // Other text counts as one item, be it "{}" or a single space, and an absent name counts 0.
    // Numbers and booleans have no count and give an error.
    const Variables v = vars({{"three", json::Value("[1, 2, 3]")},
                              {"none", json::Value("[]")},
                              {"obj_text", json::Value("{}")},
                              {"blank", json::Value(" ")},
                              {"x", json::Value(5)},
                              {"b", json::Value(true)}});
    EXPECT_EQ(variable_items(v, "three").value(), 3u);
    EXPECT_EQ(variable_items(v, "none").value(), 0u);
    EXPECT_EQ(variable_items(v, "obj_text").value(), 1u);
    EXPECT_EQ(variable_items(v, "blank").value(), 1u);
    EXPECT_EQ(variable_items(v, "absent").value(), 0u);
    auto bad = variable_items(v, "x");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(),
              "Condition evaluation failed: Cannot count variable 'x': Number(5)");

    // Capture starts after the counts above, so the exact lists below belong to this one
    // evaluation.
    base::log::ScopedCapture logs;
    auto failed = evaluate_condition(Condition::count_equals("b", 1), v);
    ASSERT_FALSE(failed.ok());
    // The error holds the bare message; the "Condition evaluation failed: " prefix seen above is
    // added by to_string().
    EXPECT_EQ(failed.error(),
              EngineError::ConditionFailed("Cannot count variable 'b': Bool(true)"));
    // Only the preamble line: no kind line, no final line.
    EXPECT_EQ(logs.messages(base::log::Level::Info),
              std::vector<std::string>{"[Condition] Checking variable 'b'"});
    // The value, which may be the patient's data, only at debug.
    EXPECT_EQ(logs.messages(base::log::Level::Debug),
              std::vector<std::string>{"[Condition] Checking variable 'b' = true"});
}

TEST(Conditions, LogLines) {
    base::log::ScopedCapture logs;
    // The 199 letters fill bytes 0 to 198 and the two-byte character takes 199 and 200, so a cut
    // at 200 bytes would split it.
    std::string long_text(199, 'a');
    long_text += "\xC3\xA9";  // byte 200 falls inside this character
    long_text += std::string(3000, 'b');
    const Variables v = vars({{"tree", json::Value(long_text)}, {"n", json::Value(3)}});
    EXPECT_TRUE(holds(Condition::contains("tree", "bbb"), v));
    EXPECT_TRUE(holds(Condition::count_equals("missing", 0), v));
    const auto debug = logs.messages(base::log::Level::Debug);
    // One debug line per evaluation. The size logged for tree is in bytes: 199 + 2 + 3000 = 3201.
    ASSERT_EQ(debug.size(), 2u);
    // The screen's tree names the patient: its size only.
    EXPECT_EQ(debug[0], "[Condition] Checking variable 'tree' = String(" +
                            std::to_string(long_text.size()) + " chars)");
    EXPECT_EQ(debug[1], "[Condition] Checking variable 'missing' = None");
    const auto lines = logs.messages(base::log::Level::Info);
    // Three info lines per evaluation: the variable, the comparison and the final result with its
    // branch. A missing variable is no error here and counts as 0.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "[Condition] Checking variable 'tree'");
    EXPECT_EQ(lines[1], "[Condition] Contains('tree', 'bbb'): true");
    EXPECT_EQ(lines[2], "[Condition] Final result: true -> taking then branch");
    EXPECT_EQ(lines[3], "[Condition] Checking variable 'missing'");
    EXPECT_EQ(lines[4], "[Condition] CountEquals: count(missing)=0 vs expected=0");
    // Covers the records of both levels, since a filter on the target has to catch the debug lines
    // as well.
    for (const auto& r : logs.records())
        EXPECT_EQ(r.target, "kelm_lib::workflow::engine");
}

TEST(Conditions, Descriptions) {
    struct Case {
        Condition c;
        bool result;
        const char* text;
    };
    // No variables are passed in, so the names need not exist and the result is taken as given. A
    // false result negates the statement and switches the branch: is_empty with false and
    // not_empty with true both read "is not empty", but the first takes the else branch and the
    // second the then branch.
    const Case cases[] = {
        {Condition::count_equals("patients", 3), true,
         "Count of 'patients' equals 3 -- taking then branch"},
        {Condition::count_equals("patients", 3), false,
         "Count of 'patients' does not equal 3 -- taking else branch"},
        {Condition::count_greater_than("p", 1), true,
         "Count of 'p' is greater than 1 -- taking then branch"},
        {Condition::count_greater_than("p", 1), false,
         "Count of 'p' is not greater than 1 -- taking else branch"},
        {Condition::is_empty("x"), true, "'x' is empty -- taking then branch"},
        {Condition::is_empty("x"), false, "'x' is not empty -- taking else branch"},
        {Condition::not_empty("notes"), true, "'notes' is not empty -- taking then branch"},
        {Condition::not_empty("notes"), false, "'notes' is empty -- taking else branch"},
        {Condition::equals("a", "b"), true, "'a' equals 'b' -- taking then branch"},
        {Condition::equals("a", "b"), false, "'a' does not equal 'b' -- taking else branch"},
        {Condition::contains("screen_tree", "Perio"), true,
         "'screen_tree' contains 'Perio' -- taking then branch"},
        {Condition::contains("screen_tree", "Perio"), false,
         "'screen_tree' does not contain 'Perio' -- taking else branch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_condition(c.c, c.result), c.text);
}

}  // namespace
}  // namespace kelm::workflow::engine
