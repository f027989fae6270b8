// The simulated desktop: an in-memory Windows desktop behind the facade.
//
// It holds top-level windows (handle, title, class, owner and last active popup, visibility,
// enabled state, show state, z-order, foreground and keyboard focus, process), a UI Automation
// tree per window, processes with image names, programs that can be started, a registry value
// store, a framebuffer per window and the composed screen, and the GDI objects of captures.
// Synthetic input is logged and delivered: pointer buttons and the wheel to the element under the
// pointer (activating its window), keys to the focused element of the foreground window. Every call
// can be made to fail through faults().
//
// Thread safety: every call takes the desktop's (recursive) lock; element handlers run inside it.
// EnumWindows calls its callback outside the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/api.hpp"
#include "platform/sim/element.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/framebuffer.hpp"

namespace kelm::platform::sim {

struct WindowSpec {
    std::u16string title;
    std::u16string class_name = u"SimWindow";
    Rect rect{100, 100, 900, 700};  // outer rectangle, screen pixels
    // Client-area insets from the outer rectangle: left, top (caption), right, bottom.
    Rect frame{8, 31, 8, 8};
    Dword process_id = 0;  // 0: a new process "app.exe"
    Hwnd owner = 0;
    bool visible = true;
    // A modal popup disables its owner: clicks on the owner activate the popup instead.
    bool modal = false;
    // Stays on top of every other window without taking the activation, and a click on it does
    // not activate it either (a notification pop-up).
    bool no_activate = false;
    // Extended window styles, as GetWindowLongPtrW answers them (ws_ex::ToolWindow: a floating
    // tool window or a tooltip).
    std::intptr_t ex_style = 0;
    Color background{240, 240, 240};
    std::u16string root_control_type = u"window";
};

enum class ShowState { Normal, Minimized, Maximized };

// One synthetic input event as it was inserted, in screen pixels.
struct InputRecord {
    enum class Kind { Mouse, Key };
    Kind kind = Kind::Mouse;
    // Mouse: the pointer after the event; the button of a button event; the delta of the
    // vertical or of the horizontal wheel.
    Point pointer;
    std::optional<Button> button;
    bool down = false;
    bool up = false;
    std::optional<int> wheel;
    std::optional<int> hwheel;
    // Key: the virtual key, or the UTF-16 unit of a Unicode event; key_up for a release.
    std::optional<std::uint16_t> vk;
    std::optional<char16_t> unit;
    bool key_up = false;
    friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

// A key event as the desktop handed it on: the window in the foreground and the automation id of
// the element whose handler took it (empty, with no window, when nothing took it).
struct KeyDelivery {
    Hwnd window = 0;
    std::u16string title;  // the window's title then
    std::u16string automation_id;
    KeyEvent event;
};

struct ProcessOptions {
    bool openable = true;       // OpenProcess succeeds (false: access denied)
    bool name_readable = true;  // K32GetModuleBaseNameW succeeds
};

// What a started program reports back when its output is captured.
struct ProgramResult {
    std::string standard_output;
    Dword exit_code = 0;
};
using Program = std::function<ProgramResult(const std::vector<std::u16string>& argv)>;

struct LaunchRecord {
    enum class Via { CreateProcess, CreateProcessCaptured, ShellExecute };
    Via via = Via::CreateProcess;
    std::optional<std::u16string> application_name;
    std::u16string command_line;  // ShellExecute: the file
    std::u16string parameters;    // ShellExecute only
    std::u16string verb;          // ShellExecute only
    int show = 0;                 // ShellExecute only
    Dword creation_flags = 0;
    bool started = false;
};

struct GdiCounts {
    int screen_and_window_dcs = 0;  // GetDC without ReleaseDC
    int memory_dcs = 0;             // CreateCompatibleDC without DeleteDC
    int bitmaps = 0;                // CreateCompatibleBitmap without DeleteObject
    int process_handles = 0;        // OpenProcess/CreateProcess handles not closed
    friend bool operator==(const GdiCounts&, const GdiCounts&) = default;
};

// The desktop's recursive lock. A benchmark can have it mark each thread inside it, from the
// outermost lock to the matching unlock: the work of the desktop and of the stand-ins built on
// it, which a sampling profiler takes apart from the CPU of the code calling the facade. Off by
// default, so that no other caller pays for the mark.
class DesktopLock {
  public:
    void lock();
    bool try_lock();
    void unlock();
    void set_timing(bool on) { timing_.store(on, std::memory_order_relaxed); }

