/*
 * Fills the buffer with a single BCryptGenRandom call and turns a failing status into an error.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <fmt/format.h>

#include "base/uuid.hpp"

namespace kelm::base::uuid::detail {

Result<void> fill_random(std::uint8_t* data, std::size_t size) {
    const NTSTATUS status =
        BCryptGenRandom(nullptr, data, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // NTSTATUS is signed: warnings and errors set its top bit, so they are negative.
    if (status < 0)
        return err(
            fmt::format("BCryptGenRandom failed: 0x{:08x}", static_cast<std::uint32_t>(status)));
    return {};
}

}  // namespace kelm::base::uuid::detail
