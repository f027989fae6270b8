#include "shell/plugins/fs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/clock.hpp"
#include "base/json/debug.hpp"
#include "config/context.hpp"
#include "platform/platform.hpp"
#include "shell/headless/host.hpp"
#include "shell/path.hpp"
#include "shell/plugins/fs_file.hpp"
#include "support/peak_memory.hpp"

namespace kelm::shell::plugins {
namespace {

namespace fs = std::filesystem;
using base::json::Array;
using base::json::Object;
using base::json::Value;
using headless::HeadlessApp;

struct TempTree {
    TempTree() {
        root = fs::temp_directory_path() /
               ("kelm-fs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        data = root / "example.kelm.kelm";
        fs::create_directories(data);
        fs::create_directories(root / "outside");
        std::ofstream(root / "outside" / "secret.txt") << "secret";
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string in(const std::string& rel) const { return path::utf8(data / rel); }
    fs::path root, data;
};

struct FsApp {
#ifdef _WIN32
    // The plugin's files go through the installed facade: here the real one, whatever an
    // earlier test left installed.
    platform::ScopedInstall real{platform::make_default_api()};
#endif
    explicit FsApp(const TempTree& t) : FsApp(t.data) {}
    explicit FsApp(fs::path data) {
        EXPECT_TRUE(
            builder
                .plugin(std::make_shared<FsPlugin>([data]() -> Result<fs::path> { return data; }))
                .ok());
        AppConfig config;
        config.windows = {config::main_window()};
        config.acl = config::grants();
        auto built = HeadlessApp::build(builder, config);
        EXPECT_TRUE(built.ok());
        app.emplace(std::move(built).value());
    }
    headless::ValueAnswer call(std::string_view cmd, Object args) {
        return app->invoke(std::string("plugin:fs|") + std::string(cmd), std::move(args)).wait();
    }
    Builder builder;
    std::optional<HeadlessApp> app;
};

std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every name below `dir` with its content ("" for a folder).
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out[path::utf8(fs::relative(it->path(), dir))] =
            it->is_directory() ? std::string() : read_whole(it->path());
    return out;
}

#ifdef _WIN32
// A program of the host's own, run from `dir` (only wine has them). Wine neither waits for such a
// program nor tells its exit status, so the caller waits for what it does.
void run_host(const fs::path& dir, const std::wstring& program, std::vector<std::wstring> args) {
    const fs::path was = fs::current_path();
    std::error_code ec;
    fs::current_path(dir, ec);
    const std::wstring file = L"Z:\\bin\\" + program;
    std::vector<const wchar_t*> argv{program.c_str()};
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    (void)::_wspawnv(_P_WAIT, file.c_str(), argv.data());
    fs::current_path(was, ec);
}

bool comes_true(const std::function<bool()>& condition) {
    base::SystemClock real;
    return base::poll_until(real, std::chrono::seconds(10), std::chrono::milliseconds(5),
                            condition) == base::PollEnd::Done;
}

std::wstring generic(const fs::path& p) {
    return p.generic_wstring();
}
#endif

// A folder link at `at` that leads to `to`, taken away with the test. Under wine the system's own
// call answers success and makes nothing; a link made by the host's ln is what wine shows as a
// reparse point (and it can then be taken away only by the host's rm).
struct FolderLink {
    FolderLink(const fs::path& to, const fs::path& at_) : at(at_) {
        std::error_code ec;
        fs::create_directory_symlink(to, at, ec);
#ifdef _WIN32
        if (!fs::exists(at, ec)) {
            by_host = true;
            run_host(at.parent_path(), L"ln",
                     {L"-s", generic(fs::relative(to, at.parent_path())), generic(at.filename())});
            (void)comes_true([&] {
                std::error_code e;
                return fs::exists(at, e);
            });
        }
#endif
        made = fs::exists(at, ec) && fs::is_directory(at / ".", ec);
    }
    ~FolderLink() {
        std::error_code ec;
#ifdef _WIN32
        if (by_host) {
            run_host(at.parent_path(), L"rm", {L"-f", generic(at.filename())});
            (void)comes_true([&] {
                std::error_code e;
                return !fs::exists(fs::symlink_status(at, e));
            });
            return;
        }
#endif
        if (fs::is_symlink(fs::symlink_status(at, ec)))
            fs::remove(at, ec);
    }
    fs::path at;
    bool made = false;
    bool by_host = false;
};

TEST(FsScope, InsideTheDataFolderWorks) {
    TempTree t;
    FsApp a(t);
    ASSERT_TRUE(a.call("write_text_file", {{"path", t.in("notes.txt")}, {"data", "héllo"}}).ok());
    EXPECT_EQ(a.call("read_text_file", {{"path", t.in("notes.txt")}}).value(), Value("héllo"));
    // Relative paths are taken from the data folder.
    EXPECT_EQ(a.call("read_text_file", {{"path", "notes.txt"}}).value(), Value("héllo"));
    EXPECT_EQ(a.call("exists", {{"path", path::utf8(t.data)}}).value(), Value(true));
    ASSERT_TRUE(
        a.call("mkdir", {{"path", t.in("a/b")}, {"options", Object{{"recursive", true}}}}).ok());
    ASSERT_TRUE(
        a.call("write_file", {{"path", t.in("a/b/x.bin")}, {"data", Array{Value(1), Value(255)}}})
            .ok());
    EXPECT_EQ(a.call("read_file", {{"path", t.in("a/b/x.bin")}}).value(),
              Value(Array{Value(1), Value(255)}));
    // Appended to its end; written again without append, only the new content is left.
    const Object append{{"append", true}};
    ASSERT_TRUE(a.call("write_file",
                       {{"path", "a/b/x.bin"}, {"data", Array{Value(7)}}, {"options", append}})
                    .ok());
    EXPECT_EQ(a.call("read_file", {{"path", "a/b/x.bin"}}).value(),
              Value(Array{Value(1), Value(255), Value(7)}));
    ASSERT_TRUE(a.call("write_text_file", {{"path", "a/b/x.bin"}, {"data", "z"}}).ok());
    EXPECT_EQ(a.call("read_text_file", {{"path", "a/b/x.bin"}}).value(), Value("z"));
    ASSERT_TRUE(
        a.call("write_file", {{"path", "a/b/x.bin"}, {"data", Array{Value(1), Value(255)}}}).ok());
    // A copy onto itself: refused, the content kept.
    EXPECT_FALSE(
        a.call("copy_file", {{"fromPath", "a/b/x.bin"}, {"toPath", t.in("a/../a/b/x.bin")}}).ok());
    EXPECT_EQ(a.call("read_file", {{"path", "a/b/x.bin"}}).value(),
              Value(Array{Value(1), Value(255)}));
    EXPECT_EQ(a.call("size", {{"path", t.in("a")}}).value(), Value(2));
    auto listing = a.call("read_dir", {{"path", t.in("a")}});
    ASSERT_TRUE(listing.ok());
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ(listing->as_array()->front()["name"], Value("b"));
    EXPECT_TRUE(
        a.call("rename", {{"oldPath", t.in("notes.txt")}, {"newPath", t.in("n2.txt")}}).ok());
    EXPECT_TRUE(a.call("remove", {{"path", t.in("n2.txt")}}).ok());
    EXPECT_EQ(a.call("exists", {{"path", t.in("n2.txt")}}).value(), Value(false));
}

TEST(FsScope, NoEscapeByDotsLinksSiblingsOrDevices) {
    TempTree t;
    // Links may not be available (wine); the rest of the table still applies.
    std::error_code ec;
    fs::create_directory_symlink(t.root / "outside", t.data / "link", ec);
    fs::create_symlink(t.root / "outside" / "new.txt", t.data / "dangling", ec);
    fs::create_directories(t.root / "example.kelm.kelm-evil");
    FsApp a(t);
    const bool links = fs::is_symlink(t.data / "link") && fs::is_symlink(t.data / "dangling");
    std::vector<std::string> hostile = {
        t.in("../outside/secret.txt"),
        t.in("a/../../outside/secret.txt"),
        path::utf8(t.root / "outside" / "secret.txt"),
        "../outside/secret.txt",
        path::utf8(t.root / "example.kelm.kelm-evil" / "x"),
        "/etc/passwd",
        "\\\\.\\PhysicalDrive0",
        "\\\\?\\C:\\Windows",
        "//server/share/x",
        "NUL",
        t.in("CON.txt"),
        t.in("com1"),
        t.in("notes.txt:hidden"),
        "file:///etc/passwd",
        "",
    };
    if (links)
        hostile.insert(hostile.end(), {t.in("link/secret.txt"), t.in("link"), t.in("dangling")});
    for (const auto& p : hostile) {
        auto r = a.call("read_text_file", {{"path", p}});
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_EQ(r.error(), "forbidden path: " + p);
        EXPECT_FALSE(a.call("write_text_file", {{"path", p}, {"data", "x"}}).ok()) << p;
    }
    EXPECT_FALSE(fs::exists(t.root / "outside" / "new.txt"));
    // Renaming out of the folder is refused on either side.
    std::ofstream(t.data / "mine.txt") << "m";
    EXPECT_FALSE(a.call("rename", {{"oldPath", t.in("mine.txt")},
                                   {"newPath", path::utf8(t.root / "outside" / "m.txt")}})
                     .ok());
    EXPECT_TRUE(fs::exists(t.data / "mine.txt"));
}

// A folder is no file: both read commands answer every form of one with an error, and the next
// call is served. So are the writes and a copy, and (where it can be made) a pipe, whose read
// would never end.
TEST(FsScope, AFolderIsAnsweredAsOneAndTheNextCallServed) {
    TempTree t;
    fs::create_directories(t.data / "sub");
    std::ofstream(t.data / "sub" / "note.txt") << "kept";
    FsApp a(t);
    const std::string sub = path::utf8(fs::weakly_canonical(t.data / "sub"));
    const std::string data = path::utf8(fs::weakly_canonical(t.data));
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"sub", sub + " is a folder"},
        {"sub/.", sub + " is a folder"},
        {"sub/", sub + " is a folder"},
        {"sub/../sub", sub + " is a folder"},
        {".", data + " is a folder"},
        {t.in("sub"), sub + " is a folder"},
        {path::utf8(t.data), data + " is a folder"},
        {"", "forbidden path: "},
    };
    for (const char* command : {"read_text_file", "read_file"}) {
        for (const auto& c : cases) {
            auto r = a.call(command, {{"path", c.path}});
            ASSERT_FALSE(r.ok()) << command << " " << c.path;
            EXPECT_EQ(r.error(), c.error) << command << " " << c.path;
            EXPECT_EQ(a.call("read_text_file", {{"path", "sub/note.txt"}}).value(), Value("kept"))
                << "after " << command << " " << c.path;
        }
    }
    EXPECT_EQ(a.call("write_text_file", {{"path", "sub"}, {"data", "x"}}).error(),
              sub + " is a folder");
    EXPECT_EQ(a.call("write_file", {{"path", "sub/."}, {"data", Array{Value(1)}}}).error(),
              sub + " is a folder");
    EXPECT_EQ(a.call("copy_file", {{"fromPath", "sub"}, {"toPath", "copy.txt"}}).error(),
              sub + " is a folder");
    EXPECT_EQ(a.call("copy_file", {{"fromPath", "sub/note.txt"}, {"toPath", "sub"}}).error(),
              sub + " is a folder");
    EXPECT_FALSE(fs::exists(t.data / "copy.txt"));
    // What the refusals leave alone still works.
    EXPECT_TRUE(a.call("write_text_file", {{"path", "sub/new.txt"}, {"data", "n"}}).ok());
    EXPECT_TRUE(
        a.call("copy_file", {{"fromPath", "sub/note.txt"}, {"toPath", "sub/copy.txt"}}).ok());
    EXPECT_EQ(a.call("read_text_file", {{"path", "sub/copy.txt"}}).value(), Value("kept"));
    EXPECT_EQ(a.call("size", {{"path", "sub"}}).value(), Value(9));
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((t.data / "pipe").c_str(), 0600), 0);
    const std::string pipe = path::utf8(fs::weakly_canonical(t.data / "pipe"));
    for (const char* command : {"read_text_file", "read_file"})
        EXPECT_EQ(a.call(command, {{"path", "pipe"}}).error(), pipe + " is not a regular file");
    EXPECT_EQ(a.call("write_text_file", {{"path", "pipe"}, {"data", "x"}}).error(),
              pipe + " is not a regular file");
#endif
}

