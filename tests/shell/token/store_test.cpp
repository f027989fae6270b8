#include "shell/token/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <vector>

#include "base/clock.hpp"
#include "base/json/decode.hpp"
#include "config/context.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim_fixture.hpp"
#include "shell/headless/host.hpp"
#include "shell/plugins/credentials.hpp"
#include "support/scoped_env.hpp"

#ifndef _WIN32
#include <libsecret/secret.h>
#include <signal.h>

#include <cstdio>
#include <thread>
#endif

namespace kelm::shell::token {
namespace {

namespace fs = std::filesystem;
using base::json::Object;
using platform::sim::Call;

constexpr std::string_view TOKEN = "refresh-7c1e9a4b-so-secret";

fs::path fresh_folder(std::string_view name) {
    auto dir = fs::temp_directory_path() /
               fmt::format("kelm-token-{}-{}", name,
                           std::chrono::steady_clock::now().time_since_epoch().count());
    fs::create_directories(dir);
    return dir;
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Result<headless::HeadlessApp> app_with(std::shared_ptr<Store> store) {
    Builder b;
    KELM_TRY_VOID(b.plugin(std::make_shared<plugins::CredentialsPlugin>(std::move(store))));
    AppConfig config;
    config.acl = config::grants();
    return headless::HeadlessApp::build(b, config);
}

class ProtectedFile : public testing::SimTest {
  protected:
    fs::path dir_ = fresh_folder("file");
    fs::path file_ = dir_ / PROTECTED_FILE_NAME;
    void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(ProtectedFile, RoundTripsWithoutTheTokenTextInTheFile) {
    ProtectedFileStore store(file_);
    auto none = store.read();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(store.write(std::string(TOKEN)).ok());
    EXPECT_EQ(file_text(file_).find(TOKEN), std::string::npos);
    EXPECT_EQ(file_text(file_).find("7c1e9a4b"), std::string::npos);
    // A later start opens what an earlier one protected.
    ProtectedFileStore again(file_);
    EXPECT_EQ(again.read().value(), std::optional<std::string>(TOKEN));

    ASSERT_TRUE(again.write("second").ok());
    EXPECT_EQ(store.read().value(), std::optional<std::string>("second"));
    ASSERT_TRUE(store.clear().ok());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(store.read().value().has_value());
    EXPECT_TRUE(store.clear().ok());
}

TEST_F(ProtectedFile, FailuresKeepTheOldTokenAndSayWhat) {
    ProtectedFileStore store(file_);
    ASSERT_TRUE(store.write("kept").ok());
    sim().faults().add(Call::CryptProtectData, {.code = 5, .times = 1});
    auto refused = store.write("newer");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("the sign-in cannot be protected: "))
        << refused.error();
    EXPECT_EQ(store.read().value(), std::optional<std::string>("kept"));

    // A file that no protection made (another user's, or damaged) does not open.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << "plain text";
    auto damaged = store.read();
    ASSERT_FALSE(damaged.ok());
    EXPECT_TRUE(damaged.error().starts_with("the stored sign-in cannot be opened: "))
        << damaged.error();
}

#ifndef _WIN32
// No protected copy outlives a write that failed or a sign-out.
TEST_F(ProtectedFile, LeavesNoPartialCopyBehind) {
    ProtectedFileStore store(file_);
    ASSERT_TRUE(store.write("kept").ok());
    auto partial = file_;
    partial += ".new";
    // A full disk: the copy's writes fail when they are flushed.
    fs::create_symlink("/dev/full", partial);
    auto refused = store.write("newer");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the sign-in cannot be stored");
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
    EXPECT_EQ(store.read().value(), std::optional<std::string>("kept"));

    std::ofstream(partial, std::ios::binary) << "left by a crash";
    ASSERT_TRUE(store.clear().ok());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(file_));
}
#endif

// A Secret Service stand-in that refuses every call.
class RefusingService final : public Store {
  public:
    int calls = 0;
    Result<std::optional<std::string>> read() override { return ++calls, err(std::string("no")); }
    Result<void> write(const std::string&) override { return ++calls, err(std::string("locked")); }
    Result<void> clear() override { return ++calls, err(std::string("no")); }
};

TEST(SessionStoreTest, FallsBackToMemoryWhenTheServiceRefusesOrIsAbsent) {
    auto refusing = std::make_unique<RefusingService>();
    RefusingService* service = refusing.get();
    SessionStore store(std::move(refusing));
    ASSERT_TRUE(store.write(std::string(TOKEN)).ok());
    EXPECT_EQ(store.read().value(), std::optional<std::string>(TOKEN));
    EXPECT_EQ(service->calls, 1);
    // The service could not say what it keeps: the clear is no clean one, memory is empty, and
    // the next read asks the service again and says it could not answer.
    EXPECT_FALSE(store.clear().ok());
    auto after = store.read();
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), "no");
    EXPECT_EQ(service->calls, 3);

