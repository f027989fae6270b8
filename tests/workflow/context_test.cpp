/*
 * Exercises the run context that workflow nodes share: storing variables, filling them into
 * templates, reading them back as text, lists or counts, and resolving the values of recorded
 * steps. Most tests build a fresh app and run, set variables through the context functions and
 * compare the returned value or error text exactly. The readers differ in strictness, so a value
 * that renders well in a template may still be refused as a list or a count. Step resolution
 * stands apart: it works from a plain text map and needs no run.
 */
#include "workflow/context.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "support.hpp"

namespace kelm::workflow::context {
namespace {

namespace json = base::json;
using testing::App;
using testing::TestRun;

TEST(Context, StartsEmptyWithTheDefaultLayout) {
    App app;
    // The 7 is the node total and the 42 the target window handle, as the next checks show.
    TestRun run(app, 7, 42);
    EXPECT_EQ(run.ctx.target_hwnd, 42);
    EXPECT_EQ(run.ctx.total_nodes, 7u);
    EXPECT_EQ(run.ctx.completed_nodes, 0u);
    EXPECT_TRUE(run.ctx.variables.empty());
    EXPECT_FALSE(run.ctx.appointment_id);
    EXPECT_EQ(run.ctx.perio_layout, PerioJawLayout{});
    EXPECT_EQ(run.ctx.usage.llm_calls, 0u);
    EXPECT_FALSE(run.ctx.is_cancelled());
}

TEST(Context, RenderTemplate) {
    App app;
    TestRun run(app);
    set_variable(run.ctx, "name", json::Value("Ann"));
    set_variable(run.ctx, "three", json::Value(3));
    set_variable(run.ctx, "list", json::Value(json::Array{1, 2}));
    // The value is its own placeholder, which shows that inserted text is not scanned again;
    // repeated substitution would never finish on it.
    set_variable(run.ctx, "self", json::Value("{{self}}"));
    set_variable(run.ctx, "f", json::Value(1.5));
    struct Case {
        const char* tmpl;
        const char* out;
    };
    // Spaces inside the braces are trimmed before the lookup. An unknown name stays as a
    // placeholder but in trimmed form, so "{{ x }}" comes out as "{{x}}". An opening without a
    // closing pair is copied unchanged, spaces included. In "{{self}}{{name}}" scanning goes on
    // after the inserted text, so name is still replaced.
    const Case cases[] = {
        {"Hello {{ name }}!", "Hello Ann!"},
        {"Hello {{three}}!", "Hello 3!"},
        {"Hello {{list}}!", "Hello [1,2]!"},
        {"{{missing}} and {{name}}", "{{missing}} and Ann"},
        {"{{ x }}", "{{x}}"},
        {"open {{ but never closed", "open {{ but never closed"},
        {"no braces", "no braces"},
        {"{{}}", "{{}}"},
        {"{{self}}", "{{self}}"},
        {"{{self}}{{name}}", "{{self}}Ann"},
        {"{{f}}", "1.5"},
        {"{{ name}}{{name }}", "AnnAnn"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_template(run.ctx, c.tmpl), c.out) << c.tmpl;
}

TEST(Context, ClockPlaceholdersWinOverVariables) {
    App app;
    TestRun run(app);
    // The stored text has 8 characters, so the length of 10 required below already rules it out.
    set_variable(run.ctx, "_local_date", json::Value("shadowed"));
    std::string date = render_template(run.ctx, "{{_local_date}}");
    // The date is the current one, so its shape is checked: four year digits, then dashes at
    // positions 4 and 7.
    ASSERT_EQ(date.size(), 10u);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
    std::string time = render_template(run.ctx, "{{ _local_time }}");
    // "02:05 PM (14:05)"
    ASSERT_EQ(time.size(), 16u) << time;
    EXPECT_EQ(time[2], ':');
    // Position 5 is the space after the 12-hour time and position 6 the first letter of AM or PM.
    // The 24-hour time in brackets fills the rest, up to position 15.
    EXPECT_EQ(time.substr(5, 2) == " A" || time.substr(5, 2) == " P", true) << time;
    EXPECT_EQ(time[8], ' ');
    EXPECT_EQ(time[9], '(');
    EXPECT_EQ(time.back(), ')');
}

TEST(Context, SetVariableLogsASummary) {
    App app;
    TestRun run(app);
    // Starts once the run exists, so the seven calls below account for the seven lines, one each.
    base::log::ScopedCapture logs;
    set_variable(run.ctx, "n", json::Value());
    set_variable(run.ctx, "n", json::Value(false));
    set_variable(run.ctx, "n", json::Value(2.5));
    set_variable(run.ctx, "s", json::Value(std::string(300, 'x')));
    // The 99 letters fill bytes 0 to 98 and the three-byte character takes 99 to 101. The logged
    // size is in bytes: 99 + 3 + 250 = 352.
    std::string long_text(99, 'y');
    long_text += "\xE2\x82\xAC";  // byte 100 falls inside
    long_text += std::string(250, 'z');
    set_variable(run.ctx, "l", json::Value(long_text));
    set_variable(run.ctx, "a", json::Value(json::Array{1, "b"}));
    set_variable(run.ctx, "o", json::Value(json::Object{{"k", 1}, {"j", 2}}));
    const auto lines = logs.messages(base::log::Level::Debug);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "[ctx.set] 'n' = Null");
    EXPECT_EQ(lines[1], "[ctx.set] 'n' = Bool: false");
    EXPECT_EQ(lines[2], "[ctx.set] 'n' = Number: 2.5");
    // Texts and lists may hold the screen's tree or a reply naming the patient: sizes only.
    EXPECT_EQ(lines[3], "[ctx.set] 's' = String(300 chars)");
    EXPECT_EQ(lines[4], "[ctx.set] 'l' = String(352 chars)");
    EXPECT_EQ(lines[5], "[ctx.set] 'a' = Array(2 items)");
    EXPECT_EQ(lines[6], "[ctx.set] 'o' = Object(2 keys)");
    EXPECT_EQ(logs.records()[0].target, "kelm_lib::workflow::context");
    // Setting a name again replaces its value: of null, false and 2.5 the last one remains.
    EXPECT_EQ(*get_variable(run.ctx, "n"), json::Value(2.5));
}

TEST(Context, ValueToText) {
    App app;
    TestRun run(app);
    set_variable(run.ctx, "s", json::Value("plain"));
    set_variable(run.ctx, "n", json::Value());
    set_variable(run.ctx, "b", json::Value(true));
    set_variable(run.ctx, "i", json::Value(-12));
    set_variable(run.ctx, "f", json::Value(0.1));
    // The keys are given as b, a but the text below has a first, so the output does not follow
    // insertion order.
    set_variable(run.ctx, "o", json::Value(json::Object{{"b", 1}, {"a", "x"}}));
    EXPECT_EQ(value_to_text(run.ctx, "s"), "plain");
    EXPECT_EQ(value_to_text(run.ctx, "n"), "null");
    EXPECT_EQ(value_to_text(run.ctx, "b"), "true");
    EXPECT_EQ(value_to_text(run.ctx, "i"), "-12");
    EXPECT_EQ(value_to_text(run.ctx, "f"), "0.1");
    EXPECT_EQ(value_to_text(run.ctx, "o"), R"({"a":"x","b":1})");
    // An absent name gives no text at all, unlike a stored null, which gives the text "null".
    EXPECT_FALSE(value_to_text(run.ctx, "absent"));
}

TEST(Context, TypedReadsForLoops) {
    App app;
    TestRun run(app);
    auto& ctx = run.ctx;
    // Text is accepted as a list when it parses as a JSON array, and spaces around it do no harm.
    // Valid JSON of another kind, such as "{}", gets the same error as text that is not JSON.
    set_variable(ctx, "text_list", json::Value(" [1,2] "));
    set_variable(ctx, "text_obj", json::Value("{}"));
    set_variable(ctx, "not_json", json::Value("nope"));
    set_variable(ctx, "obj", json::Value(json::Object{{"a", 1}}));
    set_variable(ctx, "arr", json::Value(json::Array{"x"}));
    EXPECT_EQ(get_list_variable(ctx, "text_list").value().size(), 2u);
    EXPECT_EQ(get_list_variable(ctx, "arr").value(), (std::vector<json::Value>{json::Value("x")}));
    EXPECT_EQ(get_list_variable(ctx, "text_obj").error(),
              "Variable 'text_obj' is a string but not a JSON array");
    EXPECT_EQ(get_list_variable(ctx, "not_json").error(),
              "Variable 'not_json' is a string but not a JSON array");
    EXPECT_EQ(get_list_variable(ctx, "obj").error(),
              "Variable 'obj' is not a list: Object {\"a\": Number(1)}");
    EXPECT_EQ(get_list_variable(ctx, "absent").error(), "Variable 'absent' not found");

    // An empty n means the read must fail with the text in error; otherwise error is null and is
    // not looked at.
    struct Count {
        json::Value value;
        std::optional<std::uint64_t> n;
        const char* error;
    };
    // Text may carry a leading plus but no spaces, minus sign or decimal point, so even "-0" is
    // refused. The largest 64-bit value passes and the next one up overflows into the parse error.
    // Stored numbers must be non-negative integers: 3.0 is refused although it is whole. Null and
    // arrays fail with a message that shows the value.
    const Count counts[] = {
        {json::Value("+7"), 7, nullptr},
        {json::Value("18446744073709551615"), UINT64_MAX, nullptr},
        {json::Value("18446744073709551616"), std::nullopt,
         "Variable 'c' cannot be parsed as integer: '18446744073709551616'"},
        {json::Value(" 7"), std::nullopt, "Variable 'c' cannot be parsed as integer: ' 7'"},
        {json::Value("-0"), std::nullopt, "Variable 'c' cannot be parsed as integer: '-0'"},
        {json::Value("7.0"), std::nullopt, "Variable 'c' cannot be parsed as integer: '7.0'"},
        {json::Value(""), std::nullopt, "Variable 'c' cannot be parsed as integer: ''"},
        {json::Value("+"), std::nullopt, "Variable 'c' cannot be parsed as integer: '+'"},
        {json::Value(3), 3, nullptr},
        {json::Value(-1), std::nullopt, "Variable 'c' is not a positive integer"},
        {json::Value(3.0), std::nullopt, "Variable 'c' is not a positive integer"},
        {json::Value(), std::nullopt, "Variable 'c' is not a number: Null"},
        {json::Value(json::Array{}), std::nullopt, "Variable 'c' is not a number: Array []"},
    };
    for (const auto& c : counts) {
        // Each pass overwrites the same variable, which is why the expected errors all name 'c'.
        set_variable(ctx, "c", c.value);
        auto r = get_count_variable(ctx, "c");
        if (c.n) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value(), *c.n);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
    EXPECT_EQ(get_count_variable(ctx, "absent").error(), "Variable 'absent' not found");
}

TEST(Context, ResolveStepValue) {
    WorkflowStep step;
    // Description and delay are set so that the loop can check that resolving the value leaves
    // them as they were.
    step.description = "Type name";
    step.action = StepAction::type();
    step.delay_ms = 200;
    const TextMap map{{"patient", "Smith"}};
    struct Case {
        const char* reference;
        bool resolves;
    };
    // Braces are stripped from the ends whether or not they are balanced, so "{{patient" and
    // doubled pairs still find patient. Spaces are not trimmed, unlike in templates, so "{{
    // patient }}" looks up a name with spaces and misses. A miss returns the original reference,
    // braces included.
    const Case cases[] = {{"{{patient}}", true},     {"patient", true},        {"{{patient", true},
                          {"{{{{patient}}}}", true}, {"{{ patient }}", false}, {"other", false}};
    for (const auto& c : cases) {
        step.value = StepValue::variable(c.reference);
        auto r = resolve_step_value(step, map);
        ASSERT_TRUE(r.value);
        if (c.resolves)
            EXPECT_EQ(*r.value, StepValue::literal("Smith")) << c.reference;
        else
            EXPECT_EQ(*r.value, StepValue::variable(c.reference)) << c.reference;
        EXPECT_EQ(r.description, step.description);
        EXPECT_EQ(r.delay_ms, 200u);
    }
    // A literal is never looked up, even when it reads like a placeholder, and a step without a
    // value stays without one.
    step.value = StepValue::literal("{{patient}}");
    EXPECT_EQ(resolve_step_value(step, map).value, StepValue::literal("{{patient}}"));
    step.value.reset();
    EXPECT_FALSE(resolve_step_value(step, map).value);
}

TEST(Context, TextVariablesKeepOnlyStrings) {
    App app;
    TestRun run(app);
    set_variable(run.ctx, "s", json::Value("x"));
    set_variable(run.ctx, "n", json::Value(1));
    // The bulk call merges into what is there: s changes from x to z, t is added and n stays. The
    // number n is then left out of the text map rather than converted to "1".
    set_variables(run.ctx, {{"t", "y"}, {"s", "z"}});
    EXPECT_EQ(text_variables(run.ctx), (TextMap{{"s", "z"}, {"t", "y"}}));
}

}  // namespace
}  // namespace kelm::workflow::context