#ifndef _WIN32
// The name is flipped between a regular file and a pipe, each step one atomic rename, while the
// host's thread reads, writes and copies through it, with a plain read between every two. A
// blocking open of the pipe would hold that thread, and every call after it, for ever.
TEST(FsScope, ANameFlippedToAPipeNeverHoldsTheHostsThread) {
    TempTree t;
    std::ofstream(t.data / "stable.txt") << "kept";
    std::ofstream(t.data / "flip.file") << "file";
    ASSERT_EQ(::mkfifo((t.data / "flip.fifo").c_str(), 0600), 0);
    ASSERT_EQ(::link((t.data / "flip.file").c_str(), (t.data / "flip").c_str()), 0);
    FsApp a(t);
    const std::string flip = path::utf8(fs::weakly_canonical(t.data / "flip"));

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        const fs::path spare = t.data / "flip.next";
        for (bool pipe = true; !stop; pipe = !pipe) {
            (void)::link((t.data / (pipe ? "flip.fifo" : "flip.file")).c_str(), spare.c_str());
            (void)::rename(spare.c_str(), (t.data / "flip").c_str());
        }
    });

    // The host's thread: each call is counted once answered.
    std::atomic<int> answered{0}, refused{0}, served{0};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::vector<std::string> wrong;
    std::thread host([&] {
        for (int i = 0; !stop && (i < 400 || refused < 20 || served < 20) && i < 20000; ++i) {
            headless::ValueAnswer r = Value(nullptr);
            switch (i % 4) {
                case 0:
                    r = a.call("read_text_file", {{"path", "flip"}});
                    break;
                case 1:
                    r = a.call("write_text_file", {{"path", "flip"}, {"data", "file"}});
                    break;
                case 2:
                    r = a.call("copy_file", {{"fromPath", "flip"}, {"toPath", "copy.txt"}});
                    break;
                default:
                    r = a.call("copy_file", {{"fromPath", "stable.txt"}, {"toPath", "flip"}});
            }
            ++(r.ok() ? served : refused);
            if (!r.ok() && r.error() != flip + " is not a regular file") {
                std::lock_guard lock(mutex);
                wrong.push_back(r.error());
            }
            ++answered;
            // Served between any two: the thread was not held.
            auto plain = a.call("read_text_file", {{"path", "stable.txt"}});
            if (!plain.ok() || *plain != Value("kept")) {
                std::lock_guard lock(mutex);
                wrong.push_back("the plain read: " +
                                (plain.ok() ? base::json::debug_form(*plain) : plain.error()));
            }
            ++answered;
        }
        finished = true;
    });

    base::SystemClock real;
    bool held = false;
    for (int seen = 0; !finished && !held; seen = answered) {
        held = base::poll_until(real, std::chrono::seconds(5), std::chrono::milliseconds(1), [&] {
                   return finished || answered != seen;
               }) != base::PollEnd::Done;
    }
    stop = true;
    flipper.join();
    if (held) {
        // Let the held open go: a writer and a reader for the pipe, until the thread comes back.
        ADD_FAILURE() << "a call was not answered within 5 s (after " << answered.load()
                      << " answers)";
        (void)base::poll_until(real, std::chrono::seconds(5), std::chrono::milliseconds(10), [&] {
            const int fd = ::open((t.data / "flip.fifo").c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
                (void)!::write(fd, "x", 1);
                ::close(fd);
            }
            return false;
        });
    }
    host.join();
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_GE(refused.load(), 1) << "the pipe was never met";
    EXPECT_GE(served.load(), 1) << "the file was never met";
}

