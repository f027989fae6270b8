// Drives the probe window (probe.cpp) on a real desktop through the shared desktop code and the
// Windows backend: launch, window list, EXACT detection by title, focus, typed text and key
// combinations, clicks, captures, the machine fingerprint and UI Automation where it exists.
//
// Environment: KELM_PROBE_EXE, the probe's path; KELM_SMOKE_DIR, a folder for the probe's state
// file and the fingerprint of an earlier run (which a later run must repeat);
// KELM_SMOKE_BOUND_SECONDS, how long one check may take (60 by default). A check that has not
// reported within its bound fails and ends the program: silence is a failure too.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/text/utf.hpp"
#include "capture/screenshot.hpp"
#include "exact/detector.hpp"
#include "exact/patient_title.hpp"
#include "input/input.hpp"
#include "platform/platform.hpp"
#include "platform/win32/dpi.hpp"
#include "system/fingerprint.hpp"
#include "system/process.hpp"
#include "system/window.hpp"
#include "uia/actions.hpp"
#include "uia/tree.hpp"

namespace kelm {
namespace {

namespace fs = std::filesystem;
using platform::Hwnd;

constexpr const char* kTitle = "Kelm Probe - EXACT [Test Patient - DOB 01/02/1970]";
constexpr const char* kClass = "KelmProbeWindow";
constexpr std::int32_t kClientWidth = 480;
constexpr std::int32_t kClientHeight = 320;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int cx() const { return (left + right) / 2; }
    int cy() const { return (top + bottom) / 2; }
};

struct ProbeState {
    int clicks = -1;
    Rect edit;
    Rect button;
    std::string text;
};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Watches every check from its start to its end; past the bound it says which check went
// silent and ends the process with code 3.
class Watchdog final : public ::testing::EmptyTestEventListener {
  public:
    explicit Watchdog(base::Duration bound) : bound_(bound) {
        std::thread([this] { watch(); }).detach();
    }

  private:
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::lock_guard lock(mutex_);
        name_ = std::string(test.test_suite_name()) + "." + test.name();
        deadline_ = base::clock().now() + bound_;
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard lock(mutex_);
        name_.clear();
    }
    [[noreturn]] void watch() {
        for (;;) {
            base::clock().sleep(std::chrono::milliseconds(100));
            std::lock_guard lock(mutex_);
            if (!name_.empty() && base::clock().now() > deadline_) {
                std::cout << "[  FAILED  ] " << name_ << ": no result within "
                          << std::chrono::duration_cast<std::chrono::seconds>(bound_).count()
                          << " s; the check program ends here" << std::endl;
                std::cerr.flush();
                std::_Exit(3);
            }
        }
    }

    const base::Duration bound_;
    std::mutex mutex_;
    std::string name_;
    base::Duration deadline_{};
};

[[maybe_unused]] const bool watchdog_installed = [] {
    const std::string text = env("KELM_SMOKE_BOUND_SECONDS");
    const int seconds = text.empty() ? 60 : std::max(1, std::atoi(text.c_str()));
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new Watchdog(std::chrono::seconds(seconds)));
    return true;
}();

fs::path smoke_dir() {
    return fs::path(env("KELM_SMOKE_DIR"));
}
fs::path state_path() {
    return smoke_dir() / "probe-state.txt";
}

Rect parse_rect(const std::string& s) {
    Rect r;
    char comma = 0;
    std::istringstream in(s);
    in >> r.left >> comma >> r.top >> comma >> r.right >> comma >> r.bottom;
    return r;
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::optional<ProbeState> read_state() {
    std::ifstream in(state_path());
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!fields.count("clicks") || !fields.count("text"))
        return std::nullopt;
    ProbeState s;
    s.clicks = std::stoi(fields["clicks"]);
    s.edit = parse_rect(fields["edit"]);
    s.button = parse_rect(fields["button"]);
    s.text = unhex(fields["text"]);
    return s;
}

