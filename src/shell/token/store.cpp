/*
 * Keeps the sign-in token in memory, in a protected file, or in a keyring with memory to fall back
 * on; every write first passes token_refusal. SessionStore lets one call at a time reach its
 * service and releases `mutex_` while that call runs. take_turn and end_turn bracket such a call,
 * and whatever was read before the lock was released must be checked again after it. Counters of
 * silences and sign-outs tell a call what happened while it waited.
 */
#include "shell/token/store.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"

namespace kelm::shell::token {

namespace {

constexpr std::string_view LOG_TARGET = "kelm_lib::shell::token";
constexpr std::u16string_view PROTECTED_DESCRIPTION = u"Kelm sign-in";
constexpr std::string_view NO_STORE = "there is no keyring to keep it in";

// Must be called straight after the failed call, before another system call replaces the last
// error.
std::string last_error_text() {
    return platform::win32_error_text(platform::api().get_last_error());
}

}  // namespace

// Gives the reason for a refusal, or nothing when the token may be stored.
std::optional<std::string> token_refusal(std::string_view token) {
    if (token.empty())
        return std::string("the sign-in cannot be stored: the token is empty");
    for (const char c : token)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::string("the sign-in cannot be stored: the token holds a control character");
    return std::nullopt;
}

Result<std::optional<std::string>> MemoryStore::read() {
    std::lock_guard lock(mutex_);
    return token_;
}

Result<void> MemoryStore::write(const std::string& token) {
    if (auto refused = token_refusal(token))
        return err(std::move(*refused));
    std::lock_guard lock(mutex_);
    token_ = token;
    return {};
}

Result<void> MemoryStore::clear() {
    std::lock_guard lock(mutex_);
    token_.reset();
    return {};
}

std::optional<std::string> MemoryStore::kept_until_exit() {
    return std::string(NO_STORE);
}

Result<std::optional<std::string>> ProtectedFileStore::read() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // A missing file means that no sign-in is kept, which is not a failure.
    if (!std::filesystem::exists(file_, ec))
        return std::optional<std::string>();
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return err(std::string("the stored sign-in cannot be read"));
    std::vector<std::uint8_t> blob((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> plain;
    // With UiForbidden Windows fails the call instead of showing a prompt.
    if (!platform::api().crypt_unprotect_data(blob, platform::crypt_protect::UiForbidden, plain))
        return err(fmt::format("the stored sign-in cannot be opened: {}", last_error_text()));
    return std::optional<std::string>(std::string(plain.begin(), plain.end()));
}

Result<void> ProtectedFileStore::write(const std::string& token) {
    if (auto refused = token_refusal(token))
        return err(std::move(*refused));
    std::lock_guard lock(mutex_);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(token.data());
    std::vector<std::uint8_t> blob;
    if (!platform::api().crypt_protect_data(std::span(bytes, token.size()),
                                            std::u16string(PROTECTED_DESCRIPTION),
                                            platform::crypt_protect::UiForbidden, blob))
        return err(fmt::format("the sign-in cannot be protected: {}", last_error_text()));
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // The new blob is written beside the file and then renamed over it, so a crash midway leaves
    // the previous sign-in whole.
    auto partial = file_;
    partial += ".new";
    {
        // The inner block closes the stream before the rename, as Windows does not rename a file
        // held open this way. A failed open also shows up at the flush.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(blob.data()),
                  static_cast<std::streamsize>(blob.size()));
        if (!out.flush()) {
            // Closed first, because Windows would not remove the file while it is open.
            out.close();
            std::filesystem::remove(partial, ec);
            return err(std::string("the sign-in cannot be stored"));
        }
    }
    std::filesystem::rename(partial, file_, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        return err(fmt::format("the sign-in cannot be stored: {}", platform::io_error_text(ec)));
    }
    return {};
}

Result<void> ProtectedFileStore::clear() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // A write that a crash cut short leaves its protected copy beside the file.
    auto partial = file_;
    partial += ".new";
    std::filesystem::remove(partial, ec);
    // Removing a file that is not there sets no error, so clearing an empty store succeeds. The
    // main file is tried only once the partial one is gone.
    if (!ec)
        std::filesystem::remove(file_, ec);
    if (ec)
        return err(
            fmt::format("the stored sign-in cannot be removed: {}", platform::io_error_text(ec)));
    return {};
}

SessionStore::SessionStore(std::unique_ptr<Store> secret_service)
    : service_(std::move(secret_service)) {
    if (!service_)
        base::log::info(
            LOG_TARGET,
            "no Secret Service in this session: a sign-in lasts until the program ends");
}