    SessionStore memory_only(nullptr);
    ASSERT_TRUE(memory_only.write("m").ok());
    EXPECT_EQ(memory_only.read().value(), std::optional<std::string>("m"));
    ASSERT_TRUE(memory_only.clear().ok());
    EXPECT_FALSE(memory_only.read().value().has_value());
}

// A Secret Service stand-in that keeps what it accepts and refuses the calls it is told to.
class ScriptedService final : public Store {
  public:
    std::shared_ptr<std::optional<std::string>> kept =
        std::make_shared<std::optional<std::string>>();
    bool refuse_read = false;
    bool refuse_write = false;
    bool refuse_clear = false;
    Result<std::optional<std::string>> read() override {
        if (refuse_read)
            return err(std::string("the collection is locked"));
        return *kept;
    }
    Result<void> write(const std::string& token) override {
        if (refuse_write)
            return err(std::string("the collection is locked"));
        *kept = token;
        return {};
    }
    Result<void> clear() override {
        if (refuse_clear)
            return err(std::string("the collection is locked"));
        kept->reset();
        return {};
    }
};

TEST(SessionStoreTest, AClearTheServiceRefusedIsNoSignOutWhileItMayKeepAToken) {
    struct Case {
        std::string_view name;
        std::optional<std::string> kept_before;  // what an earlier start left in the service
        bool read_first;                         // the page reads the kept token when it starts
        bool refuse_read;
        bool refuse_write;
        bool refuse_clear;
        bool clear_ok;
    };
    const Case cases[] = {
        {"kept by the service, its clear refused", std::nullopt, true, false, false, true, false},
        {"a sign-in refused, an older token kept, its clear refused", "older", false, false, true,
         true, false},
        {"the start found it unreadable, a sign-in refused, its clear refused", "older", true, true,
         true, true, false},
        {"the service held nothing, a sign-in refused, its clear refused", std::nullopt, true,
         false, true, true, true},
        {"kept by the service and cleared", std::nullopt, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scripted = std::make_unique<ScriptedService>();
        *scripted->kept = c.kept_before;
        auto kept = scripted->kept;
        ScriptedService* service = scripted.get();
        SessionStore store(std::move(scripted));
        service->refuse_read = c.refuse_read;
        if (c.read_first) {
            EXPECT_EQ(store.read().ok(), !c.refuse_read);
        }
        service->refuse_read = false;
        service->refuse_write = c.refuse_write;
        service->refuse_clear = c.refuse_clear;
        ASSERT_TRUE(store.write(std::string(TOKEN)).ok());
        auto cleared = store.clear();
        EXPECT_EQ(cleared.ok(), c.clear_ok);
        if (!cleared.ok()) {
            EXPECT_EQ(cleared.error(),
                      "the stored sign-in cannot be removed: the collection is locked");
        }
        // What the next start reads: nothing after a clean sign-out.
        EXPECT_EQ(kept->has_value(), !c.clear_ok);
    }
}

// A Secret Service stand-in whose calls each wait until the test lets them answer, in the order
// they came, with the answers it was given.
class HeldService final : public Store {
  public:
    struct Line {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        int released = 0;
        std::vector<Result<std::optional<std::string>>> answers;

        Result<std::optional<std::string>> answer() {
            std::unique_lock lock(mutex);
            const int mine = calls++;
            changed.notify_all();
            changed.wait(lock, [&] { return released > mine; });
            return answers.at(static_cast<std::size_t>(mine));
        }
        void release(int up_to) {
            std::lock_guard lock(mutex);
            released = up_to;
            changed.notify_all();
        }
        int called() {
            std::lock_guard lock(mutex);
            return calls;
        }
        void then(Result<std::optional<std::string>> next) {
            std::lock_guard lock(mutex);
            answers.push_back(std::move(next));
        }
    };
    std::shared_ptr<Line> line = std::make_shared<Line>();
    Result<std::optional<std::string>> read() override { return line->answer(); }
    Result<void> write(const std::string&) override { return plain(line->answer()); }
    Result<void> clear() override { return plain(line->answer()); }

  private:
    static Result<void> plain(const Result<std::optional<std::string>>& r) {
        if (!r.ok())
            return err(r.error());
        return {};
    }
};

bool eventually(const std::function<bool()>& done) {
    return base::poll_until(std::chrono::seconds(30), std::chrono::milliseconds(2), done) ==
           base::PollEnd::Done;
}

TEST(SessionStoreTest, OnceTheServiceLeftACallUnansweredTheOthersDoNotQueueBehindIt) {
    using Answer = Result<std::optional<std::string>>;
    const Answer silent = err(std::string(SILENT_KEYRING));
    auto held = std::make_unique<HeldService>();
    auto line = held->line;
    line->answers = {silent, silent};
    SessionStore store(std::move(held));
    const auto read = [&] { return std::async(std::launch::async, [&] { return store.read(); }); };
    std::future<Answer> first, probe, answering;
    std::vector<std::future<Answer>> behind, meanwhile;
    // Declared after the calls, so that a failed check lets go of what the service still holds
    // before the calls are waited for.
    struct LetGo {
        std::shared_ptr<HeldService::Line> line;
        ~LetGo() { line->release(1000); }
    } let_go{line};
    const auto answered = [](std::vector<std::future<Answer>>& calls) {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](auto& f) {
            return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
    };

    // Calls behind one that the service leaves unanswered get its text, not a turn of their own;
    // one that comes only after it asks again, alone.
    first = read();
    ASSERT_TRUE(eventually([&] { return line->called() == 1; }));
    for (int i = 0; i < 4; ++i)
        behind.push_back(read());
    line->release(1);
    EXPECT_EQ(first.get().error(), SILENT_KEYRING);
    ASSERT_TRUE(eventually([&] {
        return answered(behind) == 4 || (line->called() == 2 && answered(behind) == 3);
    })) << "asked the service "
        << line->called() << " times, " << answered(behind) << " of 4 calls answered";
    const int asked = line->called();
    line->release(asked);
    for (auto& f : behind) {
        auto got = f.get();
        ASSERT_FALSE(got.ok()) << "a silent keyring read as a sign-in or none";
        EXPECT_EQ(got.error(), SILENT_KEYRING);
    }

    // While a call asks the silent service again, the others answer at once, before it.
    line->answers.erase(line->answers.begin() + asked, line->answers.end());
    line->then(silent);
    probe = read();
    ASSERT_TRUE(eventually([&] { return line->called() == asked + 1; }));
    for (int i = 0; i < 3; ++i)
        meanwhile.push_back(read());
    ASSERT_TRUE(eventually([&] { return answered(meanwhile) == 3; }))
        << answered(meanwhile) << " of 3 calls answered while the service was asked";
    for (auto& f : meanwhile)
        EXPECT_EQ(f.get().error(), SILENT_KEYRING);
    EXPECT_EQ(line->called(), asked + 1);
    line->release(asked + 1);
    EXPECT_EQ(probe.get().error(), SILENT_KEYRING);

    // Once the service answers, every call asks it again, in turn.
    for (int i = 0; i < 3; ++i)
        line->then(std::optional<std::string>(TOKEN));
    answering = read();
    ASSERT_TRUE(eventually([&] { return line->called() == asked + 2; }));
    line->release(asked + 2);
    EXPECT_EQ(answering.get().value(), std::optional<std::string>(TOKEN));
    line->release(1000);
    EXPECT_EQ(store.read().value(), std::optional<std::string>(TOKEN));
    EXPECT_EQ(store.read().value(), std::optional<std::string>(TOKEN));
    EXPECT_EQ(line->called(), asked + 4);
}

// The system's stores keep text: a token that a NUL would cut short, or with any other control
// character, is refused by every store with a clear text, and the token kept before stays.
TEST_F(ProtectedFile, EveryStoreRefusesATokenItCouldNotKeepWhole) {
    using namespace std::string_literals;
    const std::string tokens[] = {
        "rt-head\0tail-secret"s, "\0rt-lead"s, "rt\ttab"s, "rt\nline"s, "rt\x7f"s, "rt\x1b[0m"s};
    struct Named {
        std::string_view name;
        std::shared_ptr<Store> store;
    };
    const Named stores[] = {
        {"protected file", std::make_shared<ProtectedFileStore>(file_)},
        {"Secret Service", std::make_shared<SessionStore>(std::make_unique<ScriptedService>())},
        {"no Secret Service", std::make_shared<SessionStore>(nullptr)},
        {"memory", std::make_shared<MemoryStore>()},
    };
    for (const Named& named : stores) {
        SCOPED_TRACE(named.name);
        ASSERT_TRUE(named.store->write(std::string(TOKEN)).ok());
        for (const std::string& token : tokens) {
            auto refused = named.store->write(token);
            ASSERT_FALSE(refused.ok()) << ::testing::PrintToString(token);
            EXPECT_EQ(refused.error(),
                      "the sign-in cannot be stored: the token holds a control character");
            EXPECT_EQ(named.store->read().value(), std::optional<std::string>(TOKEN));
        }
        EXPECT_FALSE(named.store->write("").ok());
        // What a token may hold besides: every printable character, and text beyond ASCII.
        const std::string printable = "a.b-c_d~e+f/g=h%20\u00e9\u6f22";
        ASSERT_TRUE(named.store->write(printable).ok());
        EXPECT_EQ(named.store->read().value(), std::optional<std::string>(printable));
    }

    // The page's call is answered with the store's text.
    auto app = app_with(std::make_shared<SessionStore>(std::make_unique<ScriptedService>()));
    ASSERT_TRUE(app.ok());
    auto refused =
        app->invoke("plugin:credentials|write", Object{{"token", "rt-head\0tail"s}}).wait();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the sign-in cannot be stored: the token holds a control character");
}

#ifndef _WIN32
// Run alone (ctest gives each test its own process): the bus connection is made here first.
TEST(SecretService, FallsBackToMemoryWithoutASessionBus) {
    for (std::optional<std::string> bus :
         {std::optional<std::string>(), std::optional<std::string>("unix:path=/nonexistent/bus")}) {
        test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus);
        auto store = make_default_store(fs::temp_directory_path(), "kelm.test.fallback");
        ASSERT_TRUE(store->write(std::string(TOKEN)).ok());
        EXPECT_EQ(store->read().value(), std::optional<std::string>(TOKEN));
        // A bus that does not answer may belong to a service that still keeps an older token.
        auto cleared = store->clear();
        EXPECT_EQ(cleared.ok(), !bus.has_value());
        if (!cleared.ok()) {
            EXPECT_TRUE(cleared.error().starts_with("the stored sign-in cannot be removed: "))
                << cleared.error();
        }
        // Where the bus does not answer, nobody can say that no sign-in is kept.
        auto after = store->read();
        if (bus) {
            EXPECT_FALSE(after.ok());
        } else {
            EXPECT_FALSE(after.value().has_value());
        }
    }
}

