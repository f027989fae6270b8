/*
 * Acts on an element supplied by the caller and turns a failing HRESULT into an error with
 * readable text. The pattern actions give one shared template a pattern id, three message texts
 * and two small lambdas, one for the cast and one for the call. Setting the focus needs no pattern
 * and goes straight to the element. The automation object made at creation is held for callers;
 * the actions themselves do not use it.
 */
#include "uia/actions.hpp"

#include <fmt/format.h>

#include "base/text/utf.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"

namespace kelm::uia::actions {

namespace {

using platform::Hresult;

// One text for each step of run_pattern. Each takes a single {} for the error text and is parsed
// at run time, so a malformed one throws when its step fails instead of stopping the build.
struct Messages {
    const char* missing;
    const char* cast;
    const char* call;
};

// GetCurrentPattern, the cast, the call: the first step that fails decides the message.
template <typename Pattern, typename Query, typename Call>
Result<void, AppError> run_pattern(platform::UiaElement& element, int pattern_id, const Messages& m,
                                   Query&& query, Call&& call) {
    std::shared_ptr<platform::UiaPatternObject> object;
    Hresult hr = element.get_current_pattern(pattern_id, object);
    if (platform::failed(hr) || !object)
        return err(AppError::UiAutomation(
            fmt::format(fmt::runtime(m.missing), platform::com_error_text(hr))));
    std::shared_ptr<Pattern> pattern;
    hr = query(*object, pattern);
    // The pointer is tested as well as the code, because the call below dereferences it.
    if (platform::failed(hr) || !pattern)
        return err(AppError::UiAutomation(
            fmt::format(fmt::runtime(m.cast), platform::com_error_text(hr))));
    hr = call(*pattern);
    if (platform::failed(hr))
        return err(AppError::UiAutomation(
            fmt::format(fmt::runtime(m.call), platform::com_error_text(hr))));
    return {};
}

}  // namespace

Result<UiaActions, AppError> UiaActions::create() {
    // COM must be initialised on this thread before the automation object can be created. The
    // result is dropped because a thread already in another apartment reports failure and can
    // still go on; a real problem shows in the creation below.
    auto& api = platform::api();
    (void)api.co_initialize_ex(platform::CoinitMultithreaded);
    std::shared_ptr<platform::UiaAutomation> automation;
    const Hresult hr = api.co_create_ui_automation(automation);
    if (platform::failed(hr) || !automation)
        return err(AppError::UiAutomation(
            fmt::format("Failed to create UIAutomation: {}", platform::com_error_text(hr))));
    return UiaActions(std::move(automation));
}

Result<void, AppError> UiaActions::expand(platform::UiaElement& element) const {
    // The current state is not asked first, so an element that is already expanded gets the same
    // call.
    return run_pattern<platform::UiaExpandCollapsePattern>(
        element, platform::uia_pattern::ExpandCollapse,
        {"Element doesn't support ExpandCollapse pattern: {}",
         "Failed to cast to ExpandCollapsePattern: {}", "Expand failed: {}"},
        [](platform::UiaPatternObject& o, auto& out) { return o.query_expand_collapse(out); },
        [](platform::UiaExpandCollapsePattern& p) { return p.expand(); });
}

Result<void, AppError> UiaActions::invoke(platform::UiaElement& element) const {
    // Success means that the element accepted the call; what it triggers, such as a dialog, may
    // appear later.
    return run_pattern<platform::UiaInvokePattern>(
        element, platform::uia_pattern::Invoke,
        {"Element doesn't support Invoke pattern: {}", "Failed to cast to InvokePattern: {}",
         "Invoke failed: {}"},
        [](platform::UiaPatternObject& o, auto& out) { return o.query_invoke(out); },
        [](platform::UiaInvokePattern& p) { return p.invoke(); });
}

Result<void, AppError> UiaActions::select(platform::UiaElement& element) const {
    return run_pattern<platform::UiaSelectionItemPattern>(
        element, platform::uia_pattern::SelectionItem,
        {"Element doesn't support SelectionItem pattern: {}",
         "Failed to cast to SelectionItemPattern: {}", "Select failed: {}"},
        [](platform::UiaPatternObject& o, auto& out) { return o.query_selection_item(out); },
        [](platform::UiaSelectionItemPattern& p) { return p.select(); });
}

Result<void, AppError> UiaActions::set_value(platform::UiaElement& element,
                                             std::string_view value) const {
    // Converted before the pattern is fetched. The lambda holds it by reference, which works
    // because run_pattern makes the call before it returns.
    const std::u16string wide = base::text::utf8_to_utf16(value);
    return run_pattern<platform::UiaValuePattern>(
        element, platform::uia_pattern::Value,
        {"Element doesn't support Value pattern: {}", "Failed to cast to ValuePattern: {}",
         "Failed to set value: {}"},
        [](platform::UiaPatternObject& o, auto& out) { return o.query_value(out); },
        [&wide](platform::UiaValuePattern& p) { return p.set_value(wide); });
}

Result<void, AppError> UiaActions::set_focus(platform::UiaElement& element) const {
    const Hresult hr = element.set_focus();
    if (platform::failed(hr))
        return err(AppError::UiAutomation(
            fmt::format("SetFocus failed: {}", platform::com_error_text(hr))));
    return {};
}

}  // namespace kelm::uia::actions
