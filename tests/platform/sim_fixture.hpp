// A simulated desktop installed as the process's backend, on a virtual clock, for one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "base/clock.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"

namespace kelm::testing {

class SimTest : public ::testing::Test {
  protected:
    std::shared_ptr<platform::sim::SimDesktop> sim_ = std::make_shared<platform::sim::SimDesktop>();
    platform::ScopedInstall installed_{sim_};
    base::ScopedVirtualClock clock_;

    platform::sim::SimDesktop& sim() { return *sim_; }
    std::uint64_t slept_ms() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_->total_slept()).count());
    }
    // A visible window of a new process with the given image name.
    platform::Hwnd window(std::u16string title, std::u16string image = u"app.exe",
                          platform::Rect rect = {100, 100, 900, 700}) {
        const auto pid = sim_->add_process(std::move(image));
        return sim_->create_window({.title = std::move(title), .rect = rect, .process_id = pid});
    }
};

}  // namespace kelm::testing