// A read is bounded before anything is held: a sparse file far past the bound is refused at
// once, naming its size, and one that grows past it during the read is refused too, holding no
// more than the bound.
TEST(FsScope, AReadPastTheBoundIsRefusedNamingItsSize) {
    TempTree t;
    constexpr std::uint64_t bound = 16ull << 20;
    constexpr std::uint64_t huge = 3ull << 30;
    std::ofstream(t.data / "huge.bin").put('x');
    fs::resize_file(t.data / "huge.bin", huge);
    std::ofstream(t.data / "edge.txt") << std::string(bound, 'a');
    FsApp a(t);
    const std::string shown = path::utf8(fs::weakly_canonical(t.data / "huge.bin"));
    {
#if KELM_TEST_MEASURES_MEMORY
        test::PeakMemory memory;
#endif
        for (const char* command : {"read_text_file", "read_file"}) {
            // Refused from the file's size alone: reading it would cost many seconds of
            // processor time, which a busy machine does not stretch as it does the wall clock.
            const std::clock_t cpu_before = std::clock();
            auto call = std::async(std::launch::async, [&] {
                return a.call(command, {{"path", "huge.bin"}});
            });
            ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << command;
            auto r = call.get();
            EXPECT_LT(double(std::clock() - cpu_before) / CLOCKS_PER_SEC, 1.0) << command;
            ASSERT_FALSE(r.ok()) << command;
            EXPECT_EQ(r.error(),
                      shown + " is too large to read: 3221225472 bytes, more than 16 MiB");
        }
#if KELM_TEST_MEASURES_MEMORY
        EXPECT_LT(memory.rise_mb(), 100u);
#endif
    }
    // At the bound itself: read whole.
    {
        auto edge = a.call("read_text_file", {{"path", "edge.txt"}});
        ASSERT_TRUE(edge.ok()) << edge.error();
        EXPECT_EQ(edge->as_string()->size(), bound);
    }

    // Grown once the read has the file open: this thread sees the open in /proc and makes the
    // file far larger at once.
    const fs::path growing = t.data / "growing.bin";
    std::ofstream(growing).put('x');
    const fs::path real_growing = fs::weakly_canonical(growing);
    const std::string grown =
        path::utf8(real_growing) + " is too large to read: it grew past 16 MiB while read";
#if KELM_TEST_MEASURES_MEMORY
    test::PeakMemory memory;
#endif
    bool seen = false;
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
        fs::resize_file(growing, 0);
        fs::resize_file(growing, bound - 1);
        std::atomic<bool> done{false};
        auto call = std::async(std::launch::async, [&] {
            auto r = a.call("read_text_file", {{"path", "growing.bin"}});
            done = true;
            return r;
        });
        const auto opened = [&] {
            std::error_code ec;
            for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec))
                if (fs::read_symlink(fd.path(), ec) == real_growing)
                    return true;
            return false;
        };
        while (!done && !opened()) {
        }
        if (!done)
            fs::resize_file(growing, bound + (64ull << 20));
        auto r = call.get();
        seen = !r.ok() && r.error() == grown;
    }
    EXPECT_TRUE(seen) << "no read saw the file grow";
