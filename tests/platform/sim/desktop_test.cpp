/*
 * Checks a simulated Windows desktop through the calls a program would make of it: windows and
 * their stacking, injected failures, drawing, processes, paths and COM. The steps of a test share
 * one desktop and build on the state left by earlier ones, so the order of calls is part of what
 * is checked. Window and file calls fail through their return value plus a last-error code, COM
 * calls through a result code. Drawing handles have to be given back in order, and live_handles()
 * shows what is left over. The last test works without a backend.
 */
#include "platform/sim/desktop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "base/text/utf.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "platform/sim_fixture.hpp"

namespace kelm::platform::sim {
namespace {

class SimDesktopTest : public testing::SimTest {};

TEST_F(SimDesktopTest, WindowStatesAndGeometry) {
    const Hwnd w = window(u"Main");
    Rect r;
    ASSERT_TRUE(sim().get_window_rect(w, r));
    // Edges, not sizes: the window is 800 by 600. The client area below starts at 0, 0 and is 784
    // by 561, so the frame takes 16 from the width and 39 from the height.
    EXPECT_EQ(r, (Rect{100, 100, 900, 700}));
    ASSERT_TRUE(sim().get_client_rect(w, r));
    EXPECT_EQ(r, (Rect{0, 0, 784, 561}));

    // The result tells whether the window was visible before the call, not whether the call
    // worked. A minimized window still counts as visible but has an empty client area and gives up
    // the foreground.
    EXPECT_EQ(sim().show_window(w, sw::Minimize), 1);
    EXPECT_TRUE(sim().is_iconic(w));
    ASSERT_TRUE(sim().get_client_rect(w, r));
    EXPECT_EQ(r, Rect{});
    EXPECT_NE(sim().foreground(), w);

    sim().show_window(w, sw::ShowMaximized);
    ASSERT_TRUE(sim().get_window_rect(w, r));
    // A maximized window hangs 8 over each edge of a 1920 by 1080 area: 1920 + 8 = 1928 and 1080 +
    // 8 = 1088.
    EXPECT_EQ(r, (Rect{-8, -8, 1928, 1088}));
    EXPECT_EQ(sim().foreground(), w);
    // The window went from minimized to maximized without being normal in between, so the normal
    // rectangle has to survive both changes to come back here.
    sim().show_window(w, sw::Restore);
    ASSERT_TRUE(sim().get_window_rect(w, r));
    EXPECT_EQ(r, (Rect{100, 100, 900, 700}));

    EXPECT_EQ(sim().show_window(w, sw::Hide), 1);
    EXPECT_FALSE(sim().is_window_visible(w));
    // 0 because the window was hidden until now; the call itself still shows it.
    EXPECT_EQ(sim().show_window(w, sw::Show), 0);

    // Gone windows fail with the invalid-handle error.
    sim().destroy_window(w);
    // Cleared first, so that the code read below can only come from the failing call.
    sim().set_last_error(0);
    EXPECT_FALSE(sim().get_window_rect(w, r));
    EXPECT_EQ(sim().get_last_error(), win_error::InvalidWindowHandle);
    EXPECT_EQ(sim().get_last_active_popup(w), 0u);
}

TEST_F(SimDesktopTest, PopupsZOrderAndActivation) {
    const Hwnd main = window(u"Main");
    const Hwnd other = window(u"Other");
    EXPECT_EQ(sim().get_last_active_popup(main), main);
    // The owner link ties the two together: the popup becomes the owner's last active popup as
    // well as the foreground window.
    const Hwnd popup = sim().create_window({.title = u"Dialog", .owner = main});
    EXPECT_EQ(sim().get_last_active_popup(main), popup);
    EXPECT_EQ(sim().foreground(), popup);
    // Raising the owner keeps its owned window above it.
    sim().set_foreground_window(other);
    sim().bring_window_to_top(main);
    // Front to back. Only main was raised, yet the popup is above it, and other, in front a moment
    // ago, is last.
    EXPECT_EQ(sim().z_order(), (std::vector<Hwnd>{popup, main, other}));
    // A modeless popup is no longer the last active one once the owner is activated.
    sim().set_foreground_window(main);
    EXPECT_EQ(sim().get_last_active_popup(main), main);
    // The popup has to be active before it is destroyed. The foreground is main at this point, so
    // the check after the destroy would otherwise pass without any activation being handed over.
    sim().set_foreground_window(popup);
    // Closing it hands the activation back to the owner.
    sim().destroy_window(popup);
    EXPECT_EQ(sim().foreground(), main);
    EXPECT_EQ(sim().get_last_active_popup(main), main);

    sim().set_foreground_lock(true);
    // A refusal shows twice: in the false result and in the foreground staying where it was.
    EXPECT_FALSE(sim().set_foreground_window(other));
    EXPECT_EQ(sim().foreground(), main);
}

// Under another process's foreground lock nothing the program calls activates a window; what
// would activate it shows it, restored, behind the active window.
TEST_F(SimDesktopTest, UnderTheForegroundLockWindowsComeUpInactive) {
    // Declared outside the table because the last row's lambda captures it by reference. COM has
    // to be initialized on the thread before the object can be created.
    std::shared_ptr<UiaAutomation> automation;
    sim().co_initialize_ex(CoinitMultithreaded);
    ASSERT_EQ(sim().co_create_ui_automation(automation), hr::Ok);
    // Each row is one way to bring up a minimized window. The expected state holds with and
    // without the lock, since the lock decides only which window ends up in front. Setting the
    // focus through UI Automation activates the window but leaves it minimized.
    const struct {
        const char* what;
        std::function<void(Hwnd)> call;
        ShowState state;
    } cases[] = {
        {"restore", [&](Hwnd h) { sim().show_window(h, sw::Restore); }, ShowState::Normal},
        {"show normal", [&](Hwnd h) { sim().show_window(h, sw::ShowNormal); }, ShowState::Normal},
        {"maximize", [&](Hwnd h) { sim().show_window(h, sw::ShowMaximized); },
         ShowState::Maximized},
        {"UI Automation SetFocus",
         [&](Hwnd h) {
             std::shared_ptr<UiaElement> root;
             // ASSERT_EQ leaves just this lambda, not the test, so after a failure here the checks
             // in the loop below still run.
             ASSERT_EQ(automation->element_from_handle(h, root), hr::Ok);
             ASSERT_EQ(root->set_focus(), hr::Ok);
         },
         ShowState::Minimized},
    };
    for (const auto& c : cases) {
        // The unlocked pass is the control: it shows that the same call does activate the target,
        // so a different outcome in the second pass is the lock's doing.
        for (bool locked : {false, true}) {
            const Hwnd target = window(u"EXACT", u"Exact.exe");
            // The target is minimized before the other window is made, which leaves the other in
            // front; the ASSERT below makes sure of it, as the later checks mean nothing
            // otherwise.
            sim().show_window(target, sw::Minimize);
            const Hwnd other = window(u"Other");
            ASSERT_EQ(sim().foreground(), other);
            sim().set_foreground_lock(locked);
            c.call(target);
            // Lifted before the next round, whose new window is again expected to take the
            // foreground.
            sim().set_foreground_lock(false);
            EXPECT_EQ(sim().show_state(target), c.state) << c.what;
            EXPECT_EQ(sim().foreground(), locked ? other : target) << c.what;
            const auto z = sim().z_order();
            ASSERT_GE(z.size(), 2u);
            // With the lock the order is other, target; without it, target, other. The size check
            // above keeps both indexes in range.
            EXPECT_EQ(z[0], locked ? other : target) << c.what;
            EXPECT_EQ(z[1], locked ? target : other) << c.what;
            sim().destroy_window(target);
            sim().destroy_window(other);
        }
    }
}

TEST_F(SimDesktopTest, FaultsCountSkipsTimesAndFilters) {
    const Hwnd a = window(u"A");
    const Hwnd b = window(u"B");
    // Calls on a are counted as pass, fail, fail, pass: one is skipped, two fail, then the fault
    // is used up. The call on b in between neither fails nor uses up a count, as the two failures
    // on a still follow it.
    sim().faults().add(Call::IsWindowVisible, {.skip = 1, .times = 2, .window = a});
    EXPECT_TRUE(sim().is_window_visible(a));
    EXPECT_TRUE(sim().is_window_visible(b));
    EXPECT_FALSE(sim().is_window_visible(a));
    EXPECT_FALSE(sim().is_window_visible(a));
    EXPECT_TRUE(sim().is_window_visible(a));

    // With no skip, count or window given, the very next call fails. Its code becomes the last
    // error, while the description goes a separate way and is read through the COM error text.
    sim().faults().add(Call::GetWindowRect, {.code = 5, .description = u"ignored for BOOL"});
    Rect r;
    EXPECT_FALSE(sim().get_window_rect(a, r));
    EXPECT_EQ(sim().get_last_error(), 5u);
    // The description is the thread's COM error text until it is read.
    EXPECT_EQ(sim().get_error_info_description(), u"ignored for BOOL");
    EXPECT_FALSE(sim().get_error_info_description().has_value());
}

TEST_F(SimDesktopTest, ErrorTexts) {
    EXPECT_EQ(com_error_text(hr::Fail), "Unspecified error (0x80004005)");
    EXPECT_EQ(com_error_text(hr::Ok), "The operation completed successfully. (0x00000000)");
    // A code without a known text is given as the bare number, with no parentheses.
    EXPECT_EQ(com_error_text(hr::ElementNotAvailable), "0x80040201");
    // A Win32 code is shown in its HRESULT form: 5 becomes 0x80070005. The I/O form below keeps
    // the plain decimal number instead.
    EXPECT_EQ(win32_error_text(win_error::AccessDenied), "Access is denied. (0x80070005)");
    EXPECT_EQ(io_error_text(win_error::FileNotFound),
              "The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(hwnd_debug(0x1A2B0), "HWND(0x1a2b0)");
}

TEST_F(SimDesktopTest, DeviceContextsAndBitmapsAreCounted) {
    const Hdc screen = sim().get_dc(0);
    const Hdc memory = sim().create_compatible_dc(screen);
    const Hbitmap bitmap = sim().create_compatible_bitmap(screen, 4, 4);
    // Three objects have been made, one of each sort, and each counts once.
    EXPECT_EQ(sim().live_handles(), (GdiCounts{1, 1, 1, 0}));
    // A new memory context already has an object selected, so the result is not 0. It must be
    // kept, because putting it back is what releases the bitmap for deletion.
    const Hgdiobj previous = sim().select_object(memory, bitmap);
    EXPECT_NE(previous, 0u);
    // A selected bitmap cannot be deleted.
    EXPECT_FALSE(sim().delete_object(bitmap));
    sim().select_object(memory, previous);
    EXPECT_TRUE(sim().delete_object(bitmap));
    EXPECT_TRUE(sim().delete_dc(memory));
    // A context is released against the window it was got for, here 0 for the screen. The refused
    // call must leave the context alive, or the correct release after it would fail.
    EXPECT_FALSE(sim().release_dc(42, screen));
    EXPECT_TRUE(sim().release_dc(0, screen));
    EXPECT_EQ(sim().live_handles(), GdiCounts{});
}

TEST_F(SimDesktopTest, BottomUpDibsComeOutBottomRowFirst) {
    // The empty frame makes the client area as large as the window, so the 2 by 2 content fills it
    // exactly.
    const Hwnd w = sim().create_window({.title = u"W", .rect = {0, 0, 2, 2}, .frame = {}});
    Framebuffer px(2, 2, Color{1, 1, 1});
    // Covers only y = 1, which leaves a top row of 1s over a bottom row of 9s; with equal rows a
    // wrong order would go unseen.
    px.fill_rect({0, 1, 2, 2}, Color{9, 9, 9});
    sim().set_content(w, px);
    const Hdc src = sim().get_dc(w);
    const Hdc mem = sim().create_compatible_dc(src);
    const Hbitmap bmp = sim().create_compatible_bitmap(src, 2, 2);
    const Hgdiobj old = sim().select_object(mem, bmp);
    ASSERT_TRUE(sim().bit_blt(mem, 0, 0, 2, 2, src, 0, 0, SrcCopy));
    // A positive height asks for the bottom row first; the capture test below uses -2 to get the
    // top row first.
    BitmapInfoHeader info{
        .size = sizeof(BitmapInfoHeader), .width = 2, .height = 2, .planes = 1, .bit_count = 32};
    // 2 rows of 2 pixels at 4 bytes each make 16 bytes, so the second stored row begins at byte 8.
    std::vector<std::uint8_t> bits(16);
    // The result is the number of rows copied.
    EXPECT_EQ(sim().get_di_bits(mem, bmp, 0, 2, bits.data(), info, DibRgbColors), 2);
    EXPECT_EQ(bits[0], 9);
    EXPECT_EQ(bits[8], 1);
    EXPECT_EQ(bits[3], 0);  // the device leaves the fourth byte at 0
    // The old object goes back first, since a bitmap that is still selected cannot be deleted.
    sim().select_object(mem, old);
    sim().delete_object(bmp);
    sim().delete_dc(mem);
    sim().release_dc(w, src);
}

TEST_F(SimDesktopTest, OverlappingCapturesEachGetAWholeImage) {
    const Hwnd w = sim().create_window({.title = u"W", .rect = {0, 0, 2, 2}, .frame = {}});
    sim().set_content(w, Framebuffer(2, 2, Color{7, 7, 7}));
    // Plain handles without a destructor: each begin() needs one finish(), or the count at the end
    // of the test is not zero.
    struct Capture {
        Hdc src, mem;
        Hbitmap bmp;
        Hgdiobj old;
    };
    // Stops before any pixels are copied, so that a second capture can be started while this one
    // is open.
    auto begin = [&] {
        Capture c;
        c.src = sim().get_dc(w);
        c.mem = sim().create_compatible_dc(c.src);
        c.bmp = sim().create_compatible_bitmap(c.src, 2, 2);
        c.old = sim().select_object(c.mem, c.bmp);
        return c;
    };
    auto finish = [&](const Capture& c) {
        EXPECT_TRUE(sim().bit_blt(c.mem, 0, 0, 2, 2, c.src, 0, 0, SrcCopy));
        BitmapInfoHeader info{.size = sizeof(BitmapInfoHeader),
                              .width = 2,
                              .height = -2,
                              .planes = 1,
                              .bit_count = 32};
        std::vector<std::uint8_t> bits(16);
        EXPECT_EQ(sim().get_di_bits(c.mem, c.bmp, 0, 2, bits.data(), info, DibRgbColors), 2);
        // Bytes 0 and 12 belong to the first and the fourth pixel (12 / 4 = 3), so an image copied
        // only in part is noticed.
        EXPECT_EQ(bits[0], 7);
        EXPECT_EQ(bits[12], 7);
        sim().select_object(c.mem, c.old);
        EXPECT_TRUE(sim().delete_object(c.bmp));
        sim().delete_dc(c.mem);
        sim().release_dc(w, c.src);
    };
    // The first leaves its pixels for reuse; of the next two, one takes them and the other,
    // begun while it lives, needs pixels of its own.
    finish(begin());
    const Capture a = begin();
    const Capture b = begin();
    // b is finished first on purpose: a copies its pixels after b's bitmap is gone, which would go
    // wrong if the two shared storage.
    finish(b);
    finish(a);
    EXPECT_EQ(sim().live_handles(), GdiCounts{});
}

TEST_F(SimDesktopTest, ProgramsRegistryAndFolders) {
    std::string out;
    // Starts at a value neither query returns, so the 0 below must have been written by the call.
    Dword code = 7;
    sim().set_registry_value(u"HKLM\\SOFTWARE\\Test", u"Value", u"42");
    ASSERT_TRUE(
        sim().create_process_captured({.application_name = u"C:\\Windows\\system32\\reg.exe",
                                       .command_line = u"reg query HKLM\\SOFTWARE\\Test /v Value"},
                                      out, code));
    EXPECT_EQ(code, 0u);
    // The short HKLM in the query comes back as the full name of the hive.
    EXPECT_EQ(out, "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Test\r\n    Value    REG_SZ    42\r\n\r\n");
    // A query that finds nothing still runs, so the call returns true. The failure is in exit code
    // 1, and the output of the earlier query must be replaced by an empty one.
    ASSERT_TRUE(
        sim().create_process_captured({.command_line = u"reg query HKLM\\X /v Y"}, out, code));
    EXPECT_EQ(out, "");
    EXPECT_EQ(code, 1u);

    ProcessInformation info;
    // Here no program starts at all, so the call itself fails and the reason is in the last error.
    EXPECT_FALSE(sim().create_process_w({.command_line = u"nothing.exe"}, info));
    EXPECT_EQ(sim().get_last_error(), win_error::FileNotFound);

    std::u16string path;
    EXPECT_EQ(sim().sh_get_known_folder_path(KnownFolder::RoamingAppData, path), hr::Ok);
    EXPECT_EQ(path, u"C:\\Users\\sim\\AppData\\Roaming");
    char16_t dir[8];
    // The path C:\Windows\system32 has 19 characters, and the terminator makes 20.
    EXPECT_EQ(sim().get_system_directory_w(dir, 8), 20u);  // too small: the size needed
}

// Where a path leads once opened, as GetFinalPathNameByHandleW gives it; none when it cannot be
// opened (the last error then says why).
std::optional<std::u16string> final_path(SimDesktop& d, const std::u16string& path) {
    const Handle file = d.create_file_w(path, 0, 0, 0, 0);
    // Returns with no other call in between, so the last error is still the one left by the failed
    // open.
    if (file == InvalidHandleValue)
        return std::nullopt;
    std::u16string out;
    // EXPECT rather than ASSERT: ASSERT cannot be used in a function that returns a value, and the
    // handle has to be closed even when the check fails.
    EXPECT_GT(d.get_final_path_name_by_handle_w(file, 0, out), 0u);
    d.close_handle(file);
    return out;
}

TEST_F(SimDesktopTest, PathsAreReadAsWindowsReadsThem) {
    sim().set_link(u"C:\\Tools\\Fetched", u"C:\\Users\\sim\\Downloads");
    sim().set_link(u"C:\\Tools\\Shared", u"\\\\server\\share");
    sim().set_short_name(u"C:\\Scratch Space", u"SCRATC~1");
    struct Row {
        std::u16string path, long_path, final_path;
    };
    const Row rows[] = {
        // The machine's own 8.3 names, and one registered.
        {u"C:\\Users\\SIM~1\\x.exe", u"C:\\Users\\sim\\x.exe", u"\\\\?\\C:\\Users\\sim\\x.exe"},
        {u"c:\\users\\sim~1\\downlo~1\\x.exe", u"c:\\users\\sim\\Downloads\\x.exe",
         u"\\\\?\\c:\\users\\sim\\Downloads\\x.exe"},
        {u"C:\\Users\\SIM~1\\AppData\\Local\\TEMP~1\\x.exe",
         u"C:\\Users\\sim\\AppData\\Local\\Temp\\x.exe",
         u"\\\\?\\C:\\Users\\sim\\AppData\\Local\\Temp\\x.exe"},
        {u"C:\\SCRATC~1\\x.exe", u"C:\\Scratch Space\\x.exe", u"\\\\?\\C:\\Scratch Space\\x.exe"},
        // A folder's one final dot goes, the last name's dots and blanks all go; a folder's
        // final blank stays (it names another folder).
        {u"C:\\Users\\sim\\DOWNLO~1.\\x.exe", u"C:\\Users\\sim\\Downloads\\x.exe",
         u"\\\\?\\C:\\Users\\sim\\Downloads\\x.exe"},
        {u"C:\\Users\\sim\\Downloads..\\x.exe", u"C:\\Users\\sim\\Downloads.\\x.exe",
         u"\\\\?\\C:\\Users\\sim\\Downloads.\\x.exe"},
        {u"C:\\Users\\sim\\DOWNLO~1 \\x.exe", u"C:\\Users\\sim\\DOWNLO~1 \\x.exe",
         u"\\\\?\\C:\\Users\\sim\\DOWNLO~1 \\x.exe"},
        {u"C:\\Users\\sim\\DOWNLO~1\\x.exe. . ", u"C:\\Users\\sim\\Downloads\\x.exe",
         u"\\\\?\\C:\\Users\\sim\\Downloads\\x.exe"},
        // Separators, "." and "..".
        {u"C:/Users//sim/./Desktop/../DOWNLO~1/x.exe", u"C:\\Users\\sim\\Downloads\\x.exe",
         u"\\\\?\\C:\\Users\\sim\\Downloads\\x.exe"},
        {u"C:\\..\\..\\Windows\\x.exe", u"C:\\Windows\\x.exe", u"\\\\?\\C:\\Windows\\x.exe"},
        // Links are followed when opened, not in the long form.
        {u"C:\\Tools\\Fetched\\x.exe", u"C:\\Tools\\Fetched\\x.exe",
         u"\\\\?\\C:\\Users\\sim\\Downloads\\x.exe"},
        {u"C:\\Documents and Settings\\sim\\x.exe", u"C:\\Documents and Settings\\sim\\x.exe",
         u"\\\\?\\C:\\Users\\sim\\x.exe"},
        {u"C:\\Tools\\Shared\\..\\Shared\\a\\x.exe", u"C:\\Tools\\Shared\\a\\x.exe",
         u"\\\\?\\UNC\\server\\share\\a\\x.exe"},
        {u"\\\\server\\share\\..\\..\\x.exe", u"\\\\server\\share\\x.exe",
         u"\\\\?\\UNC\\server\\share\\x.exe"},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message; the conversions to UTF-8 make the compared paths
        // readable there.
        SCOPED_TRACE(base::text::utf16_to_utf8(row.path));
        std::u16string long_path;
        EXPECT_GT(sim().get_long_path_name_w(row.path, long_path), 0u);
        EXPECT_EQ(base::text::utf16_to_utf8(long_path), base::text::utf16_to_utf8(row.long_path));
        // A failed open turns into the text (none), which shows up as a mismatch instead of
        // reading an empty optional.
        EXPECT_EQ(base::text::utf16_to_utf8(final_path(sim(), row.path).value_or(u"(none)")),
                  base::text::utf16_to_utf8(row.final_path));
    }

    // A relative name stays relative.
    std::u16string relative;
    // Tools is cancelled by the ".." after it and the final dot is dropped, with no current folder
    // put in front.
    EXPECT_GT(sim().get_long_path_name_w(u"Tools\\..\\x.exe.", relative), 0u);
    EXPECT_EQ(relative, u"x.exe");

    // Links that lead round: the open fails as the system's does, and a chain of 63 still opens.
    sim().set_link(u"C:\\Loop\\A", u"C:\\Loop\\B");
    sim().set_link(u"C:\\Loop\\B", u"C:\\Loop\\A");
    EXPECT_EQ(final_path(sim(), u"C:\\Loop\\A\\x.exe"), std::nullopt);
    EXPECT_EQ(sim().get_last_error(), 1921u);
    EXPECT_EQ(sim().format_message(1921),
              u"The name of the file cannot be resolved by the system.\r\n");
    // Once the "." is removed the target is the link itself, a loop of one step.
    sim().set_link(u"C:\\Self", u"C:\\Self\\.");
    EXPECT_EQ(final_path(sim(), u"C:\\Self\\x.exe"), std::nullopt);
    // Runs from 0 to 62, making 63 links that end at folder 63.
    for (int i = 0; i < 63; ++i)
        sim().set_link(u"C:\\Chain\\" + base::text::utf8_to_utf16(std::to_string(i)),
                       u"C:\\Chain\\" + base::text::utf8_to_utf16(std::to_string(i + 1)));
    EXPECT_EQ(final_path(sim(), u"C:\\Chain\\0\\x.exe"), u"\\\\?\\C:\\Chain\\63\\x.exe");
    // The 64th link. The chain still leads to an end, so the open fails on the number of links
    // alone, not because of a loop.
    sim().set_link(u"C:\\Chain\\63", u"C:\\Chain\\64");
    EXPECT_EQ(final_path(sim(), u"C:\\Chain\\0\\x.exe"), std::nullopt);
}

TEST_F(SimDesktopTest, ComNeedsInitialisingPerThread) {
    std::shared_ptr<UiaAutomation> automation;
    // Creating the object before the thread is initialized fails with a code of its own.
    // Afterwards a repeated call gives False, and asking for the other threading model gives
    // ChangedMode without undoing the first call, so the creation below works.
    EXPECT_EQ(sim().co_create_ui_automation(automation), hr::NotInitialized);
    EXPECT_EQ(sim().co_initialize_ex(CoinitMultithreaded), hr::Ok);
    EXPECT_EQ(sim().co_initialize_ex(CoinitMultithreaded), hr::False);
    EXPECT_EQ(sim().co_initialize_ex(CoinitApartmentThreaded), hr::ChangedMode);
    EXPECT_EQ(sim().co_create_ui_automation(automation), hr::Ok);
    EXPECT_NE(automation, nullptr);
}

TEST_F(SimDesktopTest, RemovedElementsAreNoLongerAvailable) {
    const Hwnd w = window(u"Main");
    auto& child = sim().root(w).add({.name = u"Gone soon"});
    sim().co_initialize_ex(CoinitMultithreaded);
    std::shared_ptr<UiaAutomation> a;
    sim().co_create_ui_automation(a);
    std::shared_ptr<UiaElement> root, first;
    std::shared_ptr<UiaTreeWalker> walker;
    a->element_from_handle(w, root);
    a->get_control_view_walker(walker);
    // The child must be fetched before it is removed: the test is about a pointer that outlives
    // the element behind it.
    walker->get_first_child_element(root, first);
    ASSERT_NE(first, nullptr);
    sim().root(w).remove_child(child);
    std::u16string name;
    // The pointer can still be called and answers with a code. Destroying the whole window below
    // does the same to the root element.
    EXPECT_EQ(first->get_current_name(name), hr::ElementNotAvailable);
    sim().destroy_window(w);
    EXPECT_EQ(root->get_current_name(name), hr::ElementNotAvailable);
}

TEST(UnsupportedBackend, EveryCallFailsWithAClearError) {
    // api() still hands out an object after this, so callers see ordinary failure codes, not a
    // null pointer. 0x80070078 below carries Win32 error 120, which is 0x78.
    platform::ScopedInstall none(nullptr);
    auto& api = platform::api();
    Rect r;
    EXPECT_FALSE(api.get_client_rect(1, r));
    EXPECT_EQ(win32_error_text(api.get_last_error()),
              "This function is not supported on this system. (0x80070078)");
    std::shared_ptr<UiaAutomation> automation;
    EXPECT_EQ(com_error_text(api.co_create_ui_automation(automation)),
              "Not implemented (0x80004001)");
    EXPECT_EQ(api.send_input({}), 0u);
}

}  // namespace
}  // namespace kelm::platform::sim
