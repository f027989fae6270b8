// How far the process's resident memory rose above where it stood at a start, read from /proc, so
// that memory an earlier test left resident does not count.
#pragma once

#ifdef __linux__
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace kelm::test {

class PeakMemory {
  public:
    PeakMemory() : start_mb_(read_mb("VmRSS:")) { std::ofstream("/proc/self/clear_refs") << "5"; }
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