#if KELM_TEST_MEASURES_MEMORY
    EXPECT_LT(memory.rise_mb(), 100u);
#endif
}
#endif

// A kept folder holds a folder link that leads out of the data folder. Nothing through it reads
// what is outside, writes, copies or makes anything there, and a recursive remove of the kept
// folder leaves what the link leads to whole.
TEST(FsScope, AFolderLinkInsideAKeptFolderLeadsNowhereOutside) {
    TempTree t;
    fs::create_directories(t.data / "kept");
    std::ofstream(t.data / "kept" / "piece-0.webm") << "audio";
    FolderLink link(t.root / "outside", t.data / "kept" / "link");
    if (!link.made)
        GTEST_SKIP() << "no folder link can be made here";
    const auto outside = tree_of(t.root / "outside");
    ASSERT_EQ(outside, (std::map<std::string, std::string>{{"secret.txt", "secret"}}));
    FsApp a(t);
    const std::string through = "kept/link/secret.txt";
    const auto forbidden = [](const std::string& p) { return "forbidden path: " + p; };
    struct Call {
        std::string command;
        Object args;
        std::string asked;
    } calls[] = {
        {"read_text_file", {{"path", through}}, through},
        {"read_file", {{"path", t.in(through)}}, t.in(through)},
        {"write_text_file", {{"path", through}, {"data", "overwritten"}}, through},
        {"write_file",
         {{"path", through}, {"data", Array{Value(1)}}, {"options", Object{{"append", true}}}},
         through},
        {"write_text_file", {{"path", "kept/link/new.txt"}, {"data", "n"}}, "kept/link/new.txt"},
        {"copy_file", {{"fromPath", through}, {"toPath", "kept/copy.txt"}}, through},
        {"copy_file", {{"fromPath", "kept/piece-0.webm"}, {"toPath", through}}, through},
        {"mkdir", {{"path", "kept/link/made"}}, "kept/link/made"},
        {"mkdir",
         {{"path", "kept/link/made/deep"}, {"options", Object{{"recursive", true}}}},
         "kept/link/made/deep"},
        {"remove", {{"path", through}}, through},
        {"stat", {{"path", through}}, through},
        {"exists", {{"path", through}}, through},
        {"read_dir", {{"path", "kept/link"}}, "kept/link"},
        {"size", {{"path", "kept/link"}}, "kept/link"},
        {"rename", {{"oldPath", through}, {"newPath", "kept/moved.txt"}}, through},
    };
    for (const auto& c : calls) {
        auto r = a.call(c.command, c.args);
        EXPECT_FALSE(r.ok()) << c.command << " " << c.asked << ": " << base::json::debug_form(*r);
        if (!r.ok()) {
            EXPECT_EQ(r.error(), forbidden(c.asked)) << c.command;
        }
        EXPECT_EQ(tree_of(t.root / "outside"), outside) << "after " << c.command << " " << c.asked;
    }
    EXPECT_FALSE(fs::exists(t.data / "kept" / "copy.txt"));
    EXPECT_FALSE(fs::exists(t.data / "kept" / "moved.txt"));
    // What the link does not touch is served.
    EXPECT_EQ(a.call("read_text_file", {{"path", "kept/piece-0.webm"}}).value(), Value("audio"));

    auto removed = a.call("remove", {{"path", "kept"}, {"options", Object{{"recursive", true}}}});
    EXPECT_EQ(tree_of(t.root / "outside"), outside);
    if (removed.ok()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(t.data / "kept")));
    } else {
#ifdef _WIN32
        // Wine opens such a link as what it leads to, so it cannot be removed as itself there.
        EXPECT_EQ(removed.error(), forbidden("kept"));
#else
        ADD_FAILURE() << removed.error();
#endif
    }
}