// How long input may take to show on a loaded machine: far past the few hundred milliseconds it
// takes there, well inside the watchdog's bound of a check.
constexpr auto kInputBound = std::chrono::seconds(20);

Hwnd g_probe = 0;

// A probe window that is gone will never show anything: the wait ends at once.
bool probe_gone() {
    platform::Dword pid = 0;
    return g_probe != 0 && platform::api().get_window_thread_process_id(g_probe, &pid) == 0;
}

// Polls every 50 ms until `done`, the bound or the probe's end; answers the last state seen.
std::optional<ProbeState> wait_for_state(const std::function<bool(const ProbeState&)>& done,
                                         base::Duration bound = kInputBound) {
    std::optional<ProbeState> last;
    const base::Duration end = base::clock().now() + bound;
    for (;;) {
        if (auto s = read_state()) {
            last = s;
            if (done(*s))
                return last;
        }
        if (base::clock().now() >= end || probe_gone())
            return last;
        base::clock().sleep_ms(50);
    }
}

bool wait_until(const std::function<bool()>& done, base::Duration bound = kInputBound) {
    const base::Duration end = base::clock().now() + bound;
    for (;;) {
        if (done())
            return true;
        if (base::clock().now() >= end)
            return false;
        base::clock().sleep_ms(50);
    }
}

// The state as soon as it can be read: while the probe replaces the file, Wine refuses to open it
// for a moment (a sharing violation), so one read alone may find none.
std::optional<ProbeState> current_state() {
    return wait_for_state([](const ProbeState&) { return true; });
}

class ProbeSmoke : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::string probe = env("KELM_PROBE_EXE");
        ASSERT_FALSE(probe.empty()) << "KELM_PROBE_EXE is not set";
        ASSERT_FALSE(env("KELM_SMOKE_DIR").empty()) << "KELM_SMOKE_DIR is not set";
        std::error_code ec;
        fs::remove(state_path(), ec);
        base::log::ScopedCapture logs;
        auto launched =
            system::process::launch_application("kelm probe", probe, state_path().string());
        ASSERT_TRUE(launched) << launched.error().to_string();
        EXPECT_TRUE(logs.contains("Launched kelm probe via ShellExecute"));
        auto found = system::window::wait_for_window("Kelm Probe", 20000);
        ASSERT_TRUE(found) << found.error().to_string();
        hwnd_ = *found;
        g_probe = hwnd_;
        ASSERT_TRUE(wait_for_state([](const ProbeState&) { return true; }))
            << "the probe wrote no state";
    }

    // Brings the probe to the front; its edit control takes the keyboard focus when activated.
    static void focus_probe() {
        system::window::focus_window(hwnd_);
        ASSERT_TRUE(wait_until([] { return platform::api().get_foreground_window() == hwnd_; }))
            << "the probe did not come to the front";
    }

    static Hwnd hwnd_;
};

Hwnd ProbeSmoke::hwnd_ = 0;

TEST_F(ProbeSmoke, RunsPerMonitorDpiAware) {
    EXPECT_TRUE(platform::win32::is_per_monitor_dpi_aware());
}

TEST_F(ProbeSmoke, WindowListAndTitleSearchFindTheProbe) {
    auto windows = capture::screenshot::list_windows();
    ASSERT_TRUE(windows) << windows.error().to_string();
    const capture::screenshot::WindowInfo* probe = nullptr;
    for (const auto& w : *windows) {
        if (static_cast<Hwnd>(w.hwnd) == hwnd_)
            probe = &w;
    }
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->title, kTitle);
    EXPECT_EQ(probe->class_name, kClass);
    EXPECT_EQ(probe->rect, (capture::screenshot::WindowRect{0, 0, kClientWidth, kClientHeight}));
    platform::Dword pid = 0;
    platform::api().get_window_thread_process_id(hwnd_, &pid);
    EXPECT_NE(pid, 0u);
    EXPECT_EQ(probe->process_id, pid);

    auto by_title = system::window::find_window_by_title("KELM PROBE");
    ASSERT_TRUE(by_title) << by_title.error().to_string();
    EXPECT_EQ(*by_title, hwnd_);
    bool listed = false;
    for (const auto& t : system::window::list_window_titles())
        listed = listed || (t.hwnd == hwnd_ && t.title == kTitle);
    EXPECT_TRUE(listed);
    EXPECT_FALSE(system::window::find_window_by_title("no such window title 7f3a"));
    // No popup is open: the window is its own last active popup.
    EXPECT_EQ(platform::api().get_last_active_popup(hwnd_), hwnd_);
    // A main window: unowned, and no tool window.
    EXPECT_EQ(platform::api().get_window(hwnd_, platform::gw::Owner), 0u);
    EXPECT_EQ(platform::api().get_window_long_ptr_w(hwnd_, platform::gwl::ExStyle) &
                  platform::ws_ex::ToolWindow,
              0);
}