// Against a Secret Service started for the test (tests/e2e/secrets): skipped elsewhere.
TEST(SecretService, RoundTripsInTheSessionService) {
    if (!base::env::get("KELM_TEST_SECRET_SERVICE"))
        GTEST_SKIP() << "no Secret Service started for this test";
    auto service = make_secret_service_store("kelm.test.roundtrip");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->clear().ok());
    auto none = service->read();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());
    auto written = service->write(std::string(TOKEN));
    ASSERT_TRUE(written.ok()) << written.error();
    // Kept whole or not at all: the service would cut this one at its NUL.
    auto cut = service->write(std::string("rt-head\0tail-secret", 19));
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), "the sign-in cannot be stored: the token holds a control character");
    // Another client of the same session (the next start) finds it.
    auto again = make_secret_service_store("kelm.test.roundtrip");
    EXPECT_EQ(again->read().value(), std::optional<std::string>(TOKEN));
    // Another application's items are apart.
    EXPECT_FALSE(make_secret_service_store("kelm.test.other")->read().value().has_value());
    ASSERT_TRUE(again->write("second").ok());
    EXPECT_EQ(service->read().value(), std::optional<std::string>("second"));
    ASSERT_TRUE(service->clear().ok());
    EXPECT_FALSE(again->read().value().has_value());
}