// A recursive remove has looked at a folder, and the folder is swapped for a link out of the
// grant just before the remove goes into it: the link is taken away as itself, and nothing it
// leads to. Below the removed folder, the removed folder itself, and within the data folder
// when that is removed.
TEST(FsScope, AFolderSwappedForALinkAsARemoveGoesInIsTakenAsTheLink) {
    struct Case {
        bool data;  // the data folder itself is removed
        std::string removed, swapped;
    } cases[] = {
        {false, "kept", "kept/one/inner"},
        {false, "kept/one", "kept/one"},
        {true, "", "kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.swapped);
        TempTree t;
        fs::create_directories(t.data / "kept" / "one" / "inner");
        std::ofstream(t.data / "kept" / "one" / "inner" / "piece-0.webm") << "audio";
        std::ofstream(t.data / "kept" / "one" / "meta.json") << "{}";
        std::ofstream(t.data / "kept" / "other.txt") << "other";
        const fs::path swapped = t.data / c.swapped;
        const auto moved = tree_of(swapped);
        const auto outside = tree_of(t.root / "outside");
        FsApp a(t);
        const std::string removed = c.data ? path::utf8(t.data) : c.removed;

        std::optional<FolderLink> link;
        bool swaps = false, linked = false;
        fs_before_entering([&](const std::string& name) {
            if (swaps || name != swapped.filename().string())
                return;
            swaps = true;
            fs::rename(swapped, t.root / "away");
            link.emplace(t.root / "outside", swapped);
            linked = link->made;
        });
        auto r = a.call("remove", {{"path", removed}, {"options", Object{{"recursive", true}}}});
        fs_before_entering({});
        ASSERT_TRUE(swaps) << "the remove never went into " << c.swapped;
        if (!linked)
            GTEST_SKIP() << "no folder link can be made here";
        EXPECT_EQ(tree_of(t.root / "outside"), outside);
        EXPECT_EQ(tree_of(t.root / "away"), moved);
        if (r.ok()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.data ? t.data : t.data / removed)));
        } else {
#ifdef _WIN32
            // Wine opens such a link as what it leads to, so it cannot be removed as itself there.
            EXPECT_EQ(r.error(), "forbidden path: " + removed);
#else
            ADD_FAILURE() << r.error();
#endif
        }
    }
}

// A data folder that is itself a link (moved to another disk, say) keeps working: every call
// form within it is served, and nothing lands beside it.
TEST(FsScope, ALinkedDataFolderStillKeeps) {
    TempTree t;
    const fs::path real = t.root / "moved-data";
    fs::create_directories(real);
    const fs::path linked = t.root / "linked.kelm";
    FolderLink link(real, linked);
    if (!link.made)
        GTEST_SKIP() << "no folder link can be made here";
    FsApp a(linked);
    const Object recursive{{"recursive", true}};
    ASSERT_TRUE(a.call("mkdir", {{"path", "kept/one"}, {"options", recursive}}).ok());
    ASSERT_TRUE(a.call("mkdir", {{"path", path::utf8(linked / "kept" / "two")}}).ok());
    ASSERT_TRUE(a.call("write_text_file", {{"path", "kept/one/meta.json"}, {"data", "{}"}}).ok());
    ASSERT_TRUE(a.call("write_file", {{"path", "kept/one/piece-0.webm"},
                                      {"data", Array{Value(1), Value(2)}},
                                      {"options", Object{{"append", true}}}})
                    .ok());
    EXPECT_EQ(
        a.call("read_text_file", {{"path", path::utf8(linked / "kept/one/meta.json")}}).value(),
        Value("{}"));
    EXPECT_EQ(a.call("read_file", {{"path", "kept/one/piece-0.webm"}}).value(),
              Value(Array{Value(1), Value(2)}));
    ASSERT_TRUE(
        a.call("copy_file", {{"fromPath", "kept/one/meta.json"}, {"toPath", "kept/two/m.json"}})
            .ok());
    ASSERT_TRUE(
        a.call("rename", {{"oldPath", "kept/two/m.json"}, {"newPath", "kept/two/n.json"}}).ok());
    EXPECT_EQ(a.call("exists", {{"path", "kept/two/n.json"}}).value(), Value(true));
    EXPECT_EQ(a.call("exists", {{"path", "kept/two/m.json"}}).value(), Value(false));
    EXPECT_EQ(a.call("stat", {{"path", "kept/one/piece-0.webm"}}).value()["size"], Value(2));
    EXPECT_EQ(a.call("lstat", {{"path", "kept"}}).value()["isDirectory"], Value(true));
    EXPECT_EQ(a.call("size", {{"path", "kept"}}).value(), Value(6));
    auto listing = a.call("read_dir", {{"path", "kept"}});
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ(listing->size(), 2u);
    EXPECT_EQ(read_whole(real / "kept" / "two" / "n.json"), "{}");
    ASSERT_TRUE(a.call("remove", {{"path", "kept/one/meta.json"}}).ok());
    ASSERT_TRUE(a.call("remove", {{"path", "kept"}, {"options", recursive}}).ok());
    EXPECT_FALSE(fs::exists(real / "kept"));
    // A tree already gone is removed, also where the folder above it went with it.
    for (const char* gone : {"kept", "kept/one/deeper"}) {
        const auto again = a.call("remove", {{"path", gone}, {"options", recursive}});
        EXPECT_TRUE(again.ok()) << gone << ": " << (again.ok() ? "" : again.error());
    }
    EXPECT_TRUE(fs::is_directory(real));
    EXPECT_TRUE(fs::exists(linked));
    EXPECT_EQ(tree_of(t.root / "outside"),
              (std::map<std::string, std::string>{{"secret.txt", "secret"}}));
}