TEST_F(ProbeSmoke, DetectsTheProbeAsExactByItsTitle) {
    base::log::ScopedCapture logs;
    auto exact = exact::detector::find_exact_window();
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(static_cast<Hwnd>(exact->hwnd), hwnd_);
    EXPECT_EQ(exact->window_title, kTitle);
    EXPECT_EQ(exact->process_name, "kelm_probe.exe");
    // Whose file is open is for the page; the log says only that one is.
    EXPECT_TRUE(logs.contains(
        "Found Exact by window title (process: kelm_probe.exe; a patient file is open)"));
    for (const auto& r : logs.records())
        EXPECT_EQ(r.message.find("Test Patient"), std::string::npos) << r.message;
    const auto status = exact::detector::ExactStatus::of(exact);
    EXPECT_TRUE(status.is_running);
    EXPECT_EQ(status.patient_display_name, "Test Patient");
}

TEST_F(ProbeSmoke, FocusBringsTheProbeToTheFront) {
    focus_probe();
    auto focused = exact::detector::focus_exact_window(hwnd_);
    EXPECT_TRUE(focused) << focused.error().to_string();
    EXPECT_EQ(platform::api().get_foreground_window(), hwnd_);
}

TEST_F(ProbeSmoke, FocusRestoresAMinimisedWindow) {
    platform::api().show_window(hwnd_, platform::sw::Minimize);
    ASSERT_TRUE(wait_until([] { return platform::api().is_iconic(hwnd_) != 0; }));
    auto shot = capture::screenshot::capture_window(hwnd_);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().to_string(), "Screen capture failed: Invalid window dimensions");

    focus_probe();
    EXPECT_EQ(platform::api().is_iconic(hwnd_), 0);
    auto info = capture::screenshot::get_window_info(hwnd_);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->rect, (capture::screenshot::WindowRect{0, 0, kClientWidth, kClientHeight}));
}

TEST_F(ProbeSmoke, TypedTextAndKeyCombinationsReachTheEditControl) {
    focus_probe();
    ASSERT_TRUE(input::type_text("abc"));
    ASSERT_TRUE(input::press_key(input::Key::Backspace));
    auto s = wait_for_state([](const ProbeState& st) { return st.text == "ab"; });
    ASSERT_TRUE(s);
    ASSERT_EQ(s->text, "ab");

    // Select back to the start and type over it.
    const std::string unicode = "Grüße, Zoë – € 𝄞 ok";
    ASSERT_TRUE(input::send_key_combo("shift+Home"));
    ASSERT_TRUE(input::type_text(unicode));
    s = wait_for_state([&](const ProbeState& st) { return st.text == unicode; });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, unicode);

    ASSERT_TRUE(input::send_key_combo(" Home "));
    ASSERT_TRUE(input::type_text("<"));
    ASSERT_TRUE(input::send_key_combo("shift+end"));
    ASSERT_TRUE(input::send_keys(std::vector<input::Key>{input::Key::Delete}));
    s = wait_for_state([](const ProbeState& st) { return st.text == "<"; });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "<");

    // Control combinations: cut and paste through the clipboard. Had Control not been held,
    // an "x" and a "v" would have been typed.
    ASSERT_TRUE(input::send_key_combo("shift+home"));
    ASSERT_TRUE(input::send_key_combo("ctrl+x"));
    s = wait_for_state([](const ProbeState& st) { return st.text.empty(); });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "");
    ASSERT_TRUE(input::send_key_combo("Ctrl+V"));
    ASSERT_TRUE(input::send_key_combo("ctrl+v"));
    s = wait_for_state([](const ProbeState& st) { return st.text == "<<"; });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "<<");
}