  private:
    void entered();

    std::recursive_mutex mutex_;
    std::atomic<bool> timing_{false};
    // Touched by the owner only.
    int depth_ = 0;
    bool marked_ = false;
};

// Whether the calling thread is inside a desktop lock whose timing is on. A thread-local read,
// safe in a signal handler that interrupted the thread.
bool inside_timed_desktop();

class SimDesktop final : public Api {
  public:
    explicit SimDesktop(int screen_width = 1920, int screen_height = 1080);
    ~SimDesktop() override;

    // ---- building the scene ----
    Dword add_process(std::u16string image_name, ProcessOptions options = {});
    void end_process(Dword process_id);
    Hwnd create_window(WindowSpec spec);
    void destroy_window(Hwnd hwnd);
    bool is_window(Hwnd hwnd) const;
    SimElement& root(Hwnd hwnd);
    void set_title(Hwnd hwnd, std::u16string title);
    void set_window_rect(Hwnd hwnd, Rect rect);
    void set_content(Hwnd hwnd, Framebuffer pixels);  // replaces the drawn background/elements
    ShowState show_state(Hwnd hwnd) const;
    bool visible(Hwnd hwnd) const;
    // Whether the window takes input, as EnableWindow leaves it: a program showing a window
    // modally disables its owner and enables it again when the window closes.
    void set_enabled(Hwnd hwnd, bool enabled);
    bool enabled(Hwnd hwnd) const;
    Hwnd foreground() const;
    // The foreground lock, held by a process outside the scene: while it is held no call
    // activates a window. SetForegroundWindow fails; ShowWindow (restore, show normal, maximize),
    // UI Automation SetFocus and a new window come up restored behind the active window,
    // inactive. Synthetic clicks still activate what they hit, as the user's would.
    void set_foreground_lock(bool locked);
    SimElement* focused_element() const;
    std::shared_ptr<SimElement> focused_element_ref() const;
    void set_screen_size(int width, int height);
    void set_desktop_color(Color color);
    // z-order, topmost first (EnumWindows order).
    std::vector<Hwnd> z_order() const;

    // ---- programs, registry, folders ----
    // A program is found by its file name without folder and ".exe", compared without case.
    void register_program(std::u16string name, Program program);
    void set_registry_value(std::u16string key, std::u16string name, std::u16string value);
    void remove_registry_value(const std::u16string& key, const std::u16string& name);
    // GetDriveTypeW's answer for a drive letter; C: is a fixed disk, others have no root.
    void set_drive_type(char16_t letter, Uint type);
    void set_known_folder(KnownFolder folder, std::u16string path);
    // The file system's names as the path calls give them; no file is modelled, so every path
    // opens. A path is first read as Windows reads it (separators, "." and "..", a final dot or
    // blank dropped). `short_name` is the 8.3 name of the file or folder `path` (written long) in
    // its folder; the user's folder, Downloads and Temp have SIM~1, DOWNLO~1 and TEMP~1. A link
    // (junction or symbolic link) `path` leads to `target`, a folder or a share, and is followed
    // when a path is opened; links that lead on past 63 hops fail the open (a loop).
    // "C:\Documents and Settings" leads to "C:\Users", as on Windows.
    void set_short_name(const std::u16string& path, std::u16string short_name);
    void set_link(const std::u16string& path, std::u16string target);
    std::vector<LaunchRecord> launches() const;
    // The addresses handed to this desktop's default handler, in order; nothing is opened.
    void open_address(std::string address);
    std::vector<std::string> opened_addresses() const;

