/*
 * Drives the program's commands end to end on a simulated desktop: their names, argument decoding,
 * answers, error texts, and behaviour under floods and exceptions. Most tests build a Dispatch,
 * which installs the desktop, assembles the program and starts it headless. They then use call(),
 * which parses JSON text, invokes and waits, or app->invoke() where an answer must stay pending.
 * The platform, the environment and the cached fingerprint belong to the whole process, so a
 * Dispatch undoes its changes when it ends, and two must not be alive at once.
 */
#include "dispatcher.hpp"
#include "support/test_hooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "base/runtime/runtime.hpp"
#include "commands/window.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "lib.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"
#include "shell/headless/host.hpp"
#include "support/peak_memory.hpp"
#include "support/process_threads.hpp"
#include "support/scoped_env.hpp"
#include "system/fingerprint.hpp"

namespace kelm {
namespace {

namespace json = base::json;
using json::Object;
using json::Value;
using shell::headless::HeadlessApp;

// The program's assembly on the simulated desktop, with the EXACT stand-in not yet started.
struct Dispatch {
    // With `real_time`, the calls pause on the system clock.
    explicit Dispatch(bool real_time = false) {
        // The virtual clock goes in before anything else is built, so the assembly and the app
        // already read time from it. Waits of seconds or days then cost no real time.
        if (!real_time)
            clock.emplace();
        // The program reaches the desktop through this process-wide slot, so it has to be filled
        // before assemble() and before the app starts.
        platform::install(desktop);
        // The directory has a fixed name and is kept afterwards, so tests share it and a file in
        // it may come from an earlier run.
        data = std::filesystem::temp_directory_path() / "kelm-dispatch-test";
        std::filesystem::create_directories(data);
        desktop->set_known_folder(platform::KnownFolder::RoamingAppData, data.u16string());
        desktop->set_registry_value(u"HKLM\\SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid",
                                    u"6f1d0c4e-2b7a-4e59-9a53-0c8f3d2e7b11");
        EXPECT_TRUE(assemble(builder).ok());
        // The usage timer would only spin on the virtual clock.
        builder.setup([](const shell::AppHandle&) -> Result<void> { return {}; });
        auto c = config::build_context(config::packaged_assets());
        auto built = HeadlessApp::build(builder, c->shell);
        EXPECT_TRUE(built.ok());
        app.emplace(std::move(built).value());
        EXPECT_TRUE(app->start().ok());
    }
    ~Dispatch() {
        // The app goes first, while the platform it works on is still installed. The fingerprint
        // is forgotten last, so the next test computes its own instead of reading a value cached
        // from this desktop.
        app.reset();
        platform::install(nullptr);
        system::fingerprint::forget_cached_fingerprint();
    }
    shell::headless::ValueAnswer call(std::string_view cmd, std::string_view args_json = "{}") {
        // The arguments have to be valid JSON: a parse failure is reported but does not stop the
        // call, and *args is read next.
        auto args = json::parse(args_json);
        EXPECT_TRUE(args.ok()) << args_json;
        return app->invoke(cmd, *args).wait();
    }