// Call with `lock` held. Nothing returned means that the turn is the caller's and must be ended; a
// text means that no turn was taken.
std::optional<std::string> SessionStore::take_turn(std::unique_lock<std::mutex>& lock) {
    // Asked again after it went silent: the calls meanwhile do not queue behind that.
    if (service_busy_ && silent_)
        return std::string(SILENT_KEYRING);
    // Remembers the count so that a waiter notices a silence that happens during its wait.
    const std::uint64_t seen = silences_;
    const auto deadline = base::clock().now() + std::chrono::milliseconds(KEYRING_TIMEOUT_MS);
    const bool waited_out = base::clock().wait_until(
        deadline, turn_ended_, lock, [&] { return !service_busy_ || silences_ != seen; });
    // If the running call goes silent, the count moves from 0 to 1, say, and all its waiters give
    // up together instead of each waiting out the keyring in turn.
    if (waited_out || silences_ != seen)
        return std::string(SILENT_KEYRING);
    service_busy_ = true;
    return std::nullopt;
}

// Call with `mutex_` held. A call that was answered, even with a failure, lowers `silent_`, so
// later calls queue again.
void SessionStore::end_turn(bool silent) {
    service_busy_ = false;
    silent_ = silent;
    if (silent)
        ++silences_;
    turn_ended_.notify_all();
}

namespace {

// Compares the error text exactly, so a store must pass on SILENT_KEYRING unchanged. A locked
// keyring counts as an answer.
template <typename T>
bool unanswered(const Result<T>& r) {
    return !r.ok() && r.error() == SILENT_KEYRING;
}

}  // namespace

Result<std::optional<std::string>> SessionStore::read() {
    std::unique_lock lock(mutex_);
    // While memory holds the token the service is not asked, as it may still keep an older one.
    if (in_memory_ || !service_)
        return memory_.read();
    if (auto silent = take_turn(lock))
        return err(std::move(*silent));
    if (in_memory_) {
        // A write while this call waited fell back to memory.
        service_busy_ = false;
        // The service was not asked, so `silent_` keeps its value, which end_turn would have
        // overwritten.
        turn_ended_.notify_all();
        return memory_.read();
    }
    lock.unlock();
    // A locked or silent keyring may keep a sign-in: the page must hear so, not "none".
    auto kept = service_->read();
    lock.lock();
    end_turn(unanswered(kept));
    // A failed read says nothing about the contents, so the earlier knowledge stays for clear to
    // use.
    if (kept.ok())
        service_empty_ = !kept->has_value();
    return kept;
}

Result<void> SessionStore::write(const std::string& token) {
    // Refused before the service is asked: memory must not take what the service would cut.
    if (auto refused = token_refusal(token))
        return err(std::move(*refused));
    std::unique_lock lock(mutex_);
    if (service_) {
        // Taken before the turn, because both the wait and the service call release the lock and
        // let a sign-out in.
        const std::uint64_t clears = clears_;
        Result<void> stored;
        if (auto silent = take_turn(lock)) {
            stored = err(std::move(*silent));
        } else {
            lock.unlock();
            stored = service_->write(token);
            lock.lock();
            end_turn(unanswered(stored));
        }
        if (stored.ok()) {
            // The service holds the token now, so the copy in memory is dropped and reads go to
            // the service again.
            in_memory_ = false;
            service_empty_ = false;
            return memory_.clear();
        }
        // A sign-out came while the service was asked: the token is not kept.
        if (clears_ != clears)
            return stored;
        base::log::warn(LOG_TARGET,
                        "the Secret Service keeps no sign-in ({}): it lasts until the "
                        "program ends",
                        stored.error());
        memory_reason_ = fmt::format("the keyring refused it: {}", stored.error());
    } else {
        memory_reason_ = std::string(NO_STORE);
    }
    // From here reads answer from memory, until a later write reaches the service or a sign-out
    // comes.
    in_memory_ = true;
    return memory_.write(token);
}

std::optional<std::string> SessionStore::kept_until_exit() {
    std::lock_guard lock(mutex_);
    // Nothing means only that no token depends on this process, not that one is stored.
    if (!in_memory_)
        return std::nullopt;
    return memory_reason_;
}

Result<void> SessionStore::clear() {
    std::unique_lock lock(mutex_);
    // Counted before waiting for a turn, so a write under way that then fails does not put its
    // token into memory after the sign-out.
    ++clears_;
    in_memory_ = false;
    (void)memory_.clear();
    if (!service_)
        return {};
    Result<void> cleared;
    if (auto silent = take_turn(lock)) {
        cleared = err(std::move(*silent));
    } else {
        lock.unlock();
        cleared = service_->clear();
        lock.lock();
        end_turn(unanswered(cleared));
    }
    if (cleared.ok()) {
        // Remembered so that a later sign-out can succeed even when the service fails, as long as
        // no write has stored a token since.
        service_empty_ = true;
        return {};
    }
    // A token that only memory held is gone; the service may keep an older one for the next
    // start, or be storing one now.
    if (service_empty_ && !service_busy_)
        return {};
    return err(fmt::format("the stored sign-in cannot be removed: {}", cleared.error()));
}

}  // namespace kelm::shell::token
