#include "exact/detector.hpp"

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "base/log/log.hpp"
#include "commands/exact.hpp"
#include "platform/sim_fixture.hpp"
#include "shell/headless/host.hpp"
#include "usage_timer.hpp"

namespace kelm::exact::detector {
namespace {

using platform::sim::Call;
using platform::sim::Fault;

class DetectorTest : public testing::SimTest {};

// The wait's answer, waited for on this thread (the wait itself holds none).
template <typename R, typename Start>
R answer_of(Start start) {
    std::promise<R> answered;
    start([&](R r) { answered.set_value(std::move(r)); });
    return answered.get_future().get();
}

Result<ExactWindow, AppError> wait_for_exact(std::uint64_t secs) {
    return answer_of<Result<ExactWindow, AppError>>(
        [&](auto done) { detector::wait_for_exact(secs, done); });
}

Result<ExactWindow, std::string> wait_for_exact_pms(std::uint64_t secs) {
    return answer_of<Result<ExactWindow, std::string>>(
        [&](auto done) { commands::exact::wait_for_exact_pms(secs, done); });
}

TEST_F(DetectorTest, ProcessNameBeatsAnEarlierTitle) {
    const auto dental = window(u"Exact Dental", u"explorer.exe");
    const auto pms = window(u"Front desk", u"ExactPMS.exe");
    sim().activate(dental);  // the title match comes first in the walk
    base::log::ScopedCapture log;
    auto found = find_exact_window();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (ExactWindow{static_cast<std::int64_t>(pms), "Front desk", "ExactPMS.exe"}));
    EXPECT_TRUE(
        log.contains("Found Exact by process name: ExactPMS.exe (no patient file is open)"));
}

// The log says that a patient file is open, never whose; the status still names the patient.
TEST_F(DetectorTest, TheLogNamesNoPatient) {
    window(u"EXACT - [Ottilie Brandvold - DOB: 03/04/1951]", u"Exact.exe");
    base::log::ScopedCapture log;
    auto found = find_exact_window();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(ExactStatus::of(found).patient_display_name, "Ottilie Brandvold");
    EXPECT_TRUE(log.contains("Found Exact by process name: Exact.exe (a patient file is open)"));
    for (const auto& r : log.records()) {
        EXPECT_EQ(r.message.find("Brandvold"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("03/04/1951"), std::string::npos) << r.message;
    }
}

TEST_F(DetectorTest, Table) {
    struct Win {
        std::u16string title;
        std::u16string image;
        bool visible = true;
        bool openable = true;
    };
    struct Case {
        std::vector<Win> windows;  // top of the z-order first
        std::optional<std::size_t> found;
        std::string process_name;
    };
    const std::vector<Case> cases = {
        {{{u"Something", u"inexactitude.exe"}}, 0, "inexactitude.exe"},
        {{{u"HENRY SCHEIN ONE Dashboard", u"viewer.exe"}}, 0, "viewer.exe"},
        {{{u"Exact", u"x.exe", false}, {u"", u"exact.exe"}}, std::nullopt, ""},
        {{{u"Editor", u"notepad.exe"}, {u"Calc", u"calc.exe"}}, std::nullopt, ""},
        // A process we may not open is still found by its title, without a name.
        {{{u"EXACT - [Ann - DOB 1]", u"exact.exe", true, false}}, 0, ""},
        {{{u"Exact Pms", u"a.exe"}, {u"exact dental", u"b.exe"}}, 0, "a.exe"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto desktop = std::make_shared<platform::sim::SimDesktop>();
        platform::ScopedInstall installed(desktop);
        std::vector<platform::Hwnd> handles;
        for (auto it = cases[i].windows.rbegin(); it != cases[i].windows.rend(); ++it) {
            const auto pid = desktop->add_process(it->image, {.openable = it->openable});
            handles.insert(handles.begin(),
                           desktop->create_window(
                               {.title = it->title, .process_id = pid, .visible = it->visible}));
        }
        auto found = find_exact_window();
        ASSERT_EQ(found.has_value(), cases[i].found.has_value()) << i;
        if (found) {
            EXPECT_EQ(found->hwnd, static_cast<std::int64_t>(handles[*cases[i].found])) << i;
            EXPECT_EQ(found->process_name, cases[i].process_name) << i;
        }
    }
}

// EXACT's process shows other titled windows beside its main window: floating tool windows,
// another module's window, boxes owned by the main window. Whichever stands in front, the window
// found is the main one, the one that shows the patient's file when one is open.
TEST(DetectorMainWindow, PreferredOverOtherWindowsOfItsProcess) {
    struct Win {
        std::u16string title;
        std::u16string image = u"Exact.exe";
        bool tool = false;
        std::optional<std::size_t> owner = std::nullopt;  // index of the owning window, lower down
    };
    struct Case {
        const char* what;
        std::vector<Win> windows;  // top of the z-order first
        std::size_t found;
    };
    const std::u16string main = u"EXACT - [Jane Demo - DOB 02/03/1980]";
    const std::vector<Case> cases = {
        {"only the main window", {{main}}, 0},
        {"a tool window in front", {{u"Tools", u"Exact.exe", true}, {main}}, 1},
        {"a second module window in front", {{u"EXACT - Accounts"}, {main}}, 1},
        {"a second module window and a tool window in front",
         {{u"Tools", u"Exact.exe", true}, {u"EXACT - Accounts"}, {main}},
         2},
        // With no file open nothing tells the module windows apart: the front one, never a tool
        // window.
        {"no patient, a second module window in front", {{u"EXACT - Accounts"}, {u"EXACT"}}, 0},
        {"no patient, a tool window in front", {{u"Tools", u"Exact.exe", true}, {u"EXACT"}}, 1},
        {"only a tool window", {{u"Tools", u"Exact.exe", true}}, 0},
        {"another program in front", {{u"Notes", u"notepad.exe"}, {main}}, 1},
        {"a box of EXACT's over its main window", {{u"EXACT", u"Exact.exe", false, 1}, {main}}, 1},
        // An owned window is never preferred, even when its title reads like a patient's file.
        {"an owned window titled with a patient", {{main, u"Exact.exe", false, 1}, {u"EXACT"}}, 1},
    };
    for (const auto& c : cases) {
        auto desktop = std::make_shared<platform::sim::SimDesktop>();
        platform::ScopedInstall installed(desktop);
        std::map<std::u16string, platform::Dword> pids;
        std::vector<platform::Hwnd> handles(c.windows.size());
        for (std::size_t i = c.windows.size(); i-- > 0;) {
            const Win& w = c.windows[i];
            if (!pids.contains(w.image))
                pids[w.image] = desktop->add_process(w.image);
            handles[i] =
                desktop->create_window({.title = w.title,
                                        .process_id = pids[w.image],
                                        .owner = w.owner ? handles[*w.owner] : 0,
                                        .modal = w.owner.has_value(),
                                        .ex_style = w.tool ? platform::ws_ex::ToolWindow : 0});
        }
        const auto found = find_exact_window();
        ASSERT_TRUE(found.has_value()) << c.what;
        EXPECT_EQ(found->hwnd, static_cast<std::int64_t>(handles[c.found])) << c.what;
        EXPECT_EQ(found->process_name, "Exact.exe") << c.what;
    }
}

TEST_F(DetectorTest, FailuresOnlyDropWindows) {
    const auto exact = window(u"EXACT", u"Exact.exe");
    sim().faults().add(Call::K32GetModuleBaseNameW, Fault{.code = 5, .times = 1});
    base::log::ScopedCapture log;
    auto found = find_exact_window();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->process_name, "");
    EXPECT_TRUE(log.contains("Found Exact by window title (process: ; no patient file is open)"));
    EXPECT_EQ(sim().live_handles().process_handles, 0);  // closed after the read

    sim().faults().add(Call::GetWindowThreadProcessId, Fault{.times = 1});
    EXPECT_EQ(find_exact_window()->process_name, "");
    sim().faults().add(Call::GetWindowTextW, Fault{.times = 1});
    EXPECT_FALSE(find_exact_window().has_value());
    EXPECT_EQ(find_exact_window()->hwnd, static_cast<std::int64_t>(exact));
    sim().faults().add(Call::EnumWindows, Fault{.code = 5, .times = 1});
    EXPECT_FALSE(find_exact_window().has_value());
}

TEST_F(DetectorTest, StatusRecord) {
    EXPECT_EQ(ExactStatus::of(std::nullopt), ExactStatus{});
    const ExactStatus s = ExactStatus::of(ExactWindow{42, "EXACT - [Jo Bloggs - DOB 1/1/1]", "e"});
    EXPECT_TRUE(s.is_running);
    EXPECT_EQ(s.hwnd, 42);
    EXPECT_EQ(s.patient_display_name, "Jo Bloggs");
    EXPECT_FALSE(ExactStatus::of(ExactWindow{1, "EXACT", "e"}).patient_display_name.has_value());
}

TEST(ExactRecords, JsonKeysInTheirOrderWithNulls) {
    EXPECT_EQ(base::json::to_text(ExactStatus::of(std::nullopt)),
              R"({"is_running":false,"hwnd":null,"window_title":null,"process_name":null,)"
              R"("patient_display_name":null,"patient_date_of_birth":null})");
    EXPECT_EQ(base::json::to_text(ExactStatus::of(ExactWindow{-2, "EXACT - [Jo - DOB 1]", "e"})),
              R"({"is_running":true,"hwnd":-2,"window_title":"EXACT - [Jo - DOB 1]",)"
              R"("process_name":"e","patient_display_name":"Jo","patient_date_of_birth":"1"})");
    EXPECT_EQ(base::json::to_text(ExactWindow{65552, "EXACT", "Exact.exe"}),
              R"({"hwnd":65552,"window_title":"EXACT","process_name":"Exact.exe"})");
}

TEST_F(DetectorTest, FocusRestoresAndReportsARefusedForeground) {
    const auto exact = window(u"EXACT", u"Exact.exe");
    sim().show_window(exact, platform::sw::ShowMaximized);
    window(u"Other");
    ASSERT_TRUE(focus_exact_window(exact).ok());
    EXPECT_EQ(sim().show_state(exact), platform::sim::ShowState::Normal);
    EXPECT_EQ(sim().foreground(), exact);

    sim().set_foreground_lock(true);
    EXPECT_EQ(focus_exact_window(exact).error().to_string(),
              "Window error: Failed to focus Exact window");
}

// While a chart or an agent task holds EXACT's keyboard, its focus is theirs: connecting is
// refused with the text a chart start gets, and EXACT's window keeps its place and state.
TEST_F(DetectorTest, ConnectWaitsUntilNothingHoldsTheKeyboard) {
    const auto exact = window(u"EXACT", u"Exact.exe");
    sim().show_window(exact, platform::sw::ShowMaximized);
    const auto other = window(u"Other");
    const workflow::ExactKeyboard keyboard;
    const workflow::ExactKeyboard::TypingRun chart{"chart-1", "Perio Charting", nullptr};
    const workflow::ExactKeyboard::TypingRun second{"chart-2", "Perio Charting", nullptr};

    ASSERT_TRUE(keyboard.claim_for_run(chart).ok());
    const std::string by_chart = keyboard.claim_for_run(second).error();
    EXPECT_EQ(commands::exact::connect_to_exact(keyboard).error(), by_chart);
    keyboard.release_run("chart-1");
    const auto task = keyboard.claim_for_agent_task("type in EXACT");
    ASSERT_TRUE(task.ok());
    const std::string by_task = keyboard.claim_for_run(second).error();
    EXPECT_EQ(commands::exact::connect_to_exact(keyboard).error(), by_task);
    EXPECT_EQ(sim().foreground(), other);
    EXPECT_EQ(sim().show_state(exact), platform::sim::ShowState::Maximized);

    keyboard.release_agent_task(*task);
    ASSERT_TRUE(commands::exact::connect_to_exact(keyboard).ok());
    EXPECT_EQ(sim().foreground(), exact);
    // Connecting held no claim of its own.
    EXPECT_TRUE(keyboard.claim_for_run(second).ok());
}

TEST_F(DetectorTest, WaitSearchesEveryHalfSecondAndOnceMoreAtTheEnd) {
    EXPECT_EQ(wait_for_exact(0).error().to_string(),
              "Exact PMS not found: Exact PMS not found within timeout");
    EXPECT_EQ(slept_ms(), 0u);

    clock_->reset_total();
    EXPECT_FALSE(wait_for_exact(2).ok());
    EXPECT_EQ(slept_ms(), 2000u);  // searches at 0, 0.5, 1.0, 1.5 and 2.0 s

    // A window that opens during the last half second is still found.
    clock_->reset_total();
    const auto now = base::clock().now();
    sim().schedule(now + std::chrono::milliseconds(1800), [](platform::sim::SimDesktop& d) {
        const auto pid = d.add_process(u"Exact.exe");
        d.create_window({.title = u"EXACT", .process_id = pid});
    });
    auto found = wait_for_exact(2);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(slept_ms(), 2000u);
}

// The usage timer of a start earlier in the same process ticks on for the life of the process,
// on the clock it was made under: the wait's clock counts the wait's pauses alone, and its time
// moves with them only.
TEST(DetectorWait, AUsageTimerBegunEarlierStaysOffTheWaitsClock) {
    base::ScopedVirtualClock earlier;
    shell::Builder builder;
    auto app = shell::headless::HeadlessApp::build(builder);
    ASSERT_TRUE(app.ok());
    struct Ticking {
        std::atomic<std::uint32_t> ticks{0};
        std::atomic<bool> stop{false};
        std::thread thread;
        ~Ticking() {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } usage;
    usage.thread = std::thread([&] {
        usage_timer_loop(
            app->handle(), *earlier, [] { return std::size_t{0}; },
            [&](std::uint32_t tick) {
                usage.ticks = tick;
                std::this_thread::yield();
                return !usage.stop.load();
            });
    });
    base::SystemClock real;
    const auto ticked_past = [&](std::uint32_t n) {
        return base::poll_until(real, std::chrono::seconds(60), std::chrono::milliseconds(1),
                                [&] { return usage.ticks.load() >= n; }) == base::PollEnd::Done;
    };

    auto desktop = std::make_shared<platform::sim::SimDesktop>();
    platform::ScopedInstall installed(desktop);
    base::ScopedVirtualClock ours;
    // Ticking on meanwhile: a tick that began after this clock came.
    ASSERT_TRUE(ticked_past(usage.ticks.load() + 2));
    const auto slept_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ours->total_slept()).count();
    };

    EXPECT_FALSE(wait_for_exact(2).ok());
    EXPECT_EQ(slept_ms(), 2000);
    desktop->schedule(
        base::clock().now() + std::chrono::milliseconds(1800), [](platform::sim::SimDesktop& d) {
            d.create_window({.title = u"EXACT", .process_id = d.add_process(u"Exact.exe")});
        });
    EXPECT_TRUE(wait_for_exact(2).ok());
    EXPECT_EQ(slept_ms(), 4000);
    EXPECT_EQ(ours->now(), std::chrono::seconds(4));
}

TEST_F(DetectorTest, AnyTimeOutIsAWaitUntilExactAppears) {
    // A day and a second, the largest time-out the clock still counts, and two beyond its range.
    for (const std::uint64_t secs :
         {std::uint64_t{86'401}, std::uint64_t{9'223'372'036}, std::uint64_t{9'223'372'037},
          std::uint64_t{18'446'744'073'709'551'615u}}) {
        SCOPED_TRACE(secs);
        clock_->reset_total();
        platform::Hwnd exact{};
        sim().schedule(
            base::clock().now() + std::chrono::seconds(30), [&](platform::sim::SimDesktop& d) {
                exact =
                    d.create_window({.title = u"EXACT", .process_id = d.add_process(u"Exact.exe")});
            });
        auto r = wait_for_exact_pms(secs);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->window_title, "EXACT");
        EXPECT_EQ(slept_ms(), 30'000u);
        sim().destroy_window(exact);
    }
}

}  // namespace
}  // namespace kelm::exact::detector
