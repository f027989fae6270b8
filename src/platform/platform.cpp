/*
 * Holds the one backend that the whole process calls, and supplies a fallback that reports calls
 * as not implemented. The owning pointer sits in slot() and is replaced only by install, under a
 * mutex; api() reads a bare pointer from raw() without taking that mutex. install swaps the owner
 * first and publishes the bare pointer second, then hands the old backend to its caller, who
 * thereby decides how long it lives. ScopedInstall builds on that to put the earlier backend back.
 */
#include "platform/platform.hpp"

#include <atomic>
#include <mutex>

namespace kelm::platform {

namespace {

// Every call fails the way a missing function does, so callers report a clear system error.
class UnsupportedApi final : public Api {
  public:
    Dword get_last_error() override { return last_error_; }
    void set_last_error(Dword code) override { last_error_ = code; }
    std::u16string format_message(Dword code) override {
        // The same error arrives in two forms: io_error_text passes the raw Win32 code and
        // win32_error_text the HRESULT made from it, so both have to match here. An unknown code
        // gives empty text, which makes with_code print the number alone.
        if (code == win_error::CallNotImplemented ||
            code == hresult_bits(hresult_from_win32(win_error::CallNotImplemented)))
            return u"This function is not supported on this system.\r\n";
        if (code == hresult_bits(hr::NotImpl))
            return u"Not implemented\r\n";
        if (code == 0)
            return u"The operation completed successfully.\r\n";
        return {};
    }
    std::optional<std::u16string> get_error_info_description() override { return std::nullopt; }

    Bool enum_windows(const std::function<Bool(Hwnd)>&) override { return fail(); }
    Bool is_window_visible(Hwnd) override { return fail(); }
    Bool is_window_enabled(Hwnd) override { return fail(); }
    Bool is_iconic(Hwnd) override { return fail(); }
    int get_window_text_w(Hwnd, char16_t* buffer, int max_count) override {
        // The buffer is terminated at once, so a caller that ignores the result of 0 reads an
        // empty string instead of leftovers.
        if (buffer && max_count > 0)
            buffer[0] = 0;
        return fail();
    }
    int get_class_name_w(Hwnd, char16_t* buffer, int max_count) override {
        return get_window_text_w(0, buffer, max_count);
    }
    Bool get_client_rect(Hwnd, Rect&) override { return fail(); }
    Bool get_window_rect(Hwnd, Rect&) override { return fail(); }
    Dword get_window_thread_process_id(Hwnd, Dword* process_id) override {
        if (process_id)
            *process_id = 0;
        return static_cast<Dword>(fail());
    }
    Hwnd get_last_active_popup(Hwnd) override { return static_cast<Hwnd>(fail()); }
    Hwnd get_window(Hwnd, Uint) override { return static_cast<Hwnd>(fail()); }
    std::intptr_t get_window_long_ptr_w(Hwnd, int) override { return fail(); }
    Bool show_window(Hwnd, int) override { return fail(); }
    Bool bring_window_to_top(Hwnd) override { return fail(); }
    Bool set_foreground_window(Hwnd) override { return fail(); }
    Hwnd get_foreground_window() override { return static_cast<Hwnd>(fail()); }
    int get_system_metrics(int) override { return fail(); }
    Uint send_input(std::span<const Input>) override { return static_cast<Uint>(fail()); }
    Hdc get_dc(Hwnd) override { return static_cast<Hdc>(fail()); }
    int release_dc(Hwnd, Hdc) override { return fail(); }
    Hdc create_compatible_dc(Hdc) override { return static_cast<Hdc>(fail()); }
    Hbitmap create_compatible_bitmap(Hdc, int, int) override {
        return static_cast<Hbitmap>(fail());
    }
    Hgdiobj select_object(Hdc, Hgdiobj) override { return static_cast<Hgdiobj>(fail()); }
    Bool bit_blt(Hdc, int, int, int, int, Hdc, int, int, Dword) override { return fail(); }
    int get_di_bits(Hdc, Hbitmap, Uint, Uint, void*, BitmapInfoHeader&, Uint) override {
        return fail();
    }
    Bool delete_object(Hgdiobj) override { return fail(); }
    Bool delete_dc(Hdc) override { return fail(); }
    Handle open_process(Dword, Bool, Dword) override { return static_cast<Handle>(fail()); }
    Dword k32_get_module_base_name_w(Handle, char16_t*, Dword) override {
        return static_cast<Dword>(fail());
    }
    Bool close_handle(Handle) override { return fail(); }
    Uint get_system_directory_w(char16_t*, Uint) override { return static_cast<Uint>(fail()); }
    Dword search_path_w(const std::u16string&, const std::u16string&, std::u16string&) override {
        return static_cast<Dword>(fail());
    }
    // Answers with a drive type of its own and leaves the last error as it was, unlike the calls
    // that go through fail().
    Uint get_drive_type_w(const std::u16string&) override { return drive_type::Unknown; }
    Dword get_long_path_name_w(const std::u16string&, std::u16string&) override {
        return static_cast<Dword>(fail());
    }
    Handle create_file_w(const std::u16string&, Dword, Dword, Dword, Dword) override {
        // This call fails with InvalidHandleValue, not with the 0 that fail() answers, so fail()
        // is used only to set the error.
        fail();
        return InvalidHandleValue;
    }
    Dword get_final_path_name_by_handle_w(Handle, Dword, std::u16string&) override {
        return static_cast<Dword>(fail());
    }
    Dword get_file_type(Handle) override { return static_cast<Dword>(fail()); }
    Bool get_file_information_by_handle(Handle, FileInformation& out) override {
        out = {};
        return fail();
    }
    Bool read_file(Handle, std::span<std::uint8_t>, Dword& read) override {
        read = 0;
        return fail();
    }
    Bool write_file(Handle, std::span<const std::uint8_t>, Dword& written) override {
        written = 0;
        return fail();
    }
    Bool set_file_pointer_ex(Handle, std::int64_t, Dword, std::int64_t*) override { return fail(); }
    Bool set_end_of_file(Handle) override { return fail(); }
    Dword get_file_attributes_w(const std::u16string&) override {
        fail();
        return InvalidFileAttributes;
    }
    Handle find_first_file_w(const std::u16string&, FindData& out) override {
        out = {};
        fail();
        return InvalidHandleValue;
    }
    Bool find_next_file_w(Handle, FindData& out) override {
        out = {};
        return fail();
    }
    Bool find_close(Handle) override { return fail(); }
    Bool set_file_disposition_info(Handle, Bool) override { return fail(); }
    Bool create_process_w(const ProcessStart&, ProcessInformation&) override { return fail(); }
    Bool create_process_captured(const ProcessStart&, std::string&, Dword&) override {
        return fail();
    }
    Dword reg_get_string(RegistryRoot, const std::u16string&, const std::u16string&,
                         std::u16string& out) override {
        out.clear();
        // The registry call answers its error code directly, so the last error is not touched.
        return win_error::CallNotImplemented;
    }
    std::intptr_t shell_execute_w(Hwnd, const std::u16string&, const std::u16string&,
                                  const std::u16string&, int) override {
        fail();
        // A value above 32 would read as success.
        return 31;  // SE_ERR_NOASSOC
    }
    Hresult sh_get_known_folder_path(KnownFolder, std::u16string&) override { return hr::NotImpl; }
    Bool crypt_protect_data(std::span<const std::uint8_t>, const std::u16string&, Dword,
                            std::vector<std::uint8_t>&) override {
        return fail();
    }
    Bool crypt_unprotect_data(std::span<const std::uint8_t>, Dword,
                              std::vector<std::uint8_t>&) override {
        return fail();
    }
    Hresult co_initialize_ex(Dword) override { return hr::NotImpl; }
    Hresult co_create_ui_automation(std::shared_ptr<UiaAutomation>& out) override {
        out.reset();
        return hr::NotImpl;
    }