    // Declared first and therefore destroyed last, after the members that may still read the time.
    std::optional<base::ScopedVirtualClock> clock;
    // These variables are unset for the life of the fixture, so a provider or key configured on
    // the machine running the tests cannot turn an expected failure into a real model call.
    test::ScopedEnv no_provider{"LLM_PROVIDER", std::nullopt};
    test::ScopedEnv no_gemini{"GEMINI_API_KEY", std::nullopt};
    test::ScopedEnv no_gemini_default{"KELM_DEFAULT_GEMINI_API_KEY", std::nullopt};
    std::shared_ptr<platform::sim::SimDesktop> desktop =
        std::make_shared<platform::sim::SimDesktop>(1920, 1080);
    // Works on *desktop, so it must stay declared after it.
    platform::sim::exact::ExactApp exact{*desktop};
    std::filesystem::path data;
    shell::Builder builder;
    // Optional because the app exists only once the builder has been filled in, and so that the
    // destructor can end it before the platform is taken away.
    std::optional<HeadlessApp> app;
};

std::string args_error(std::string_view key, std::string_view cmd, std::string_view reason) {
    // The key appears in backticks ahead of the reason, whatever went wrong with it.
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}
std::string missing(std::string_view key, std::string_view cmd) {
    // The key and the command each appear twice. For hwnd and get_uia_tree the text is: invalid
    // args `hwnd` for command `get_uia_tree`: command get_uia_tree missing required key hwnd.
    return args_error(key, cmd, fmt::format("command {} missing required key {}", cmd, key));
}

TEST(Dispatcher, KnowsExactlyTheTwentySevenNames) {
    const auto all = command_names();
    // The set drops repeats, so the count below is of distinct names.
    std::set<std::string_view> names(all.begin(), all.end());
    EXPECT_EQ(names.size(), 27u);
    for (auto n : all) {
        EXPECT_TRUE(is_command(n)) << n;
        // Both bounds are reached: stop_agent has 10 characters and capture_window_screenshot has
        // 25.
        EXPECT_GE(n.size(), 10u);
        EXPECT_LE(n.size(), 25u);
    }
    // Near misses by case, by surrounding space, by one letter missing or added, and by a plugin
    // prefix. A lookup that trimmed, folded case or compared prefixes would accept one of them.
    for (const char* n : {"Get_Windows", "get_windows ", " get_windows", "get_window", "",
                          "plugin:get_windows", "get_windowsx", "GET_WINDOWS"})
        EXPECT_FALSE(is_command(n)) << n;

    Dispatch d;
    for (const char* n : {"Get_Windows", "get_windows ", "nope"}) {
        auto r = d.call(n);
        ASSERT_FALSE(r.ok());
        // The name is echoed as it was sent, trailing space included.
        EXPECT_EQ(r.error(), fmt::format("Command {} not found", n));
    }
}

// Argument errors, in the order the members are read; none of these commands runs.
TEST(Dispatcher, ArgumentErrorsNameTheFirstBadMember) {
    // One app serves all rows, which works because each call fails while its arguments are decoded
    // and so leaves no state behind for the next.
    Dispatch d;
    // The number rows separate wrong type from wrong range. 9223372036854775808 is 2^63, one above
    // the largest i64, and is still read as an integer, hence "invalid value".
    // 18446744073709551616 is 2^64, too big for u64 as well, so it arrives as a floating point
    // number, hence "invalid type". 2.0 is refused although it is whole, and null for a required
    // member is a type error, not a missing key.
    struct Case {
        const char* cmd;
        const char* args;
        // The complete text, compared for equality. A row also fixes the reading order:
        // {"hwnd":-3,"title":"t"} complains about appName, so the negative hwnd and the title were
        // accepted before it.
        std::string error;
    } cases[] = {
        {"get_uia_tree", "{}", missing("hwnd", "get_uia_tree")},
        {"get_uia_tree", R"({"hwnd":1.5})",
         args_error("hwnd", "get_uia_tree", "invalid type: floating point `1.5`, expected i64")},
        {"get_uia_tree", R"({"hwnd":"123"})",
         args_error("hwnd", "get_uia_tree", "invalid type: string \"123\", expected i64")},
        {"get_uia_tree", R"({"hwnd":9223372036854775808})",
         args_error("hwnd", "get_uia_tree",
                    "invalid value: integer `9223372036854775808`, expected i64")},
        {"get_uia_tree", R"({"hwnd":null})",
         args_error("hwnd", "get_uia_tree", "invalid type: null, expected i64")},
        {"capture_window_screenshot", R"({"hwnd":true})",
         args_error("hwnd", "capture_window_screenshot",
                    "invalid type: boolean `true`, expected i64")},
        {"wait_for_exact_pms", "{}", missing("timeoutSecs", "wait_for_exact_pms")},
        {"wait_for_exact_pms", R"({"timeoutSecs":-5})",
         args_error("timeoutSecs", "wait_for_exact_pms",
                    "invalid value: integer `-5`, expected u64")},
        {"wait_for_exact_pms", R"({"timeoutSecs":2.0})",
         args_error("timeoutSecs", "wait_for_exact_pms",
                    "invalid type: floating point `2.0`, expected u64")},
        {"wait_for_exact_pms", R"({"timeoutSecs":18446744073709551616})",
         args_error("timeoutSecs", "wait_for_exact_pms",
                    "invalid type: floating point `1.8446744073709552e19`, expected u64")},
        {"start_workflow", "{}", missing("workflowId", "start_workflow")},
        {"start_workflow", R"({"workflowId":7,"variables":{}})",
         args_error("workflowId", "start_workflow",
                    "invalid type: integer `7`, expected a string")},
        {"start_workflow", R"({"workflowId":"x"})", missing("variables", "start_workflow")},
        {"start_workflow", R"({"workflowId":"x","variables":{"a":5}})",
         args_error("variables", "start_workflow", "invalid type: integer `5`, expected a string")},
        {"start_workflow", R"({"workflowId":"x","variables":["a"]})",
         args_error("variables", "start_workflow", "invalid type: sequence, expected a map")},
        {"start_workflow", R"({"workflowId":"x","variables":{},"appointmentId":5})",
         args_error("appointmentId", "start_workflow",
                    "invalid type: integer `5`, expected a string")},
        {"start_workflow", R"({"workflowId":"x","variables":{},"perioLayout":"buccal"})",
         args_error("perioLayout", "start_workflow",
                    "invalid type: string \"buccal\", expected struct PerioJawLayout")},
        {"start_workflow",
         R"({"workflowId":"x","variables":{},"perioLayout":{"upperTop":"sideways"}})",
         args_error("perioLayout", "start_workflow",
                    "unknown variant `sideways`, expected `buccal` or `palatal`")},
        {"execute_system_workflow", R"({"workflowId":"x"})",
         missing("variables", "execute_system_workflow")},
        {"cancel_workflow", R"({"executionId":null})",
         args_error("executionId", "cancel_workflow", "invalid type: null, expected a string")},
        {"respond_to_prompt", R"({"executionId":"e"})", missing("response", "respond_to_prompt")},
        {"parse_command", R"({"input":["hi"]})",
         args_error("input", "parse_command", "invalid type: sequence, expected a string")},
        {"match_system_command", "{}", missing("input", "match_system_command")},
        {"get_workflow_match_result", R"({"workflowId":{}})",
         args_error("workflowId", "get_workflow_match_result",
                    "invalid type: map, expected a string")},
        {"parse_perio_transcript", R"({"appointmentId":"a"})",
         missing("transcript", "parse_perio_transcript")},
        {"parse_perio_transcript", R"({"transcript":"t","appointmentId":false})",
         args_error("appointmentId", "parse_perio_transcript",
                    "invalid type: boolean `false`, expected a string")},
        {"execute_task", "{}", missing("task", "execute_task")},
        {"set_target_window", R"({"hwnd":1.5,"title":"t","appName":"a"})",
         args_error("hwnd", "set_target_window",
                    "invalid type: floating point `1.5`, expected i64")},
        {"set_target_window", R"({"hwnd":-3,"title":"t"})",
         missing("appName", "set_target_window")},
    };
    for (const auto& k : cases) {
        auto r = d.call(k.cmd, k.args);
        ASSERT_FALSE(r.ok()) << k.cmd << " " << k.args;
        EXPECT_EQ(r.error(), k.error) << k.cmd << " " << k.args;
    }
}

TEST(Dispatcher, RawBytesBodiesOnlyTroubleCommandsThatReadAMember) {
    Dispatch d;
    // The bytes cannot be looked up by key, so the command fails at its first member, hwnd, with a
    // reason of its own rather than as a missing key.
    auto tree = d.app->invoke_raw("get_uia_tree", {1, 2, 3}).wait();
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error(),
              args_error("hwnd", "get_uia_tree",
                         "command get_uia_tree expected a value for key hwnd but the IPC call used "
                         "a bytes payload"));
    // These two commands take no arguments, so the kind of body makes no difference to them.
    EXPECT_TRUE(d.app->invoke_raw("check_exact_status", {}).wait().ok());
    EXPECT_TRUE(d.app->invoke_raw("get_agent_status", {}).wait().ok());
}

TEST(Dispatcher, ExactCommandsWithAndWithoutExact) {
    Dispatch d;
    // A missing EXACT is a normal answer for the status command, with each key present and null,
    // while the two commands that need EXACT turn it into an error.
    EXPECT_EQ(d.call("check_exact_status").value(),
              Value(Object{{"is_running", false},
                           {"hwnd", nullptr},
                           {"window_title", nullptr},
                           {"process_name", nullptr},
                           {"patient_display_name", nullptr},
                           {"patient_date_of_birth", nullptr}}));
    EXPECT_EQ(d.call("connect_to_exact").error(),
              "Exact PMS is not running. Please start Exact and try again.");
    // A time-out of zero is a valid argument and ends in the same text as a wait that ran out.
    EXPECT_EQ(d.call("wait_for_exact_pms", R"({"timeoutSecs":0})").error(),
              "Exact PMS not found: Exact PMS not found within timeout");

    // The largest time-out waits until EXACT appears.
    d.desktop->schedule(std::chrono::seconds(5),
                        [&](platform::sim::SimDesktop&) { d.exact.start(); });
    // 18446744073709551615 is the largest u64. Converted to a finer unit or added to the present
    // time without a limit it would overflow, and the wait could end before EXACT starts five
    // virtual seconds in.
    auto waited = d.call("wait_for_exact_pms", R"({"timeoutSecs":18446744073709551615})");
    ASSERT_TRUE(waited.ok()) << waited.error();
    EXPECT_EQ((*waited)["process_name"], Value("Exact.exe"));
    EXPECT_EQ((*waited)["window_title"], Value("EXACT"));

    d.exact.open_patient("Jane Demo", {18}, "07/11/1975");
    auto status = d.call("check_exact_status");
    EXPECT_EQ((*status)["is_running"], Value(true));
    EXPECT_EQ((*status)["patient_display_name"], Value("Jane Demo"));
    EXPECT_EQ((*status)["patient_date_of_birth"], Value("07/11/1975"));
    auto connected = d.call("connect_to_exact");
    ASSERT_TRUE(connected.ok());
    // Both commands must settle on the same window, or the page would act on a handle other than
    // the one it was shown.
    EXPECT_EQ((*connected)["hwnd"], (*status)["hwnd"]);

    // With the lock on, EXACT is still found but cannot be brought to the front, so this reaches
    // the focus error and not the "not running" one.
    d.desktop->set_foreground_lock(true);
    EXPECT_EQ(d.call("connect_to_exact").error(),
              "Failed to focus Exact window: Window error: Failed to focus Exact window");
}

TEST(Dispatcher, WindowScreenshotAndTreeCommands) {
    Dispatch d;
    d.exact.start();
    auto windows = d.call("get_windows");
    ASSERT_TRUE(windows.ok());
    // EXACT owns the one window on this desktop, so front() below is known to be its window.
    ASSERT_EQ(windows->size(), 1u);
    const Value& w = windows->as_array()->front();
    const Value hwnd = w["hwnd"];
    // The surplus member must be ignored: decoding looks up the members it needs and does not
    // reject others.
    auto shot = d.call("capture_window_screenshot",
                       fmt::format(R"({{"hwnd":{},"extra":"ignored"}})", *hwnd.as_i64()));
    ASSERT_TRUE(shot.ok()) << shot.error();
    // The picture has to have the size that get_windows reported, so page coordinates taken from
    // either agree.
    EXPECT_EQ((*shot)["width"], w["rect"]["width"]);
    EXPECT_EQ((*shot)["height"], w["rect"]["height"]);
    EXPECT_TRUE((*shot)["base64"].as_string()->starts_with("iVBORw0KGgo"));
    auto tree = d.call("get_uia_tree", fmt::format(R"({{"hwnd":{}}})", *hwnd.as_i64()));
    ASSERT_TRUE(tree.ok()) << tree.error();
    EXPECT_NE(tree->as_string()->find("EXACT"), std::string::npos);
    // A handle of no window: the commands' own failures, not argument errors.
    EXPECT_TRUE(d.call("capture_window_screenshot", R"({"hwnd":-1})")
                    .error()
                    .starts_with("Screen capture failed: "));
    EXPECT_TRUE(
        d.call("get_uia_tree", R"({"hwnd":-1})").error().starts_with("UI Automation error: "));
}

// 1,000 captures at once.
struct CaptureFlood {
    // Together with the size of refusals this comes to 1000, since each answer is counted as one
    // or the other.
    std::size_t taken = 0;
    // The error texts are kept whole, so that fault() can tell the expected refusal from a
    // different failure.
    std::vector<std::string> refusals;
    std::uint64_t rise_mb = 0;  // only where memory is measured

