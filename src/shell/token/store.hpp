// Where the native side keeps the page's refresh token between starts: the system's protected
// store of the user. The page reaches it through the `credentials` plugin (plugins/credentials);
// no token text ever goes to a log from here.
//
// Stores:
// - ProtectedFileStore: the token protected for the current user (CryptProtectData through the
//   platform facade) in one file of the data folder; the Windows build's store.
// - MemoryStore: the token for the life of the process only.
// - the Secret Service (Linux, secret_service_linux.cpp) where the session offers one, else
//   memory: make_default_store.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelm::shell::token {

// The file of the protected refresh token in the data folder; the uninstaller removes it too.
inline constexpr std::string_view PROTECTED_FILE_NAME = "refresh-token.dat";

// How long one call may wait for the keyring service, and what a call that waited so long for
// nothing answers.
inline constexpr int KEYRING_TIMEOUT_MS = 10'000;
inline constexpr std::string_view SILENT_KEYRING = "the keyring did not answer within 10 s";

// Why a token cannot be stored whole (the system's stores take text, which a NUL cuts short and
// other control characters may not survive), none when it can. Every store's write refuses it
// with this text.
std::optional<std::string> token_refusal(std::string_view token);

class Store {
  public:
    virtual ~Store() = default;
    // The kept token, or none.
    virtual Result<std::optional<std::string>> read() = 0;
    virtual Result<void> write(const std::string& token) = 0;
    // Removing what is not there is no failure.
    virtual Result<void> clear() = 0;
    // Why the last token written lasts only until the program ends; none while it is kept for
    // the next start.
    virtual std::optional<std::string> kept_until_exit() { return std::nullopt; }
};

class MemoryStore final : public Store {
  public:
    Result<std::optional<std::string>> read() override;
    Result<void> write(const std::string& token) override;
    Result<void> clear() override;
    std::optional<std::string> kept_until_exit() override;

  private:
    std::mutex mutex_;
    std::optional<std::string> token_;
};

class ProtectedFileStore final : public Store {
  public:
    explicit ProtectedFileStore(std::filesystem::path file) : file_(std::move(file)) {}
    Result<std::optional<std::string>> read() override;
    // Written beside the file and renamed over it, so a failed write leaves the old token.
    Result<void> write(const std::string& token) override;
    Result<void> clear() override;

  private:
    std::mutex mutex_;
    std::filesystem::path file_;
};

// The Secret Service when a call to it succeeds, else memory: a token that the service refused
// lives in memory until the process ends. A clear that the service refused is a failure unless
// this process saw the service hold nothing since: an older token may still be kept there.
// One call is with the service at a time. Once the service has left a call unanswered, the calls
// that waited behind it, and those that come while a later one asks it again, fail at once with
// the same text instead of waiting in turn; the first call after that asks again.
class SessionStore final : public Store {
  public:
    SessionStore(std::unique_ptr<Store> secret_service);
    Result<std::optional<std::string>> read() override;
    Result<void> write(const std::string& token) override;
    Result<void> clear() override;
    std::optional<std::string> kept_until_exit() override;

  private:
    // The turn to call the service, or the silent text instead (see above); waits at most as long
    // as the service may take.
    std::optional<std::string> take_turn(std::unique_lock<std::mutex>& lock);
    void end_turn(bool silent);

    std::unique_ptr<Store> service_;  // null: no Secret Service in this session
    MemoryStore memory_;
    std::mutex mutex_;
    std::condition_variable turn_ended_;
    bool in_memory_ = false;
    std::string memory_reason_;   // why the token is in memory, while in_memory_
    bool service_empty_ = false;  // the service answered that it holds no token, and none since
    bool service_busy_ = false;   // a call is with the service
    bool silent_ = false;         // the service left the last call unanswered
    std::uint64_t silences_ = 0;  // calls it left unanswered so far
    std::uint64_t clears_ = 0;
};

// The Secret Service of the desktop session (Linux), or null where the build has none or the
// session offers no bus (DBUS_SESSION_BUS_ADDRESS unset). `application` tells this program's
// items apart from others'.
std::unique_ptr<Store> make_secret_service_store(std::string_view application);

// The build's store: the protected file in `data_folder` on Windows; the Secret Service or
// memory elsewhere.
std::shared_ptr<Store> make_default_store(const std::filesystem::path& data_folder,
                                          std::string_view application);

}  // namespace kelm::shell::token
