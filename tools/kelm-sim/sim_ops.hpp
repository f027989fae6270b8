// The `sim` operations of a session: they drive and read the simulated desktop and the EXACT
// stand-in (see README.md for each).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"

namespace kelm::sim {

struct World {
    std::shared_ptr<platform::sim::SimDesktop> desktop;
    std::unique_ptr<platform::sim::exact::ExactApp> exact;
    std::shared_ptr<base::VirtualClock> clock;
    // Whether a workflow run (or agent task) is active.
    std::function<bool()> busy;
};

Result<base::json::Value> run_sim_op(World& world, std::string_view op,
                                     const base::json::Value& args);

}  // namespace kelm::sim