// Against a Secret Service that owns its name and answers nothing (tests/e2e/secrets, "stalled"):
// skipped elsewhere. Each call ends at the store's bound with a text that says what it waited for,
// and the page's read fails with it rather than waiting on or finding no sign-in.
TEST(SecretService, AServiceThatDoesNotAnswerEndsEachCallAndSaysSo) {
    if (!base::env::get("KELM_TEST_STALLED_SECRET_SERVICE"))
        GTEST_SKIP() << "no stalled Secret Service started for this test";
    auto service = make_secret_service_store("kelm.test.stalled");
    ASSERT_NE(service, nullptr);
    const std::string silent = "the keyring did not answer within 10 s";
    auto read = service->read();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), silent);
    auto written = service->write(std::string(TOKEN));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), silent);

    // The page's read hears that the keyring is silent: it may still keep a sign-in.
    auto app =
        app_with(std::make_shared<SessionStore>(make_secret_service_store("kelm.test.stalled")));
    ASSERT_TRUE(app.ok());
    auto first = app->invoke("plugin:credentials|read").wait();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), silent);
}

// Locks (or unlocks) the default collection through the service, as the desktop's lock does.
void lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* login = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(login, nullptr) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, login);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    EXPECT_EQ(error, nullptr) << error->message;
    EXPECT_TRUE(secret_collection_get_locked(login));
    g_list_free(objects);
    g_object_unref(login);
    g_object_unref(service);
}