    // ---- input ----
    std::vector<InputRecord> input_log() const;
    // The events exactly as they were inserted.
    std::vector<Input> raw_input_log() const;
    void clear_input_log();
    // Where each key event went, since the last clear.
    std::vector<KeyDelivery> key_deliveries() const;
    // Text typed as Unicode key-downs since the last clear, decoded.
    std::string typed_text() const;
    std::set<std::uint16_t> keys_down() const;
    // UTF-16 units sent down as Unicode key presses and not yet released.
    std::set<char16_t> units_down() const;
    std::set<Button> buttons_down() const;
    // From now, the (after + 1)th SendInput call blocks its calling thread, before any of its
    // events is inserted, until release_input(); later calls block behind it.
    void hold_input(std::size_t after);
    // Waits (in real time) until a SendInput call is blocked at the hold.
    void wait_input_held() const;
    bool input_held() const;
    // Lets the held call and every later one go; the hold is gone.
    void release_input();
    // Lets the held call go and holds again `after` calls later.
    void step_input(std::size_t after);
    // Called by every SendInput call first, on its thread, outside the desktop's lock: a test
    // sees what was on screen when an input arrived. An empty function removes it.
    void observe_input(std::function<void(std::span<const Input>)> observer);

    // ---- inspection ----
    FaultTable& faults() { return faults_; }
    GdiCounts live_handles() const;
    // Runs `action` at the first call made at or after `when` on the installed clock.
    void schedule(std::chrono::nanoseconds when, std::function<void(SimDesktop&)> action);

    // Activates a window as a click on it would (foreground, top of the z-order).
    void activate(Hwnd hwnd);
    void set_focus(SimElement& element);
    // UI Automation's SetFocus: as set_focus, but under the foreground lock the window is not
    // activated.
    void automation_set_focus(SimElement& element);

    // The recursive lock that guards the desktop, for stand-ins built on it.
    DesktopLock& mutex() const { return mutex_; }
    // Marks the threads inside the desktop for inside_timed_desktop() (DesktopLock).
    void time_the_desktop(bool on) { mutex_.set_timing(on); }

