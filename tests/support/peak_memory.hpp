// How far the process's resident memory rose above where it stood at a start, read from /proc, so
// that memory an earlier test left resident does not count. Not under the sanitizers, whose
// shadow memory and quarantine say nothing of what the program holds.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELM_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELM_TEST_SANITIZED 1
#endif
#if defined(__linux__) && !defined(KELM_TEST_SANITIZED)
#define KELM_TEST_MEASURES_MEMORY 1
#else
#define KELM_TEST_MEASURES_MEMORY 0
#endif

#if KELM_TEST_MEASURES_MEMORY
#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace kelm::test {

class PeakMemory {
  public:
    // From here on a buffer of a MiB or more is a mapping of its own, given back when freed, so
    // that what the allocator's per-thread arenas keep of freed buffers does not count as held.
    PeakMemory() : start_mb_(read_mb("VmRSS:")) {
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    // The peak since the start, less the memory resident at the start, in MB.
    std::uint64_t rise_mb() const {
        const std::uint64_t peak = read_mb("VmHWM:");
        return peak > start_mb_ ? peak - start_mb_ : 0;
    }

  private:
    static std::uint64_t read_mb(std::string_view field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field))
                return std::stoull(line.substr(field.size())) / 1024;
        return UINT64_MAX;
    }
    std::uint64_t start_mb_;
};

}  // namespace kelm::test
#endif