// A data folder not made yet (a first start), also where the folder above it is missing too:
// every call answers as for any other name that is not there and makes nothing, a recursive
// remove is done, and a keeping then works from its first look (exists, mkdir, write).
TEST(FsScope, AMissingDataFolderIsAbsentUntilAKeepingMakesIt) {
    TempTree t;
    for (const fs::path& data : {t.data, t.root / "not-yet" / "example.kelm.kelm"}) {
        SCOPED_TRACE(path::utf8(data));
        fs::remove_all(data);
        ASSERT_FALSE(fs::exists(fs::symlink_status(data)));
        FsApp a(data);
        const std::string folder = path::utf8(data);
        const Object recursive{{"recursive", true}};
        const std::string none = "No such file or directory";
        struct Call {
            std::string command;
            Object args;
            std::optional<Value> answer;  // else the error
            std::string error;
        } calls[] = {
            {"exists", {{"path", "kept"}}, Value(false), {}},
            {"exists", {{"path", "kept/one/owner.json"}}, Value(false), {}},
            {"exists", {{"path", folder}}, Value(false), {}},
            {"stat", {{"path", "kept/one/meta.json"}}, {}, none},
            {"lstat", {{"path", "kept"}}, {}, none},
            {"stat", {{"path", folder}}, {}, none},
            {"read_dir", {{"path", "kept"}}, {}, none},
            {"read_dir", {{"path", folder}}, {}, none},
            {"size", {{"path", "kept"}}, {}, none},
            {"size", {{"path", folder}}, {}, none},
            {"remove", {{"path", "kept"}, {"options", recursive}}, Value(nullptr), {}},
            {"remove", {{"path", "kept/one/deeper"}, {"options", recursive}}, Value(nullptr), {}},
            {"remove", {{"path", folder}, {"options", recursive}}, Value(nullptr), {}},
            {"remove", {{"path", "kept"}}, {}, none},
            {"mkdir", {{"path", "kept"}}, {}, none},
            {"rename", {{"oldPath", "kept/one"}, {"newPath", "kept/two"}}, {}, none},
        };
        for (const auto& c : calls) {
            const std::string shown = c.command + " " + base::json::debug_form(Value(c.args));
            auto r = a.call(c.command, c.args);
            if (c.answer) {
                EXPECT_TRUE(r.ok() && *r == *c.answer)
                    << shown << ": " << (r.ok() ? base::json::debug_form(*r) : r.error());
            } else {
                EXPECT_FALSE(r.ok()) << shown;
                if (!r.ok()) {
                    EXPECT_EQ(r.error(), c.error) << shown;
                }
            }
            EXPECT_FALSE(fs::exists(fs::symlink_status(data))) << "made by " << shown;
        }
        // Nothing to read there either, in the words a missing file has.
        auto read = a.call("read_text_file", {{"path", "kept/one/meta.json"}});
        ASSERT_FALSE(read.ok());
        EXPECT_TRUE(read.error().starts_with("failed to open file at path: ")) << read.error();

        // The keeping, as the page does it.
        EXPECT_EQ(a.call("exists", {{"path", "kept"}}).value(), Value(false));
        auto made = a.call("mkdir", {{"path", "kept/one"}, {"options", recursive}});
        ASSERT_TRUE(made.ok()) << made.error();
        ASSERT_TRUE(
            a.call("write_text_file", {{"path", "kept/one/meta.json"}, {"data", "{}"}}).ok());
        ASSERT_TRUE(a.call("write_file", {{"path", "kept/one/piece-0.webm"},
                                          {"data", Array{Value(1), Value(2)}},
                                          {"options", Object{{"append", true}}}})
                        .ok());
        EXPECT_EQ(a.call("read_text_file", {{"path", "kept/one/meta.json"}}).value(), Value("{}"));
        EXPECT_EQ(a.call("read_file", {{"path", "kept/one/piece-0.webm"}}).value(),
                  Value(Array{Value(1), Value(2)}));
        EXPECT_EQ(a.call("exists", {{"path", "kept"}}).value(), Value(true));
        EXPECT_EQ(a.call("size", {{"path", "kept"}}).value(), Value(4));
        EXPECT_EQ(read_whole(data / "kept" / "one" / "meta.json"), "{}");

        // Made by a recursive mkdir of the data folder itself, too.
        fs::remove_all(data);
        auto itself = a.call("mkdir", {{"path", folder}, {"options", recursive}});
        EXPECT_TRUE(itself.ok()) << itself.error();
        EXPECT_TRUE(fs::is_directory(data));
    }
    EXPECT_EQ(tree_of(t.root / "outside"),
              (std::map<std::string, std::string>{{"secret.txt", "secret"}}));
}