  private:
    // Records the error and answers 0, which serves as FALSE, a null handle and a zero count
    // alike; the methods cast it to the type they return. A call whose failure value isn't 0 has
    // to return its own.
    int fail() {
        last_error_ = win_error::CallNotImplemented;
        return 0;
    }
    // One per thread, as the real last error is, and shared by all instances of the class.
    static thread_local Dword last_error_;
};

thread_local Dword UnsupportedApi::last_error_ = 0;

// Never destroyed: a job still calling the desktop while the process exits finds it alive.
std::mutex& install_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<Api>& slot() {
    static auto* s = new std::shared_ptr<Api>(make_default_api());
    return *s;
}
std::atomic<Api*>& raw() {
    // Reading slot() here makes the first api() call build the default backend if none exists yet.
    static auto* r = new std::atomic<Api*>(slot().get());
    return *r;
}

}  // namespace

std::shared_ptr<Api> make_unsupported_api() {
    return std::make_shared<UnsupportedApi>();
}

Api& api() {
    // Pairs with the release store in install: a thread that sees the new pointer also sees the
    // backend fully built. The reference owns nothing, so it must not be kept across an install
    // whose returned backend is dropped.
    return *raw().load(std::memory_order_acquire);
}

std::shared_ptr<Api> install(std::shared_ptr<Api> backend) {
    std::lock_guard lock(install_mutex());
    // Null is replaced before it reaches the slot, so api() has an object to dereference.
    if (!backend)
        backend = make_unsupported_api();
    // This copy keeps the old backend alive until raw() has moved off it and the caller lets go.
    auto previous = slot();
    slot() = std::move(backend);
    raw().store(slot().get(), std::memory_order_release);
    return previous;
}

// Scopes have to end in reverse order of their start, since each puts back what it found: with B
// opened inside A, ending A first would leave A's backend installed after B ends.
ScopedInstall::ScopedInstall(std::shared_ptr<Api> backend)
    : previous_(install(std::move(backend))) {}

ScopedInstall::~ScopedInstall() {
    // The backend that was installed until now comes back as the unused result and is let go after
    // install has released its lock.
    install(std::move(previous_));
}

}  // namespace kelm::platform