TEST_F(ProbeSmoke, ClicksReachTheButton) {
    focus_probe();
    auto before = current_state();
    ASSERT_TRUE(before);
    const Rect b = before->button;
    ASSERT_GT(b.right, b.left);

    ASSERT_TRUE(input::send_click(b.cx(), b.cy(), input::MouseButton::Left));
    auto s = wait_for_state([&](const ProbeState& st) { return st.clicks == before->clicks + 1; });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->clicks, before->clicks + 1);

    // A right click is no click of a push button.
    ASSERT_TRUE(input::send_click(b.cx(), b.cy(), input::MouseButton::Right));
    ASSERT_TRUE(input::send_key_combo("escape"));
    ASSERT_TRUE(input::send_double_click(b.cx(), b.cy()));
    s = wait_for_state([&](const ProbeState& st) { return st.clicks >= before->clicks + 2; });
    ASSERT_TRUE(s);
    EXPECT_GE(s->clicks, before->clicks + 2);

    ASSERT_TRUE(input::send_scroll(s->edit.cx(), s->edit.cy(), -3));
    ASSERT_TRUE(input::send_mouse_move(0, 0));
}

// The test reads the state file while the probe may be replacing it: a change made then (the last
// one of a check, with nothing after it to write the state again) must still arrive.
TEST_F(ProbeSmoke, AClickWhileItsStateIsReadStillArrives) {
    focus_probe();
    auto before = current_state();
    ASSERT_TRUE(before);
    // A click of the check before may still come: any count past the one read will do.
    const fs::path written = state_path().string() + ".tmp";
    int clicked = -1;
    const auto written_holds_a_click = [&] {
        std::ifstream in(written, std::ios::binary);
        std::string line;
        if (!std::getline(in, line) || !line.starts_with("clicks="))
            return false;
        clicked = std::atoi(line.c_str() + 7);
        return clicked > before->clicks;
    };
    {
        // Opened as soon as the probe is not replacing the file.
        std::ifstream held;
        ASSERT_TRUE(wait_until([&] {
            held.open(state_path(), std::ios::binary);
            return held.is_open();
        })) << "the state file could not be opened";
        ASSERT_TRUE(
            input::send_click(before->button.cx(), before->button.cy(), input::MouseButton::Left));
        // The probe has handled the click once it wrote the new state beside the held file.
        ASSERT_TRUE(wait_until(written_holds_a_click)) << "the click did not reach the probe";
    }
    auto s = wait_for_state([&](const ProbeState& st) { return st.clicks >= clicked; });
    ASSERT_TRUE(s);
    EXPECT_GE(s->clicks, clicked) << "the click was handled but never reported";
}