// A data folder that is a link to a folder since gone is there, and leads nowhere: it is not
// answered as absent. Wine shows such a link as no name at all, so it is shown only where the
// link can be seen.
TEST(FsScope, ADataFolderLinkToAFolderGoneIsNotAbsent) {
    TempTree t;
    fs::create_directories(t.root / "gone");
    const fs::path linked = t.root / "linked.kelm";
    FolderLink link(t.root / "gone", linked);
    fs::remove(t.root / "gone");
    if (!link.made || !fs::is_symlink(fs::symlink_status(linked)))
        GTEST_SKIP() << "no link to a folder gone is seen here";
    FsApp a(linked);
    auto exists = a.call("exists", {{"path", "kept"}});
    EXPECT_FALSE(exists.ok() && *exists == Value(false)) << "answered as absent";
    auto removed =
        a.call("remove", {{"path", path::utf8(linked)}, {"options", Object{{"recursive", true}}}});
    EXPECT_FALSE(removed.ok()) << "answered as removed";
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(linked)));
}

// A copy is bounded as a read is, before anything is made or emptied: a sparse 1 GiB source is
// refused at once, naming its size, and the destination is left as it was, or absent.
TEST(FsScope, ACopyPastTheBoundIsRefusedAndWritesNothing) {
    TempTree t;
    constexpr std::uint64_t huge = 1ull << 30;
    std::ofstream(t.data / "huge.bin").put('x');
    fs::resize_file(t.data / "huge.bin", huge);
    std::ofstream(t.data / "kept.txt") << "kept";
    FsApp a(t);
    const std::string shown = path::utf8(fs::weakly_canonical(t.data / "huge.bin"));
    for (const char* to : {"copy.bin", "kept.txt"}) {
        const std::clock_t cpu_before = std::clock();
        auto r = a.call("copy_file", {{"fromPath", "huge.bin"}, {"toPath", to}});
        EXPECT_LT(double(std::clock() - cpu_before) / CLOCKS_PER_SEC, 1.0) << to;
        ASSERT_FALSE(r.ok()) << to;
        EXPECT_EQ(r.error(), shown + " is too large to copy: 1073741824 bytes, more than 16 MiB");
    }
    EXPECT_FALSE(fs::exists(t.data / "copy.bin"));
    EXPECT_EQ(read_whole(t.data / "kept.txt"), "kept");
    // Within the bound, copied whole.
    std::ofstream(t.data / "edge.bin") << std::string(16u << 20, 'e');
    ASSERT_TRUE(a.call("copy_file", {{"fromPath", "edge.bin"}, {"toPath", "copy.bin"}}).ok());
    EXPECT_EQ(fs::file_size(t.data / "copy.bin"), 16u << 20);
}

// Without the case of ASCII letters, whatever the process's locale: the case of any other letter
// makes another name, refused.
TEST(FsScope, AFinalPathIsWithinItsRootWithoutTheCaseOfAsciiLetters) {
    struct Case {
        std::u16string root, path;
        bool within;
    } cases[] = {
        {u"\\\\?\\C:\\Users\\Me\\AppData\\Roaming\\app",
         u"\\\\?\\C:\\Users\\Me\\AppData\\Roaming\\app\\kept\\a.webm", true},
        {u"\\\\?\\C:\\Users\\Me\\AppData\\Roaming\\app",
         u"\\\\?\\c:\\users\\ME\\appdata\\roaming\\APP\\x", true},
        {u"\\\\?\\C:\\data", u"\\\\?\\C:\\data", true},
        {u"\\\\?\\C:\\data\\", u"\\\\?\\C:\\data", true},
        {u"C:\\data", u"\\\\?\\C:\\data\\x", true},
        {u"\\\\?\\C:\\data", u"\\\\?\\C:\\data-evil\\x", false},
        {u"\\\\?\\C:\\data", u"\\\\?\\C:\\dat", false},
        {u"\\\\?\\C:\\data", u"\\\\?\\D:\\data\\x", false},
        {u"\\\\?\\C:\\data", u"\\\\?\\C:\\outside\\secret.txt", false},
        {u"\\\\?\\UNC\\srv\\share\\data", u"\\\\srv\\share\\data\\x", true},
        {u"\\\\?\\UNC\\srv\\share\\data", u"\\\\?\\C:\\srv\\share\\data", false},
        {u"\\\\?\\C:\\", u"\\\\?\\C:\\x", true},
        {u"", u"\\\\?\\C:\\x", false},
        {u"\\\\?\\C:\\Users\\J\u00f6rg\\app", u"\\\\?\\C:\\users\\J\u00f6rg\\APP\\x", true},
        {u"\\\\?\\C:\\Users\\J\u00f6rg\\app", u"\\\\?\\C:\\Users\\J\u00d6rg\\app\\x", false},
        {u"\\\\?\\C:\\\u0394ata", u"\\\\?\\C:\\\u03b4ata\\x", false},
    };
    const std::string was = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8", ".UTF-8", "en_US.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale))
            continue;
        for (const auto& c : cases)
            EXPECT_EQ(final_path_within(c.root, c.path), c.within)
                << locale << ": " << path::utf8(fs::path(std::u16string(c.root))) << " | "
                << path::utf8(fs::path(std::u16string(c.path)));
    }
    std::setlocale(LC_ALL, was.c_str());
}