// Every kept item of the application, locked ones too: what a start with the keyring unlocked
// would find.
int kept_items(const char* application) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        return -1;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("application"),
                        const_cast<char*>(application));
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    const int count = error ? -1 : static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return count;
}

// The process that owns the Secret Service's name on the session bus; 0 when none does.
pid_t secret_service_pid() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return g_error_free(error), 0;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (!reply)
        return g_error_free(error), 0;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// Against a keyring started for the test (tests/e2e/secrets), stopped as a hung service is while
// the page calls: six reads a second apart and a write. Each is answered within the store's bound
// of its own start, with the keyring's silence, not behind the calls before it; once the keyring
// runs again it is asked again.
TEST(SecretService, AStoppedKeyringIsWaitedForByOneCallNotByEach) {
    if (!base::env::get("KELM_TEST_SECRET_SERVICE"))
        GTEST_SKIP() << "no Secret Service started for this test";
    auto app =
        app_with(std::make_shared<SessionStore>(make_secret_service_store("kelm.test.stop")));
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(
        app->invoke("plugin:credentials|write", Object{{"token", std::string(TOKEN)}}).wait().ok());
    ASSERT_EQ(app->invoke("plugin:credentials|read").wait().value(), base::json::Value(TOKEN));
    const pid_t keyring = secret_service_pid();
    ASSERT_GT(keyring, 0);
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{keyring};

    using Clock = std::chrono::steady_clock;
    struct PageCall {
        std::string command;
        Clock::duration sent{}, took{};
        std::optional<headless::ValueAnswer> answer;
    };
    std::vector<PageCall> calls;
    for (int i = 0; i < 6; ++i)
        calls.push_back({"plugin:credentials|read"});
    calls.push_back({"plugin:credentials|write"});
    const auto start = Clock::now();
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The page's calls, a second apart, as "Try again" and a sign-in would come.
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        callers.emplace_back([&, i] {
            PageCall& c = calls[i];
            c.sent = Clock::now() - start;
            auto pending =
                c.command.ends_with("write")
                    ? app->invoke(c.command, Object{{"token", std::string("newer-token")}})
                    : app->invoke(c.command);
            c.answer = pending.wait_for(std::chrono::seconds(120));
            c.took = Clock::now() - start - c.sent;
        });
    }
    for (auto& t : callers)
        t.join();
    ::kill(keyring, SIGCONT);
    for (const PageCall& c : calls) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.took).count();
        std::printf("%s sent at %.1f s, answered %.1f s later\n", c.command.c_str(),
                    std::chrono::duration<double>(c.sent).count(), ms / 1000.0);
        ASSERT_TRUE(c.answer.has_value()) << c.command << " was not answered";
        EXPECT_LT(ms, 12'000) << c.command << " waited behind the calls before it";
        if (c.command.ends_with("read")) {
            ASSERT_FALSE(c.answer->ok())
                << "a stopped keyring read as " << base::json::to_text(c.answer->value());
            EXPECT_EQ(c.answer->error(), SILENT_KEYRING);
        }
    }
    // The write could only be kept until the program ends, and says so.
    const auto& written = calls.back().answer;
    ASSERT_TRUE(written->ok()) << written->error();
    EXPECT_EQ(
        base::json::to_text(written->value()),
        R"({"keptUntilExit":"the keyring refused it: the keyring did not answer within 10 s"})");

    // Running again, the keyring is asked again: the sign-out reaches it.
    auto cleared = app->invoke("plugin:credentials|clear").wait();
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ(kept_items("kelm.test.stop"), 0);
    EXPECT_TRUE(app->invoke("plugin:credentials|read").wait().value().is_null());
}