TEST_F(ProbeSmoke, CapturesDecodeToTheWindowsSize) {
    focus_probe();
    auto shot = capture::screenshot::capture_window(hwnd_);
    ASSERT_TRUE(shot) << shot.error().to_string();
    EXPECT_EQ(shot->image.width, static_cast<std::uint32_t>(kClientWidth));
    EXPECT_EQ(shot->image.height, static_cast<std::uint32_t>(kClientHeight));
    EXPECT_EQ(shot->info.title, kTitle);

    auto b64 = capture::screenshot::image_to_base64_png(shot->image);
    ASSERT_TRUE(b64) << b64.error().to_string();
    auto png = base::base64_decode(*b64);
    ASSERT_TRUE(png.has_value());
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(png->data(), static_cast<int>(png->size()), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, kClientWidth);
    EXPECT_EQ(h, kClientHeight);
    // Inside the probe's red square, red comes first.
    const unsigned char* red = pixels + (80 * kClientWidth + 380) * 4;
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[2], 0);
    stbi_image_free(pixels);

    auto screen = capture::screenshot::capture_screen();
    ASSERT_TRUE(screen) << screen.error().to_string();
    EXPECT_EQ(screen->width, static_cast<std::uint32_t>(
                                 platform::api().get_system_metrics(platform::sm::CxScreen)));
    EXPECT_EQ(screen->height, static_cast<std::uint32_t>(
                                  platform::api().get_system_metrics(platform::sm::CyScreen)));

    platform::Rect outer;
    ASSERT_TRUE(platform::api().get_window_rect(hwnd_, outer));
    auto region = capture::screenshot::capture_window_region(hwnd_);
    ASSERT_TRUE(region) << region.error().to_string();
    EXPECT_EQ(region->image.width, static_cast<std::uint32_t>(outer.right - outer.left));
    EXPECT_EQ(region->image.height, static_cast<std::uint32_t>(outer.bottom - outer.top));
}

TEST_F(ProbeSmoke, UiAutomationWhereTheSystemHasIt) {
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader) {
        // Wine does not register the UI Automation object (and has no text for the code).
        EXPECT_NE(reader.error().to_string().find("0x80040154"), std::string::npos)
            << reader.error().to_string();
        std::cout << "[uia] " << reader.error().to_string() << "\n";
        return;
    }
    auto tree = reader->read_tree(hwnd_);
    ASSERT_TRUE(tree) << tree.error().to_string();
    EXPECT_EQ(tree->root.name, kTitle);
    EXPECT_NE(tree->root.find_by_name("Press"), nullptr);
    auto button = reader->find_first(hwnd_, uia::tree::ElementSelector::by_name("Press"));
    ASSERT_TRUE(button) << button.error().to_string();
    auto actions = uia::actions::UiaActions::create();
    ASSERT_TRUE(actions) << actions.error().to_string();
    auto before = current_state();
    ASSERT_TRUE(before);
    ASSERT_TRUE(actions->invoke(**button));
    EXPECT_TRUE(wait_for_state([&](const ProbeState& st) { return st.clicks > before->clicks; }));
}

TEST_F(ProbeSmoke, CloseWithAltF4) {
    focus_probe();
    ASSERT_TRUE(input::send_key_combo("alt+f4"));
    EXPECT_TRUE(wait_until([] { return !system::window::find_window_by_title("Kelm Probe"); }));
}

// Needs no window; run alone as well, to compare with an earlier run.
TEST(MachineFingerprint, IsHexAndStableAcrossRuns) {
    std::u16string roaming;
    ASSERT_EQ(
        platform::api().sh_get_known_folder_path(platform::KnownFolder::RoamingAppData, roaming),
        0);
    const fs::path data_dir = fs::path(roaming) / "kelm";
    auto first = system::fingerprint::machine_fingerprint(data_dir);
    ASSERT_TRUE(first) << first.error();
    auto second = system::fingerprint::machine_fingerprint(data_dir);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, *second);
    ASSERT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
    EXPECT_EQ(first->substr(0, 32), first->substr(32));
    EXPECT_TRUE(fs::exists(data_dir / system::fingerprint::INSTALL_ID_FILE));

    const fs::path record = smoke_dir() / "fingerprint.txt";
    if (fs::exists(record)) {
        std::ifstream in(record);
        std::string earlier;
        std::getline(in, earlier);
        EXPECT_EQ(*first, earlier) << "the fingerprint changed between runs";
    } else {
        std::ofstream(record) << *first << "\n";
    }
    std::cout << "[fingerprint] " << *first << "\n";
}

// Shows the watchdog at work (scripts/test-win32 runs it alone with a short bound): a check that
// never reports.
TEST(Watchdog, DISABLED_ACheckThatNeverReports) {
    for (;;)
        base::clock().sleep(std::chrono::seconds(1));
}

}  // namespace
}  // namespace kelm
