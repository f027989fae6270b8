// The real backend on whatever Windows runs the tests (Wine here): the calls that need no
// display. Windows, input and captures are driven by the desktop smoke test (tests/e2e/win32).
#include <gtest/gtest.h>

#include <thread>

#include "base/text/utf.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "platform/win32/backend.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/dpi.hpp"

namespace kelm::platform::win32 {
namespace {

// Installs the real backend for the length of one test. The ScopedInstall member lives and dies
// with the fixture, so the installation ends with the test even when an assertion returns early.
class Win32Backend : public ::testing::Test {
  protected:
    Win32Backend() : install_(make_win32_api()) {}
    // Goes through the process-wide platform::api(), so the tests reach the backend by the same
    // path as other callers.
    Api& api() { return platform::api(); }

  private:
    ScopedInstall install_;
};

// Folds ASCII letters only: 'K' (75) becomes 75 - 65 + 97 = 107, 'k'. Bytes of multi-byte UTF-8
// characters pass unchanged. The path checks use it because Windows names ignore case and the
// system chooses the spelling.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// A plain TEST, since the fixture would put its own backend in place first. The checks are EXPECTs
// so that the line restoring the previous backend is reached even when one fails.
TEST(Win32DefaultBackend, IsTheRealDesktopAndPerMonitorDpiAware) {
    // Nothing installed: the process answers through the real backend.
    auto previous = install(make_default_api());
    // With no buffer and size 0 the call answers the size it needs, which is never 0 on a working
    // backend.
    EXPECT_NE(platform::api().get_system_directory_w(nullptr, 0), 0u);
    EXPECT_TRUE(is_per_monitor_dpi_aware());
    install(previous);
}

TEST_F(Win32Backend, LastErrorRoundTripsAndFailedCallsSetIt) {
    api().set_last_error(1234);
    EXPECT_EQ(api().get_last_error(), 1234u);
    // Process id 0 cannot be opened. Failure comes back as handle 0, and the reason has to be read
    // from the last error before another call replaces it.
    EXPECT_EQ(api().open_process(ProcessQueryInformation, 0, 0), 0u);
    EXPECT_NE(api().get_last_error(), 0u);
}

TEST_F(Win32Backend, ErrorTextsCarryTheSystemMessageAndCode) {
    // The system's own words differ between Windows and Wine; the shape does not.
    const std::string denied = base::text::utf16_to_utf8(api().format_message(5));
    ASSERT_FALSE(denied.empty());
    // The raw system text ends in a line break. com_error_text has to drop it, which the '\n'
    // check in the loop below confirms.
    EXPECT_EQ(denied.back(), '\n');
    // A code the system has no words for gives an empty text, and com_error_text then answers the
    // bare number without parentheses.
    EXPECT_EQ(api().format_message(0xA0FF7F3Du), u"");
    EXPECT_EQ(com_error_text(make_hresult(0xA0FF7F3Du)), "0xA0FF7F3D");

    // Each case lists only the ending, as the words before it are the system's. AccessDenied is
    // Win32 error 5, which hresult_from_win32 wraps as 0x80070000 + 5 = 0x80070005.
    struct Case {
        Hresult hr;
        const char* code;
    } cases[] = {
        {hresult_from_win32(win_error::AccessDenied), " (0x80070005)"},
        {hr::Fail, " (0x80004005)"},
        {hr::Ok, " (0x00000000)"},
    };
    for (const auto& c : cases) {
        const std::string text = com_error_text(c.hr);
        const std::string code(c.code);
        // Strictly longer means that some message stands before the code. It also keeps the
        // subtraction below from wrapping: " (0x80070005)" alone is 13 characters.
        ASSERT_GT(text.size(), code.size()) << text;
        EXPECT_EQ(text.substr(text.size() - code.size()), code) << text;
        EXPECT_NE(text[0], ' ') << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    // Windows has a text for an unregistered class, Wine has none.
    const std::string not_registered = com_error_text(hr::ClassNotRegistered);
    EXPECT_TRUE(not_registered == "0x80040154" ||
                not_registered == "Class not registered (0x80040154)")
        << not_registered;
}

TEST_F(Win32Backend, ErrorInfoDescriptionIsTheThreadsAndIsConsumed) {
    // COM keeps the error info per thread, so a new thread starts with none and leaves nothing
    // behind for other tests. An ASSERT in here returns from the lambda only, and join still
    // follows.
    std::thread([&] {
        EXPECT_EQ(api().get_error_info_description(), std::nullopt);
        ComPtr<ICreateErrorInfo> create;
        ASSERT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
        // SetDescription takes a non-const pointer, hence the cast. The two trailing spaces are
        // there to be trimmed: the expected text has a single space before the code.
        create->SetDescription(const_cast<LPOLESTR>(L"The element went away.  "));
        ComPtr<IErrorInfo> info;
        ASSERT_EQ(create.As(&info), S_OK);
        ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
        // The thread's description takes the place of the system's words for hr::Fail. Reading it
        // also clears it, so the next query finds nothing.
        EXPECT_EQ(com_error_text(hr::Fail), "The element went away. (0x80004005)");
        EXPECT_EQ(api().get_error_info_description(), std::nullopt);
    }).join();
}

TEST_F(Win32Backend, ProcessImageNameOfOurOwnProcess) {
    // Both rights are needed: the module name is read out of the process's memory, even when that
    // process is our own.
    const Handle process =
        api().open_process(ProcessQueryInformation | ProcessVmRead, 0, GetCurrentProcessId());
    ASSERT_NE(process, 0u);
    char16_t name[256] = {};
    const Dword n = api().k32_get_module_base_name_w(process, name, 256);
    // The returned length leaves out the NUL, so exactly n characters are the name. The check
    // holds only while the test program is called kelm_tests.exe.
    EXPECT_EQ(lower(base::text::utf16_to_utf8(std::u16string(name, n))), "kelm_tests.exe");
    EXPECT_NE(api().close_handle(process), 0);
}

TEST_F(Win32Backend, SystemDirectoryAndRoamingAppData) {
    char16_t dir[260] = {};
    const Uint n = api().get_system_directory_w(dir, 260);
    ASSERT_GT(n, 0u);
    // A result below the buffer size means the path was written and n excludes the NUL. A larger
    // one would be the size needed, with dir not holding the path.
    ASSERT_LT(n, 260u);
    const std::string text = lower(base::text::utf16_to_utf8(std::u16string(dir, n)));
    // The backslash and "system32" make 9 characters.
    EXPECT_EQ(text.substr(text.size() - 9), "\\system32");
    // Too small a buffer answers the size needed, the NUL included.
    EXPECT_EQ(api().get_system_directory_w(dir, 2), n + 1);

    std::u16string roaming;
    ASSERT_EQ(api().sh_get_known_folder_path(KnownFolder::RoamingAppData, roaming), S_OK);
    // Keeps the index below in range; a path on a drive has a colon as its second character.
    ASSERT_GT(roaming.size(), 3u);
    EXPECT_EQ(roaming[1], u':');
}

// A program in a folder with a long name, reached by its 8.3 short form: the long form and the
// final path name the file where it is; a path that is not there fails with the system's error.
TEST_F(Win32Backend, LongAndFinalPathsOfAFileWrittenShort) {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // The process id keeps test runs at the same time out of each other's folder. GetTempPathW
    // ends its answer with a backslash, so none is added. The casts work because wchar_t is 16
    // bits wide on Windows.
    const std::u16string folder = std::u16string(reinterpret_cast<const char16_t*>(temp)) +
                                  u"kelm long folder name " +
                                  base::text::utf8_to_utf16(std::to_string(GetCurrentProcessId()));
    const std::u16string file = folder + u"\\program with a long name.exe";
    ASSERT_TRUE(CreateDirectoryW(reinterpret_cast<const wchar_t*>(folder.c_str()), nullptr));
    HANDLE made = CreateFileW(reinterpret_cast<const wchar_t*>(file.c_str()), GENERIC_WRITE, 0,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    std::u16string long_file;
    // The expected spelling is asked for, not taken from file, because the temporary folder may
    // itself be given in short form.
    ASSERT_GT(api().get_long_path_name_w(file, long_file), 0u);
    // The test's own way to the short form; the program never needs it.
    wchar_t short_buffer[MAX_PATH] = {};
    ASSERT_GT(
        GetShortPathNameW(reinterpret_cast<const wchar_t*>(file.c_str()), short_buffer, MAX_PATH),
        0u);
    const std::u16string short_file(reinterpret_cast<const char16_t*>(short_buffer));
    // Shows that the short form really differs. On a volume without 8.3 names the checks below
    // would compare the long path with itself.
    EXPECT_EQ(short_file.find(u"long folder name"), std::u16string::npos)
        << base::text::utf16_to_utf8(short_file);

    std::u16string out;
    const Dword n = api().get_long_path_name_w(short_file, out);
    // The count is the length of the text, without a NUL.
    EXPECT_EQ(n, out.size());
    EXPECT_EQ(lower(base::text::utf16_to_utf8(out)), lower(base::text::utf16_to_utf8(long_file)));

    // One file and one folder are opened. Windows opens a folder only with BackupSemantics, so the
    // same flags serve both.
    for (const std::u16string& opened : {short_file, folder}) {
        const Handle h = api().create_file_w(opened, file_open::ReadAttributes, file_open::ShareAll,
                                             file_open::OpenExisting, file_open::BackupSemantics);
        ASSERT_NE(h, InvalidHandleValue) << api().get_last_error();
        std::u16string final_path;
        const Dword got = api().get_final_path_name_by_handle_w(
            h, final_path::NameNormalized | final_path::VolumeNameDos, final_path);
        EXPECT_TRUE(api().close_handle(h));
        EXPECT_EQ(got, final_path.size());
        const std::u16string& expected = opened == folder ? folder : long_file;
        EXPECT_EQ(lower(base::text::utf16_to_utf8(final_path)),
                  lower("\\\\?\\" + base::text::utf16_to_utf8(expected)));
    }

    const std::u16string absent = folder + u"\\not here.exe";
    // Cleared first, so that the error read below can only come from the failed call.
    api().set_last_error(0);
    EXPECT_EQ(api().get_long_path_name_w(absent, out), 0u);
    EXPECT_EQ(api().get_last_error(), static_cast<Dword>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(api().create_file_w(absent, file_open::ReadAttributes, file_open::ShareAll,
                                  file_open::OpenExisting, file_open::BackupSemantics),
              InvalidHandleValue);
    EXPECT_EQ(api().get_last_error(), static_cast<Dword>(ERROR_FILE_NOT_FOUND));

    std::u16string windows;
    ASSERT_EQ(api().sh_get_known_folder_path(KnownFolder::Windows, windows), S_OK);
    // The first character is skipped because the system may be on another drive than C.
    EXPECT_EQ(lower(base::text::utf16_to_utf8(windows)).substr(1), ":\\windows");

    // The file goes first, as RemoveDirectoryW removes only an empty folder.
    DeleteFileW(reinterpret_cast<const wchar_t*>(file.c_str()));
    RemoveDirectoryW(reinterpret_cast<const wchar_t*>(folder.c_str()));
}

// Builds the full path of a program in the system directory, for starts that name the program
// explicitly and so do not search for it.
std::u16string system_program(Api& api, const char16_t* name) {
    char16_t dir[260] = {};
    const Uint n = api.get_system_directory_w(dir, 260);
    return std::u16string(dir, n) + u"\\" + name;
}

// The call's own success and the child's exit code are separate: "exit 3" still returns nonzero
// from the call and delivers 3 through exit_code.
TEST_F(Win32Backend, CapturedChildOutputAndExitCode) {
    const std::u16string cmd = system_program(api(), u"cmd.exe");
    struct Case {
        std::u16string args;
        std::string output;
        Dword exit_code;
    } cases[] = {
        {u"/c echo hello", "hello\r\n", 0},
        {u"/c exit 3", "", 3},
        // Error output is not captured.
        {u"/c echo oops 1>&2", "", 0},
    };
    for (const auto& c : cases) {
        ProcessStart start;
        start.application_name = cmd;
        // The command line repeats the program name because by convention its first word is the
        // program itself and the arguments follow.
        start.command_line = u"cmd.exe " + c.args;
        start.creation_flags = CreateNoWindow;
        // Neither starting value is expected by a case, so a call that leaves output or exit_code
        // untouched fails the check.
        std::string output = "stale";
        Dword exit_code = 99;
        ASSERT_NE(api().create_process_captured(start, output, exit_code), 0)
            << base::text::utf16_to_utf8(c.args);
        EXPECT_EQ(output, c.output) << base::text::utf16_to_utf8(c.args);
        EXPECT_EQ(exit_code, c.exit_code) << base::text::utf16_to_utf8(c.args);
    }
}

TEST_F(Win32Backend, ReadsRegistryStrings) {
    std::u16string guid = u"stale";
    ASSERT_EQ(api().reg_get_string(RegistryRoot::LocalMachine, u"SOFTWARE\\Microsoft\\Cryptography",
                                   u"MachineGuid", guid),
              win_error::Success);
    // A GUID in text form is 32 hex digits and 4 hyphens. A counted NUL would make it 37.
    EXPECT_EQ(guid.size(), 36u) << base::text::utf16_to_utf8(guid);
    // A missing value and a missing key are FileNotFound, and leave nothing behind.
    EXPECT_EQ(api().reg_get_string(RegistryRoot::LocalMachine, u"SOFTWARE\\Microsoft\\Cryptography",
                                   u"NoSuchValue-7f3a", guid),
              win_error::FileNotFound);
    EXPECT_TRUE(guid.empty());
    EXPECT_EQ(
        api().reg_get_string(RegistryRoot::CurrentUser, u"Software\\NoSuchKey-7f3a", u"x", guid),
        win_error::FileNotFound);
}

// The folder is missing as well as the file, so the error is "path not found" and not "file not
// found". Both ways of starting a process must report it alike.
TEST_F(Win32Backend, FailedProcessStartsReportTheSystemError) {
    ProcessStart start;
    start.application_name = u"C:\\no\\such\\program-7f3a.exe";
    start.command_line = u"program-7f3a.exe";
    std::string output;
    Dword exit_code = 0;
    EXPECT_EQ(api().create_process_captured(start, output, exit_code), 0);
    EXPECT_EQ(api().get_last_error(), static_cast<Dword>(ERROR_PATH_NOT_FOUND));
    ProcessInformation info;
    EXPECT_EQ(api().create_process_w(start, info), 0);
    EXPECT_EQ(api().get_last_error(), static_cast<Dword>(ERROR_PATH_NOT_FOUND));
    // A failed start leaves no process handle, so there is nothing to close.
    EXPECT_EQ(info.process, 0u);
}

TEST_F(Win32Backend, StartedChildHandsBackItsHandles) {
    ProcessStart start;
    start.application_name = system_program(api(), u"cmd.exe");
    start.command_line = u"cmd.exe /c exit 0";
    start.creation_flags = CreateNoWindow;
    ProcessInformation info;
    ASSERT_NE(api().create_process_w(start, info), 0);
    EXPECT_NE(info.process, 0u);
    EXPECT_NE(info.thread, 0u);
    EXPECT_NE(info.process_id, 0u);
    // Gives the child up to 10 seconds to end. The handles stay valid after that and are the
    // caller's to close, both the thread's and the process's.
    WaitForSingleObject(reinterpret_cast<HANDLE>(info.process), 10000);
    EXPECT_NE(api().close_handle(info.thread), 0);
    EXPECT_NE(api().close_handle(info.process), 0);
}

TEST_F(Win32Backend, ComApartmentsAndTheAutomationObject) {
    // An apartment belongs to its thread, so a thread of its own keeps the chosen mode away from
    // the other tests.
    std::thread([&] {
        const Hresult first = api().co_initialize_ex(CoinitMultithreaded);
        EXPECT_TRUE(first == hr::Ok || first == hr::False) << first;
        // A repeated call in the same mode answers False, which is still a success and must be
        // balanced. The other mode is refused with ChangedMode and adds nothing to undo, so three
        // calls need two CoUninitialize.
        EXPECT_EQ(api().co_initialize_ex(CoinitMultithreaded), hr::False);
        EXPECT_EQ(api().co_initialize_ex(CoinitApartmentThreaded), hr::ChangedMode);

        std::shared_ptr<UiaAutomation> automation;
        const Hresult hr = api().co_create_ui_automation(automation);
        // Wine does not register the object; Windows hands it out.
        if (failed(hr)) {
            // A failed creation leaves the pointer null.
            EXPECT_EQ(automation, nullptr);
            EXPECT_EQ(hr, hr::ClassNotRegistered);
        } else {
            ASSERT_NE(automation, nullptr);
            std::shared_ptr<UiaTreeWalker> walker;
            EXPECT_EQ(automation->get_control_view_walker(walker), hr::Ok);
            EXPECT_NE(walker, nullptr);
        }
        CoUninitialize();
        CoUninitialize();
    }).join();
}

}  // namespace
}  // namespace kelm::platform::win32