// A sign-out while the keyring is locked either removes the sign-in or says it could not; it
// never answers success while the next unlocked start would sign the user back in.
TEST(SecretService, SignOutWithALockedKeyringRemovesOrSaysSo) {
    if (!base::env::get("KELM_TEST_SECRET_SERVICE"))
        GTEST_SKIP() << "no Secret Service started for this test";
    constexpr const char* APP = "kelm.test.locked";
    ASSERT_TRUE(make_secret_service_store(APP)->write(std::string(TOKEN)).ok());
    ASSERT_EQ(kept_items(APP), 1);
    lock_default_collection();
    // A start with the keyring locked: the page's first read, then its sign-out.
    SessionStore store(make_secret_service_store(APP));
    auto first = store.read();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), "the keyring that holds it is locked");
    auto cleared = store.clear();
    if (cleared.ok()) {
        EXPECT_EQ(kept_items(APP), 0);
    } else {
        EXPECT_EQ(kept_items(APP), 1);
        EXPECT_EQ(cleared.error(),
                  "the stored sign-in cannot be removed: the keyring that holds it is locked");
    }
}

// A start with the keyring locked: the page's read fails saying so, as often as it asks, and the
// kept sign-in stays for the start that finds the keyring open.
TEST(SecretService, AKeyringLockedAtStartIsAnErrorReadAndKeepsTheSignIn) {
    if (!base::env::get("KELM_TEST_SECRET_SERVICE"))
        GTEST_SKIP() << "no Secret Service started for this test";
    constexpr const char* APP = "kelm.test.locked-start";
    ASSERT_TRUE(make_secret_service_store(APP)->write(std::string(TOKEN)).ok());
    lock_default_collection();
    auto app = app_with(std::make_shared<SessionStore>(make_secret_service_store(APP)));
    ASSERT_TRUE(app.ok());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto read = app->invoke("plugin:credentials|read").wait();
        ASSERT_FALSE(read.ok()) << attempt;
        EXPECT_EQ(read.error(), "the keyring that holds it is locked");
    }
    EXPECT_EQ(kept_items(APP), 1);
}