    // Empty when every capture was taken or refused with the bound's text.
    std::string fault() const {
        // Without a floor, a gate that refused nearly everything would pass the checks that
        // follow.
        if (taken < 16)
            return fmt::format("only {} captures taken", taken);
        // Only a full queue refuses, so the text names both bounds and the gate never held more.
        const std::string refusal = fmt::format(
            "Too many screen captures at once ({} running, {} waiting); try again shortly",
            commands::window::MAX_CAPTURES_IN_FLIGHT, commands::window::MAX_WAITING_CAPTURES);
        // The first text that differs is returned as the fault itself, so the test output shows
        // what really went wrong.
        for (const auto& r : refusals)
            if (r != refusal)
                return r;
        // Read after thousand_captures() has returned and its Dispatch is gone, so the gate and
        // its peak counts must outlive the app. The peaks catch a moment of overrun that a count
        // taken now would miss.
        auto& gate = commands::window::capture_gate();
        if (gate.most_running() > commands::window::MAX_CAPTURES_IN_FLIGHT ||
            gate.most_waiting() > commands::window::MAX_WAITING_CAPTURES)
            return fmt::format("the gate held {} running and {} waiting", gate.most_running(),
                               gate.most_waiting());
        return {};
    }
};

CaptureFlood thousand_captures() {
    Dispatch d;
    d.exact.start();
    // Asked for once, before the flood, so the thousand calls differ in nothing and the status
    // call is not part of what is measured.
    const auto hwnd = (*d.call("check_exact_status"))["hwnd"];
#if KELM_TEST_MEASURES_MEMORY
    // Started once the app and EXACT are up, so that their own memory is not counted as part of
    // the rise.
    const test::PeakMemory memory;
#endif
    // Each answer is counted and dropped as it is handed over, so that only what the program
    // holds counts, not a backlog of answers that a reader has not reached.
    std::mutex mutex;
    // Signalled once, by whichever callback brings the count to 1000.
    std::condition_variable all_in;
    CaptureFlood flood;
    std::size_t answered = 0;
    // Invokes with a callback instead of through HeadlessApp::invoke(), which would hand back a
    // pending answer to be kept for each call. The calls are issued without waiting between them,
    // so they pile up at the gate.
    for (int i = 0; i < 1000; ++i)
        d.app->app().invoke(
            shell::Invocation("capture_window_screenshot", Value(Object{{"hwnd", hwnd}}), "main",
                              d.app->handle(), [&](shell::Answer answer) {
                                  // Answers may arrive on several threads, so the lock guards
                                  // flood and answered together. The notify also happens under it:
                                  // the waiter cannot return, and destroy the mutex and the
                                  // condition variable on this stack, until the last callback has
                                  // let go.
                                  std::lock_guard lock(mutex);
                                  if (answer.ok())
                                      ++flood.taken;
                                  else
                                      flood.refusals.push_back(std::move(answer).error());
                                  if (++answered == 1000)
                                      all_in.notify_all();
                              }));
    {
        std::unique_lock lock(mutex);
        // The callbacks refer to locals of this function, so it must not return before the last
        // one has run. The predicate also covers the case where all answers came in before the
        // wait began.
        all_in.wait(lock, [&] { return answered == 1000; });
    }
#if KELM_TEST_MEASURES_MEMORY
    // Taken while the Dispatch is still alive, before its teardown can add to the peak or hide
    // part of it.
    flood.rise_mb = memory.rise_mb();
#endif
    return flood;
}

// Each capture holds the window's pixels and their encodings: a flood of them is bounded in
// what it holds, the captures beyond the bound refused.
TEST(Dispatcher, AThousandCapturesAtOnceHoldLittle) {
#if KELM_TEST_MEASURES_MEMORY
    // In a process of its own: what the allocator kept of earlier tests' memory must not count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The flood runs in a child process and its results stay there. The parent sees the exit code,
    // which is 0 when fault() is empty and the rise is below 400 MB, so the figures are printed to
    // stderr to explain a failure.
    EXPECT_EXIT(
        {
            const CaptureFlood flood = thousand_captures();
            std::fprintf(stderr, "%s; %zu taken, %zu refused, memory rose %llu MB\n",
                         flood.fault().c_str(), flood.taken, flood.refusals.size(),
                         static_cast<unsigned long long>(flood.rise_mb));
            std::exit(flood.fault().empty() && flood.rise_mb < 400 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#else
    // Without a memory measure the flood can run in this process, and the check is that captures
    // were either taken or refused at the bound.
    EXPECT_EQ(thousand_captures().fault(), "");
#endif
}

TEST(Dispatcher, SettingsKeysAndFingerprint) {
    Dispatch d;
    {
        test::ScopedEnv key("DEEPGRAM_API_KEY", std::nullopt);
        test::ScopedEnv def("KELM_DEFAULT_DEEPGRAM_API_KEY", std::nullopt);
        // With neither variable set the answer is an empty string, not an error.
        EXPECT_EQ(d.call("get_deepgram_key").value(), Value(""));
        // A second guard on the same variable, nested inside the first. They unwind in reverse
        // order, so the earlier value is put back correctly at the end of the block.
        test::ScopedEnv set_def("KELM_DEFAULT_DEEPGRAM_API_KEY",
                                "0123456789abcdef0123456789abcdef01234567");
        EXPECT_EQ(d.call("get_deepgram_key").value(),
                  Value("0123456789abcdef0123456789abcdef01234567"));
        // The key's own variable wins over the default, and its spaces are returned untouched, not
        // trimmed.
        test::ScopedEnv spaced("DEEPGRAM_API_KEY", "  dg key ");
        EXPECT_EQ(d.call("get_deepgram_key").value(), Value("  dg key "));
    }
    {
        test::ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
        test::ScopedEnv def("KELM_DEFAULT_ANTHROPIC_API_KEY", std::nullopt);
        EXPECT_EQ(d.call("check_api_key").value(), Value(false));
        // The answer changes within one app, so the command reads the environment at each call and
        // does not remember the earlier false.
        test::ScopedEnv set("ANTHROPIC_API_KEY", "k");
        EXPECT_EQ(d.call("check_api_key").value(), Value(true));
    }
    auto fp = d.call("get_machine_fingerprint");
    ASSERT_TRUE(fp.ok()) << fp.error();
    ASSERT_EQ(fp->as_string()->size(), 64u);
    // Asked twice, as the page relies on the value staying the same.
    EXPECT_EQ(d.call("get_machine_fingerprint").value(), *fp);
    // Computing the fingerprint leaves an install id in the app's folder below the roaming data
    // folder that the fixture redirected.
    EXPECT_TRUE(std::filesystem::exists(d.data / "example.kelm.kelm" / "device_install_id"));
}

TEST(Dispatcher, WorkflowCommandsAnswerThroughTheTable) {
    Dispatch d;
    // Explicit nulls for the optional members count as absent: decoding passes and the call fails
    // later, on the unknown workflow.
    EXPECT_EQ(d.call("start_workflow", R"({"workflowId":"nope","variables":{},"appointmentId":null,
                                          "perioLayout":null})")
                  .error(),
              "System workflow not found: nope");
    EXPECT_EQ(d.call("execute_system_workflow", R"({"workflowId":"nope","variables":{}})").error(),
              "System workflow not found: nope");
    // Cancelling an execution that does not exist succeeds with null, while answering a prompt of
    // one is an error.
    EXPECT_EQ(d.call("cancel_workflow", R"({"executionId":"unknown"})").value(), Value(nullptr));
    EXPECT_EQ(d.call("respond_to_prompt", R"({"executionId":"x","response":"yes"})").error(),
              "No active execution with id: x");
    auto match = d.call("get_workflow_match_result", R"({"workflowId":"nope"})");
    ASSERT_TRUE(match.ok());
    // An unknown workflow is reported inside a successful answer here, so a caller must look at
    // matched and not just at whether the call failed.
    EXPECT_EQ((*match)["matched"], Value(false));
    EXPECT_EQ((*match)["error"], Value("Workflow not found: nope"));
    EXPECT_TRUE(d.call("get_system_workflows").value().is_array());
    EXPECT_TRUE(d.call("get_trigger_patterns").value().is_array());
    EXPECT_TRUE(d.call("match_system_command", R"({"input":"hello there"})").ok());
    // No model key is configured, yet the complaint is about the transcript, so the empty text is
    // refused before a provider is needed.
    EXPECT_EQ(d.call("parse_perio_transcript", R"({"transcript":"","appointmentId":null})").error(),
              "transcript is empty");
}

// The page's perio parse takes its provider where every other caller does, so a test's stand-in
// answers it too (the dispatcher's assembly has no model key).
TEST(Dispatcher, ThePerioParseTakesItsProviderFromTheOneFactory) {
    Dispatch d;
    // Replies to whatever it is asked with a fixed chart in which tooth 18 is missing, so the
    // result does not depend on the prompt.
    struct Chart final : llm::LlmProvider {
        Result<llm::LlmResponse, std::string> complete(llm::LlmRequest) const override {
            return llm::LlmResponse{R"({"sections":[],"mobility":[],"missing_teeth":[18]})", {}};
        }
        std::string_view name() const override { return "google"; }
        std::string_view model() const override { return "gemini-2.5-pro"; }
    };
    llm::ScopedProviderFactoryForTest stand_in([]() -> llm::ProviderResult {
        return std::shared_ptr<llm::LlmProvider>(std::make_shared<Chart>());
    });
    auto chart =
        d.call("parse_perio_transcript", R"({"transcript":"18 missing","appointmentId":null})");
    ASSERT_TRUE(chart.ok()) << chart.error();
    EXPECT_EQ((*chart)["missing_teeth"], json::parse("[18]").value());
}

// Request text copied into an error text shows its control characters escaped, as the debug
// form writes them.
TEST(Dispatcher, ErrorTextsShowTheRequestsControlCharactersEscaped) {
    Dispatch d;
    struct Case {
        std::string command;
        Value args;
        // The label of the calling window. It is request text as well, and the process restart row
        // checks that it is escaped in the refusal.
        std::string window;
        std::string error;
    } cases[] = {
        {"execute_system_workflow",
         Object{{"workflowId", "\x01\x02nope\xc2\x85"}, {"variables", Object{}}}, "main",
         "System workflow not found: \\u{1}\\u{2}nope\\u{85}"},
        {"start_workflow", Object{{"workflowId", "a\nb\tc\r"}, {"variables", Object{}}}, "main",
         "System workflow not found: a\\nb\\tc\\r"},
        {"respond_to_prompt",
         Object{{"executionId", std::string("x\x1b[2J\0", 6)}, {"response", "y"}}, "main",
         "No active execution with id: x\\u{1b}[2J\\0"},
        {"no\x07such", Object{}, "main", "Command no\\u{7}such not found"},
        {"plugin:fs|read_text_file", Object{{"path", "\x7f/../../x"}}, "main",
         "forbidden path: \\u{7f}/../../x"},
        {"plugin:window|close", Object{{"label", "gone\r\n"}}, "main",
         "window not found: gone\\r\\n"},
        {"plugin:opener|open_url", Object{{"url", "javascript:\x01"}}, "main",
         "Not allowed to open url javascript:\\u{1}"},
        {"plugin:process|restart", Object{}, "ot\x1fher",
         "plugin:process|restart not allowed for window `ot\\u{1f}her`"},
        // Quotes and backslashes are the request's own and stay as they are.
        {"execute_system_workflow",
         Object{{"workflowId", "C:\\Users\\\"x\""}, {"variables", Object{}}}, "main",
         "System workflow not found: C:\\Users\\\"x\""},
    };
    for (const auto& c : cases) {
        // Goes past call() because that helper takes JSON text and no window label.
        auto r = d.app->invoke(c.command, c.args, c.window).wait();
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // Not a refusal, but a text the page shows all the same.
    auto match = d.call("get_workflow_match_result", R"({"workflowId":"no\u0007pe"})");
    ASSERT_TRUE(match.ok());
    EXPECT_EQ((*match)["error"], Value("Workflow not found: no\\u{7}pe"));
}

// A command that throws in its task answers its call with the error, logged once; the next
// call is served.
TEST(Dispatcher, ACommandThatThrowsAnswersItsCallWithAnError) {
    Dispatch d;
    // Throws where a provider would normally return an error, so the exception has to be stopped
    // outside the provider's own error handling.
    struct Throws final : llm::LlmProvider {
        Result<llm::LlmResponse, std::string> complete(llm::LlmRequest) const override {
            throw std::length_error("basic_string::_M_create");
        }
        std::string_view name() const override { return "google"; }
        std::string_view model() const override { return "gemini-2.5-pro"; }
    };
    llm::ScopedProviderFactoryForTest stand_in([]() -> llm::ProviderResult {
        return std::shared_ptr<llm::LlmProvider>(std::make_shared<Throws>());
    });
    // Starts after the app is up and before the call, so the count below covers this call.
    base::log::ScopedCapture log;
    auto thrown = d.call("parse_perio_transcript", R"({"transcript":"18 missing"})");
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error(), "command parse_perio_transcript failed: basic_string::_M_create");
    const auto errors = log.messages(base::log::Level::Error);
    // Counts matching messages instead of the whole log: a count of 2 would mean that two layers
    // each caught and reported the same exception.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& m) {
                                return m.find("basic_string::_M_create") != std::string::npos;
                            }),
              1);
    // Shows that the exception did not take down what serves the calls.
    EXPECT_TRUE(d.call("check_api_key").ok());
}