    // ---- the facade ----
    Dword get_last_error() override;
    void set_last_error(Dword code) override;
    std::u16string format_message(Dword code) override;
    std::optional<std::u16string> get_error_info_description() override;
    Bool enum_windows(const std::function<Bool(Hwnd)>& callback) override;
    Bool is_window_visible(Hwnd hwnd) override;
    Bool is_window_enabled(Hwnd hwnd) override;
    Bool is_iconic(Hwnd hwnd) override;
    int get_window_text_w(Hwnd hwnd, char16_t* buffer, int max_count) override;
    int get_class_name_w(Hwnd hwnd, char16_t* buffer, int max_count) override;
    Bool get_client_rect(Hwnd hwnd, Rect& out) override;
    Bool get_window_rect(Hwnd hwnd, Rect& out) override;
    Dword get_window_thread_process_id(Hwnd hwnd, Dword* process_id) override;
    Hwnd get_last_active_popup(Hwnd hwnd) override;
    Hwnd get_window(Hwnd hwnd, Uint command) override;
    std::intptr_t get_window_long_ptr_w(Hwnd hwnd, int index) override;
    Bool show_window(Hwnd hwnd, int command) override;
    Bool bring_window_to_top(Hwnd hwnd) override;
    Bool set_foreground_window(Hwnd hwnd) override;
    Hwnd get_foreground_window() override;
    int get_system_metrics(int index) override;
    Uint send_input(std::span<const Input> inputs) override;
    Hdc get_dc(Hwnd hwnd) override;
    int release_dc(Hwnd hwnd, Hdc hdc) override;
    Hdc create_compatible_dc(Hdc hdc) override;
    Hbitmap create_compatible_bitmap(Hdc hdc, int width, int height) override;
    Hgdiobj select_object(Hdc hdc, Hgdiobj object) override;
    Bool bit_blt(Hdc dest, int x, int y, int width, int height, Hdc source, int src_x, int src_y,
                 Dword rop) override;
    int get_di_bits(Hdc hdc, Hbitmap bitmap, Uint start, Uint lines, void* bits,
                    BitmapInfoHeader& info, Uint usage) override;
    Bool delete_object(Hgdiobj object) override;
    Bool delete_dc(Hdc hdc) override;
    Handle open_process(Dword access, Bool inherit, Dword process_id) override;
    Dword k32_get_module_base_name_w(Handle process, char16_t* buffer, Dword size) override;
    Bool close_handle(Handle handle) override;
    Uint get_system_directory_w(char16_t* buffer, Uint size) override;
    Dword reg_get_string(RegistryRoot root, const std::u16string& key, const std::u16string& value,
                         std::u16string& out) override;
    // Finds registered programs only: a bare name in the system folder, a path as written.
    Dword search_path_w(const std::u16string& file, const std::u16string& extension,
                        std::u16string& out) override;
    Uint get_drive_type_w(const std::u16string& root) override;
    Dword get_long_path_name_w(const std::u16string& path, std::u16string& out) override;
    Handle create_file_w(const std::u16string& path, Dword access, Dword share, Dword disposition,
                         Dword flags) override;
    Dword get_final_path_name_by_handle_w(Handle file, Dword flags, std::u16string& out) override;
    // The simulated desktop keeps no file contents: these fail as calls it does not carry.
    Dword get_file_type(Handle file) override;
    Bool get_file_information_by_handle(Handle file, FileInformation& out) override;
    Bool read_file(Handle file, std::span<std::uint8_t> buffer, Dword& read) override;
    Bool write_file(Handle file, std::span<const std::uint8_t> data, Dword& written) override;
    Bool set_file_pointer_ex(Handle file, std::int64_t distance, Dword method,
                             std::int64_t* position) override;
    Bool set_end_of_file(Handle file) override;
    Dword get_file_attributes_w(const std::u16string& path) override;
    Handle find_first_file_w(const std::u16string& pattern, FindData& out) override;
    Bool find_next_file_w(Handle find, FindData& out) override;
    Bool find_close(Handle find) override;
    Bool set_file_disposition_info(Handle file, Bool delete_file) override;
    Bool create_process_w(const ProcessStart& start, ProcessInformation& out) override;
    Bool create_process_captured(const ProcessStart& start, std::string& standard_output,
                                 Dword& exit_code) override;
    std::intptr_t shell_execute_w(Hwnd owner, const std::u16string& verb,
                                  const std::u16string& file, const std::u16string& parameters,
                                  int show) override;
    Hresult sh_get_known_folder_path(KnownFolder folder, std::u16string& out) override;
    // A stand-in for the user's data protection: the blob is the data scrambled with a key of
    // the simulated user, behind a tag; it opens again on any desktop of that user, and a blob
    // that was not made so is refused with ERROR_INVALID_DATA.
    Bool crypt_protect_data(std::span<const std::uint8_t> data, const std::u16string& description,
                            Dword flags, std::vector<std::uint8_t>& out) override;
    Bool crypt_unprotect_data(std::span<const std::uint8_t> blob, Dword flags,
                              std::vector<std::uint8_t>& out) override;
    Hresult co_initialize_ex(Dword coinit) override;
    Hresult co_create_ui_automation(std::shared_ptr<UiaAutomation>& out) override;

    // ---- used by the UI Automation objects ----
    std::shared_ptr<SimElement> root_shared(Hwnd hwnd) const;
    std::shared_ptr<SimElement> desktop_element() const { return desktop_element_; }
    // Screen rectangle of an element, and whether it is offscreen after its window's state.
    Rect screen_bounds(const SimElement& e) const;
    bool effectively_offscreen(const SimElement& e) const;
    int process_of(const SimElement& e) const;
    // The deepest on-screen element under a screen point, with its window.
    std::shared_ptr<SimElement> element_at(Point screen, Hwnd* window = nullptr) const;
    // Applies a fault: sets last error / error info; answers the fault when one fired.
    std::optional<Fault> fault(Call call, Hwnd window = 0, const SimElement* element = nullptr);
    void pump();

  private:
    struct Window;
    struct Dc;
    struct Bitmap;
    struct Process;

