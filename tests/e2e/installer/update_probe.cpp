// Plays the running program's side of an update under wine: hands an installer file to the
// updater's Windows installer as a verified package reaches it (passive mode), then checks for a
// while that the installed program is not replaced while this process, standing for the running
// program, still lives. Ends with 0 when the installer waited.
// Usage: kelm_update_probe.exe INSTALLER.exe INSTALLED-kelm.exe
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "shell/plugins/updater.hpp"

namespace {

std::string read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelm_update_probe INSTALLER.exe INSTALLED-kelm.exe\n");
        return 2;
    }
    using namespace kelm::shell::plugins;
    const std::string before = read(argv[2]);
    UpdatePackage package{"0.1.5", "https://releases.example/kelm-setup.exe",
                          std::make_shared<const std::string>(read(argv[1]))};
    if (package.bytes->empty() || before.empty()) {
        std::fprintf(stderr, "update probe: cannot read its files\n");
        return 2;
    }
    auto started = platform_installer()(package, UpdaterSettings{});
    if (!started.ok()) {
        std::fprintf(stderr, "update probe: %s\n", started.error().c_str());
        return 1;
    }
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (read(argv[2]) != before) {
            std::fprintf(stderr, "update probe: the program was replaced while it ran\n");
            return 1;
        }
    }
    std::printf("the installer waited for the program\n");
    return 0;
}