// The wait searches from the runtime's timer: a search that throws there fails that wait, logged
// once, and the program serves on.
TEST(Dispatcher, ASearchThatThrowsInTheWaitForExactFailsThatWait) {
    Dispatch d;
    // Falls one virtual second into a ten-second wait, so the exception arises in a later search
    // on the timer and not in the call that began the wait.
    d.desktop->schedule(
        base::clock().now() + std::chrono::seconds(1),
        [](platform::sim::SimDesktop&) { throw std::runtime_error("the desktop went away"); });
    base::log::ScopedCapture log;
    auto failed = d.call("wait_for_exact_pms", R"({"timeoutSecs":10})");
    ASSERT_FALSE(failed.ok());
    // The exception's text is wrapped as a system error, which keeps it apart from the time-out
    // text of a wait that simply ran out.
    EXPECT_EQ(failed.error(), "System error: the search for EXACT failed: the desktop went away");
    const auto errors = log.messages(base::log::Level::Error);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& m) {
                                return m.find("the desktop went away") != std::string::npos;
                            }),
              1);
    // The scheduled throw has been used up, so a second wait on the same timer must now find
    // EXACT.
    d.exact.start();
    auto found = d.call("wait_for_exact_pms", R"({"timeoutSecs":10})");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ((*found)["window_title"], Value("EXACT"));
}