    Window* find(Hwnd hwnd);
    const Window* find(Hwnd hwnd) const;
    Rect current_rect(const Window& w) const;
    Rect client_rect_of(const Window& w) const;
    Point client_origin(const Window& w) const;
    // Draws the window with its outer top-left corner at (ox, oy) of `fb`.
    void paint_window(const Window& w, Framebuffer& fb, int ox, int oy) const;
    Framebuffer render_client(const Window& w) const;
    void compose_screen(Framebuffer& fb) const;
    void raise(Hwnd hwnd);
    // Windows that stay on top come first in the z-order.
    void keep_topmost_first();
    void set_foreground(Hwnd hwnd);
    // Activates the window, or under the foreground lock shows it behind the active window.
    void activate_unless_locked(Hwnd hwnd);
    Hwnd enabled_modal_popup(Hwnd owner) const;
    void deliver_mouse(MouseEvent ev);
    void deliver_key(const KeyEvent& ev);
    Point pointer_from_absolute(std::int32_t dx, std::int32_t dy) const;
    void process_input(const Input& in);
    std::optional<Program> find_program(const std::u16string& path) const;
    std::u16string program_of(const ProcessStart& start) const;
    // Records a CreateProcess call and finds its program: none where the call's fault fired or
    // nothing is registered under the name (FileNotFound).
    std::optional<Program> launch(LaunchRecord::Via via, Call call, const ProcessStart& start);
    Dword start_process(std::u16string image);
    ProgramResult run_reg(const std::vector<std::u16string>& argv) const;

    mutable DesktopLock mutex_;
    FaultTable faults_;
    int screen_w_;
    int screen_h_;
    Color desktop_color_{0, 90, 160};
    std::uintptr_t next_handle_ = 0x10010;
    Dword next_pid_ = 1000;
    std::map<Hwnd, std::unique_ptr<Window>> windows_;
    std::vector<Hwnd> z_;  // topmost first
    Hwnd foreground_ = 0;
    bool foreground_locked_ = false;
    std::map<Dword, std::unique_ptr<Process>> processes_;
    std::map<Handle, Dword> process_handles_;  // handle -> process id (0 for thread handles)
    std::map<Hdc, std::unique_ptr<Dc>> dcs_;
    std::map<Hgdiobj, std::unique_ptr<Bitmap>> bitmaps_;
    std::map<std::u16string, Program> programs_;  // lower-case name
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> registry_;
    std::map<KnownFolder, std::u16string> folders_;
    std::map<char16_t, Uint> drive_types_{{u'c', drive_type::Fixed}};
    // lower-case folder (written long) + "\\" + lower-case short name -> the long name
    std::map<std::u16string, std::u16string> short_names_;
    std::map<std::u16string, std::u16string> links_;  // lower-case path -> target
    std::map<Handle, std::u16string> file_handles_;   // handle -> the path opened, written long
    std::u16string system_directory_ = u"C:\\Windows\\system32";
    std::vector<LaunchRecord> launches_;
    std::vector<std::string> opened_addresses_;
    // Grown by blocks: a long session's logs are never moved whole.
    std::deque<InputRecord> input_log_;
    // The input hold (outside the desktop's lock, which a held call must not keep).
    struct InputHold {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        bool armed = false;
        std::size_t remaining = 0;   // calls that still pass before the hold
        bool holding = false;        // a call is blocked at the hold
        std::size_t generation = 0;  // a step lets the calls held before it go
    };
    std::unique_ptr<InputHold> hold_ = std::make_unique<InputHold>();
    std::shared_ptr<const std::function<void(std::span<const Input>)>> input_observer_;
    std::deque<Input> raw_input_log_;
    std::deque<KeyDelivery> key_deliveries_;
    std::set<std::uint16_t> keys_down_;
    std::set<char16_t> units_down_;
    std::set<Button> buttons_down_;
    Point pointer_{0, 0};
    std::shared_ptr<SimElement> desktop_element_;
    struct Scheduled {
        std::chrono::nanoseconds when;
        std::function<void(SimDesktop&)> action;
    };
    std::vector<Scheduled> scheduled_;
    bool pumping_ = false;
    std::map<std::thread::id, int> com_threads_;  // apartment of each initialised thread
    Framebuffer blit_source_;                     // reused by screen copies
    Framebuffer spare_pixels_;                    // storage of the last deleted bitmap
};

}  // namespace kelm::platform::sim