#ifndef _WIN32
// An inner folder is swapped for a link out of the grant and back, each swap one atomic
// exchange, while reads, writes, copies and folder calls go through it: no byte of the file
// outside is ever read, and nothing outside is written, made or removed. Both with the kernel's
// beneath-open and with the step-by-step walk that stands in where the kernel has none.
TEST(FsScope, AnInnerFolderSwappedForALinkNeverLetsACallOutside) {
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "the walk" : "the kernel's beneath-open");
        TempTree t;
        fs::create_directories(t.data / "inner");
        // Read under the name of the file outside, of another size so that a stat through the
        // link shows; written under a name the outside has not.
        std::ofstream(t.data / "inner" / "secret.txt") << "inside, 16 bytes";
        std::ofstream(t.data / "inner" / "notes.txt") << "notes";
        std::ofstream(t.data / "stable.txt") << "stable, 15 byte";
        fs::create_directory_symlink(t.root / "outside", t.data / "inner.swap");
        const auto outside = tree_of(t.root / "outside");
        FsApp a(t);
        fs_resolve_by_walk(walk);

        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            const std::string x = path::utf8(t.data / "inner");
            const std::string y = path::utf8(t.data / "inner.swap");
            while (!stop) {
                if (::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps;
            }
        });

        int served = 0, refused = 0, leaks = 0;
        std::string leaked;
        const Object recursive{{"recursive", true}};
        for (int i = 0; (i < 400 || served < 20 || refused < 20) && i < 20000; ++i) {
            headless::ValueAnswer r = Value(nullptr);
            switch (i % 8) {
                case 0:
                    r = a.call("read_text_file", {{"path", "inner/secret.txt"}});
                    break;
                case 1:
                    r = a.call("copy_file",
                               {{"fromPath", "inner/secret.txt"}, {"toPath", "copy.txt"}});
                    if (r.ok())
                        r = a.call("read_text_file", {{"path", "copy.txt"}});
                    break;
                case 2:
                    r = a.call("write_text_file", {{"path", "inner/notes.txt"},
                                                   {"data", "notes"},
                                                   {"options", Object{{"append", true}}}});
                    break;
                case 3:
                    r = a.call("copy_file",
                               {{"fromPath", "stable.txt"}, {"toPath", "inner/notes.txt"}});
                    break;
                case 4:
                    r = a.call("write_text_file", {{"path", "inner/new.txt"}, {"data", "n"}});
                    (void)a.call("remove", {{"path", "inner/new.txt"}});
                    break;
                case 5:
                    r = a.call("mkdir", {{"path", "inner/made/deep"}, {"options", recursive}});
                    (void)a.call("remove", {{"path", "inner/made"}, {"options", recursive}});
                    break;
                case 6:
                    r = a.call("remove", {{"path", "inner/notes.txt"}});
                    (void)a.call("write_text_file", {{"path", "inner/notes.txt"}, {"data", "n"}});
                    break;
                default:
                    r = a.call("stat", {{"path", "inner/secret.txt"}});
                    if (r.ok() && (*r)["size"] == Value(6) && leaks++ == 0)
                        leaked = "a stat of size 6";
            }
            if (r.ok() && r->as_string() && *r->as_string() == "secret" && leaks++ == 0)
                leaked = "a read of \"secret\"";
            if (i % 8 == 0 || i % 8 == 1)
                ++(r.ok() ? served : refused);
        }
        stop = true;
        swapper.join();
        fs_resolve_by_walk(false);
        // Put back where the swaps left it, for the checks below.
        if (fs::is_symlink(t.data / "inner"))
            (void)::renameat2(AT_FDCWD, (t.data / "inner").c_str(), AT_FDCWD,
                              (t.data / "inner.swap").c_str(), RENAME_EXCHANGE);
        EXPECT_EQ(leaks, 0) << "the first: " << leaked;
        EXPECT_EQ(tree_of(t.root / "outside"), outside);
        EXPECT_GE(swaps.load(), 1);
        EXPECT_GE(served, 1) << "the folder was never met";
        EXPECT_GE(refused, 1) << "the link was never met";
    }
}
#endif

TEST(FsScope, ArgumentErrorsAndUnknownCommands) {
    TempTree t;
    FsApp a(t);
    auto missing = a.call("read_text_file", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "invalid args `path` for command `plugin:fs|read_text_file`: command "
              "plugin:fs|read_text_file missing required key path");
    auto typed = a.call("exists", {{"path", 5}});
    ASSERT_FALSE(typed.ok());
    EXPECT_EQ(typed.error(),
              "invalid args `path` for command `plugin:fs|exists`: invalid type: integer `5`, "
              "expected a string");
    // Granted, but not a command this host carries.
    EXPECT_EQ(a.call("watch", {{"path", t.in("x")}}).error(), "Command plugin:fs|watch not found");
}

TEST(FsScope, DevicePathForms) {
    struct Case {
        const char* path;
        bool device;
    } cases[] = {
        {"C:\\Users\\me\\file.txt", false},
        {"/home/me/aux-notes.txt", false},
        {"/home/me/console.txt", false},
        {"C:\\x\\aux", true},
        {"C:\\x\\Aux.log", true},
        {"C:\\x\\lpt9", true},
        {"C:\\x\\conin$", true},
        {"C:\\x\\nul ", true},
        {"a:b", false},
        {"C:\\x\\a:b", true},
        {"\\\\srv\\share", true},
    };
    for (const auto& k : cases)
        EXPECT_EQ(is_device_path(k.path), k.device) << k.path;
}

}  // namespace
}  // namespace kelm::shell::plugins
