/*
 * Fills a buffer through getrandom, looping until it is full or a call fails.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/uuid.hpp"

namespace kelm::base::uuid::detail {

Result<void> fill_random(std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(data + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return err(fmt::format("getrandom failed: {}", std::strerror(errno)));
        }
        // One call may deliver fewer bytes than asked, so the next continues behind them.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace kelm::base::uuid::detail