TEST(Dispatcher, AgentCommandsReachTheSession) {
    Dispatch d;
    // Each is valid with no task running: stopping, pausing or resuming an idle agent answers
    // null, not an error.
    for (const char* cmd : {"initialize_agent", "stop_agent", "pause_agent", "resume_agent"})
        EXPECT_EQ(d.call(cmd).value(), Value(nullptr)) << cmd;
    // The handle -1 is accepted here although the screenshot and tree commands fail on it, so
    // setting a target does not require the window to exist.
    EXPECT_EQ(
        d.call("set_target_window", R"({"hwnd":-1,"title":"Notes","appName":"notepad"})").value(),
        Value(nullptr));
    auto status = d.call("get_agent_status");
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE((*status)["session_id"].is_string());
    EXPECT_TRUE((*status)["target_window"].is_string());
    // Setting up the session and choosing a target do not count as actions.
    EXPECT_EQ((*status)["action_count"], Value(0));
    // Without any language-model key the task fails with a text, not a crash.
    auto task = d.call("execute_task", R"({"task":"open notepad"})");
    EXPECT_FALSE(task.ok());
    // A raw body: commands that read nothing still run.
    EXPECT_EQ(d.app->invoke_raw("stop_agent", {}).wait().value(), Value(nullptr));
}

