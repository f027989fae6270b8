/*
 * Builds one error through each listed AppError factory and checks that its display text is a
 * fixed prefix followed by the unchanged detail, both from to_string() and through fmt.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace kelm {
namespace {

TEST(AppError, DisplayTextIsPrefixAndDetail) {
    struct Case {
        AppError error;
        const char* text;
    };
    // The texts are written out in full, so rewording a prefix fails here until its row changes
    // too. An empty detail still keeps the separator: System("") gives "System error: " with the
    // trailing space.
    const Case cases[] = {
        {AppError::WindowNotFound("w"), "Window not found: w"},
        {AppError::ScreenCapture("c"), "Screen capture failed: c"},
        {AppError::UiAutomation("u"), "UI Automation error: u"},
        {AppError::ElementNotFound("e"), "Element not found: e"},
        {AppError::InputSimulation("i"), "Input simulation failed: i"},
        {AppError::VlmApi("v"), "VLM API error: v"},
        {AppError::Agent("a"), "Agent error: a"},
        {AppError::TaskPlanning("t"), "Task planning failed: t"},
        {AppError::Verification("v"), "Verification failed: v"},
        {AppError::MaxRetriesExceeded("m"), "Max retries exceeded: m"},
        {AppError::InvalidConfiguration("c"), "Invalid configuration: c"},
        {AppError::System(""), "System error: "},
        {AppError::ExactNotFound("x"), "Exact PMS not found: x"},
        {AppError::Window("w"), "Window error: w"},
        {AppError::Workflow("w"), "Workflow error: w"},
        {AppError::Execution("x"), "Execution error: x"},
        {AppError::Io("No such file or directory (os error 2)"),
         "IO error: No such file or directory (os error 2)"},
        {AppError::Json("EOF while parsing a value at line 1 column 0"),
         "JSON error: EOF while parsing a value at line 1 column 0"},
        {AppError::Http("timed out"), "HTTP error: timed out"},
        {AppError::Image("bad size"), "Image error: bad size"},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports all
        // the wrong rows.
        EXPECT_EQ(c.error.to_string(), c.text);
        // Formatting uses AppError's fmt support, which could drift from to_string().
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

}  // namespace
}  // namespace kelm
