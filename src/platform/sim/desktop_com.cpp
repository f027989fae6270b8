// The simulated desktop's facade: COM apartments and the UI Automation object.
#include "platform/sim/desktop_shared.hpp"

#include <thread>

#include "platform/sim/automation.hpp"

namespace kelm::platform::sim {

// Records which threads have entered COM and in which mode, and hands out the automation object
// only to a thread that has an entry. Both calls hold mutex_, pump, and let a configured fault win
// before they look at com_threads_.
Hresult SimDesktop::co_initialize_ex(Dword coinit) {
    std::lock_guard lock(mutex_);
    pump();
    if (auto f = fault(Call::CoInitializeEx))
        return make_hresult(f->code);
    const int mode = static_cast<int>(coinit & CoinitApartmentThreaded);
    // emplace leaves an existing entry alone, so the thread's first mode stays. Repeating that
    // mode gives False, while asking for the other one gives ChangedMode and alters nothing.
    auto [it, fresh] = com_threads_.emplace(std::this_thread::get_id(), mode);
    if (fresh)
        return hr::Ok;
    return it->second == mode ? hr::False : hr::ChangedMode;
}

Hresult SimDesktop::co_create_ui_automation(std::shared_ptr<UiaAutomation>& out) {
    std::lock_guard lock(mutex_);
    pump();
    // Cleared before the checks, so the caller holds no old object after a failure.
    out.reset();
    if (auto f = fault(Call::CoCreateInstance))
        return make_hresult(f->code);
    if (!com_threads_.count(std::this_thread::get_id()))
        return hr::NotInitialized;
    out = make_automation(*this);
    return hr::Ok;
}

}  // namespace kelm::platform::sim