#endif

TEST(CredentialsPlugin, OnlyTheMainWindowReachesTheToken) {
    auto store = std::make_shared<MemoryStore>();
    auto app = app_with(store);
    ASSERT_TRUE(app.ok());

    EXPECT_TRUE(app->invoke("plugin:credentials|read").wait().value().is_null());
    ASSERT_TRUE(
        app->invoke("plugin:credentials|write", Object{{"token", std::string(TOKEN)}}).wait().ok());
    auto kept = app->invoke("plugin:credentials|read").wait();
    ASSERT_TRUE(kept.ok() && kept->as_string());
    EXPECT_EQ(*kept->as_string(), TOKEN);
    for (std::string_view command : {"read", "write", "clear"}) {
        auto refused = app->invoke(fmt::format("plugin:credentials|{}", command),
                                   Object{{"token", "x"}}, config::OVERLAY_WINDOW_LABEL)
                           .wait();
        ASSERT_FALSE(refused.ok()) << command;
        EXPECT_EQ(refused.error(), fmt::format("plugin:credentials|{} not allowed for window `{}`",
                                               command, config::OVERLAY_WINDOW_LABEL));
    }
    for (auto bad : {Object{}, Object{{"token", ""}}, Object{{"token", 5}}})
        EXPECT_FALSE(app->invoke("plugin:credentials|write", bad).wait().ok());
    EXPECT_EQ(store->read().value(), std::optional<std::string>(TOKEN));
    ASSERT_TRUE(app->invoke("plugin:credentials|clear").wait().ok());
    EXPECT_FALSE(store->read().value().has_value());
}

// The page is told when a sign-in ends with the program, and why; a store that refuses the
// token outright fails the call with its text.
TEST(CredentialsPlugin, SaysWhenASignInLastsOnlyUntilTheProgramEnds) {
    struct Case {
        std::string_view name;
        std::function<std::shared_ptr<Store>()> store;
        std::optional<std::string> why;
    };
    const Case cases[] = {
        {"kept by the Secret Service",
         [] { return std::make_shared<SessionStore>(std::make_unique<ScriptedService>()); },
         std::nullopt},
        {"refused by the Secret Service",
         [] { return std::make_shared<SessionStore>(std::make_unique<RefusingService>()); },
         "the keyring refused it: locked"},
        {"no Secret Service", [] { return std::make_shared<SessionStore>(nullptr); },
         "there is no keyring to keep it in"},
        {"memory only", [] { return std::make_shared<MemoryStore>(); },
         "there is no keyring to keep it in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = app_with(c.store());
        ASSERT_TRUE(app.ok());
        auto kept =
            app->invoke("plugin:credentials|write", Object{{"token", std::string(TOKEN)}}).wait();
        ASSERT_TRUE(kept.ok()) << kept.error();
        const base::json::Value* why = kept->find("keptUntilExit");
        ASSERT_NE(why, nullptr);
        if (c.why) {
            ASSERT_TRUE(why->is_string());
            EXPECT_EQ(*why->as_string(), *c.why);
        } else {
            EXPECT_TRUE(why->is_null());
        }
    }

    // A service that takes the next token again: that sign-in is kept for the next start.
    auto scripted = std::make_unique<ScriptedService>();
    ScriptedService* service = scripted.get();
    auto app = app_with(std::make_shared<SessionStore>(std::move(scripted)));
    ASSERT_TRUE(app.ok());
    service->refuse_write = true;
    auto refused = app->invoke("plugin:credentials|write", Object{{"token", "a"}}).wait();
    ASSERT_TRUE(refused.ok() && refused->find("keptUntilExit")->is_string());
    service->refuse_write = false;
    auto kept = app->invoke("plugin:credentials|write", Object{{"token", "b"}}).wait();
    ASSERT_TRUE(kept.ok() && kept->find("keptUntilExit")->is_null());
}

}  // namespace
}  // namespace kelm::shell::token