// Waits for EXACT pend on the runtime's timer: a thousand day-long ones hold no thread, leave
// every other call answered, and all end when EXACT appears.
TEST(Dispatcher, AThousandWaitsForExactHoldNoThread) {
    Dispatch d;
    auto& runtime = base::runtime::runtime();
    // Sums the runtime's three kinds of thread, so a wait moved from a worker to a blocking thread
    // would still be noticed.
    const auto threads = [&] {
        return runtime.worker_threads() + runtime.blocking_threads() +
               runtime.timer().thread_count();
    };
    // A wait that held its worker would keep it busy.
    const auto busy = [&] { return runtime.worker_threads() - runtime.idle_worker_threads(); };
    // The fixture's clock is virtual, so the limits on polling need the system clock: real threads
    // need real time to hand over their work.
    base::SystemClock real;
    constexpr auto bound = std::chrono::seconds(30);
    // Taken before the first wait, so workers busy for other reasons are not blamed on the waits.
    const std::size_t busy_before = busy();
    std::vector<shell::headless::PendingAnswer> waits;
    std::size_t after_ten = 0;
    std::size_t process_after_ten = 0;
    // One at a time, each until it pends on the timer and the worker that began it is free
    // again: a count must not read a worker still handing its call over as a thread it holds.
    for (std::size_t i = 0; i < 1000; ++i) {
        waits.push_back(d.app->invoke("wait_for_exact_pms", Object{{"timeoutSecs", 86'400}}));
        // Both conditions matter. The timer count shows that wait i has been parked, for i = 0 at
        // least 1 pending, and the busy count shows that its worker has been given back.
        ASSERT_EQ(base::poll_until(
                      real, bound, std::chrono::microseconds(50),
                      [&] { return runtime.timer().pending() >= i + 1 && busy() <= busy_before; }),
                  base::PollEnd::Done)
            << "wait " << i << " does not pend, or holds its worker (" << busy() << " busy, "
            << busy_before << " before)";
        // The baseline is taken after ten waits and not before the first, so threads that start
        // lazily with the first calls are already in it. The remaining 990 must then add none.
        if (i == 9) {
            after_ten = threads();
            process_after_ten = test::process_threads();
        }
    }
    EXPECT_LE(threads(), after_ten);
    EXPECT_EQ(runtime.timer().thread_count(), 1u);
    // As the system counts them, wine's own threads among them: 990 more waits, none for them
    // (a little room for a thread of the system's).
    EXPECT_LE(test::process_threads(), process_after_ten + 2);

    // These run while the thousand waits are still pending. The bound turns a starved runtime into
    // a failure instead of a hang.
    for (const char* cmd : {"check_exact_status", "get_windows", "check_api_key"}) {
        auto answer = d.app->invoke(cmd).wait_for(bound);
        EXPECT_TRUE(answer.has_value() && answer->ok()) << cmd << " was not answered";
    }
    // Checked before EXACT starts, so that an early end, such as a failed or timed-out wait, is
    // not taken for success below.
    EXPECT_TRUE(std::none_of(waits.begin(), waits.end(), [](const auto& w) { return w.ready(); }));

    // One change on the desktop must end all the waits, long before their 86,400 seconds are over.
    d.exact.start();
    for (auto& w : waits) {
        auto answer = w.wait_for(bound);
        ASSERT_TRUE(answer.has_value());
        // The outer check was for an answer in time; this one is for its content, since a time-out
        // is an answer too.
        ASSERT_TRUE(answer->ok()) << answer->error();
        EXPECT_EQ((**answer)["process_name"], Value("Exact.exe"));
    }
    // A wait that has ended must leave no entry on the timer, or it would go on searching for
    // nothing.
    EXPECT_EQ(runtime.timer().pending(), 0u);
}

TEST(Dispatcher, CallsInFlightAreAnsweredIndependently) {
    Dispatch d;
    // Thirty virtual seconds lie well inside the 600-second limit, so both waits must end by
    // finding EXACT and not by timing out.
    d.desktop->schedule(std::chrono::seconds(30),
                        [&](platform::sim::SimDesktop&) { d.exact.start(); });
    // All three calls are made before the first answer is awaited, so two waits and a short
    // command are in flight together and none may depend on another being collected.
    auto a = d.app->invoke("wait_for_exact_pms", Object{{"timeoutSecs", 600}});
    auto b = d.app->invoke("wait_for_exact_pms", Object{{"timeoutSecs", 600}});
    auto c = d.app->invoke("check_api_key");
    EXPECT_TRUE(a.wait().ok());
    EXPECT_TRUE(b.wait().ok());
    EXPECT_TRUE(c.wait().ok());
}

}  // namespace
}  // namespace kelm
