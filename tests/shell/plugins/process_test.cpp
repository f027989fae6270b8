/*
 * Drives the process plugin through a headless app whose host counts restarts, keeps the exit code
 * and can be told to fail, so the test process itself goes on.
 */
#include "shell/plugins/process.hpp"

#include <gtest/gtest.h>

#include "config/context.hpp"
#include "shell/headless/host.hpp"

namespace kelm::shell::plugins {
namespace {

using base::json::Object;
using headless::HeadlessApp;
using headless::Op;

TEST(Process, ExitAndRestartGoToTheHost) {
    Builder b;
    ASSERT_TRUE(b.plugin(std::make_shared<ProcessPlugin>()).ok());
    AppConfig config;
    config.acl = config::grants();
    auto app = HeadlessApp::build(b, config);
    ASSERT_TRUE(app.ok());
    EXPECT_TRUE(app->invoke("plugin:process|restart").wait().ok());
    EXPECT_EQ(app->host().restarts(), 1);
    EXPECT_TRUE(app->invoke("plugin:process|exit", Object{{"code", 3}}).wait().ok());
    EXPECT_EQ(app->host().exit_code(), 3);
    // The code has to be a JSON number: the text "3" is refused, not converted to 3.
    auto bad = app->invoke("plugin:process|exit", Object{{"code", "3"}}).wait();
    EXPECT_FALSE(bad.ok());
    // A host that cannot restart says so instead of pretending.
    app->host().fail(Op::Restart, std::nullopt, "cannot restart");
    // The host's text reaches the caller unchanged as the call's error.
    auto refused = app->invoke("plugin:process|restart").wait();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot restart");
}

}  // namespace
}  // namespace kelm::shell::plugins
