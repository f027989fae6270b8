// UI Automation tree snapshots: reading a window's tree (its last active popup when one is open)
// into owned data, printing it as indented text, searching it, matching element selectors with
// their fallbacks, and the two live lookups (FindFirst by properties, element at a point).
//
// Limits: depths 0 to 10 and the first 1000 visited elements carry properties; every element
// visited beyond them is a placeholder with the control type "..." that is counted but offscreen.
// Searches visit in pre-order; a disabled or offscreen element is never a hit of the name and id
// searches, but its descendants are searched. A reader is made and used on one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/describe.hpp"
#include "base/result.hpp"
#include "error.hpp"
#include "platform/types.hpp"
#include "platform/uia.hpp"

namespace kelm::uia::tree {

inline constexpr std::size_t MAX_TREE_DEPTH = 11;
inline constexpr std::size_t MAX_TREE_ELEMENTS = 1000;
inline constexpr std::size_t TREE_TEXT_MAX_DEPTH = 6;

struct ElementBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const ElementBounds&, const ElementBounds&) = default;
};

constexpr auto describe_json(base::json::For<ElementBounds>) {
    using base::json::field;
    return base::json::record<ElementBounds>(
        "ElementBounds", field("x", &ElementBounds::x), field("y", &ElementBounds::y),
        field("width", &ElementBounds::width), field("height", &ElementBounds::height));
}

// How a workflow step names its target element. Only present, non-empty texts are criteria;
// `parent` is carried and printed, never matched.
struct ElementSelector {
    std::optional<std::size_t> index;
    std::optional<std::string> name;
    std::optional<std::string> class_name;
    std::optional<std::string> automation_id;
    std::optional<std::string> control_type;
    std::optional<std::string> parent;

    static ElementSelector by_name(std::string name);
    friend bool operator==(const ElementSelector&, const ElementSelector&) = default;
};

// name="…", id="…", class="…", type="…", parent="…" for the present fields, else
// "empty selector".
std::string describe_selector(const ElementSelector& selector);

struct UiElement {
    std::string name;
    std::string automation_id;
    std::string class_name;
    std::string control_type = "Unknown";
    std::vector<UiElement> children;
    std::optional<std::string> parent_name;
    std::optional<std::string> parent_class_name;
    std::optional<std::string> parent_automation_id;
    std::optional<std::string> path;
    ElementBounds bounds;
    bool is_enabled = false;
    // IsEnabled could not be read; `is_enabled` is then false, as for a disabled element, and a
    // reader that must tell "disabled" from "not known" looks here.
    bool is_enabled_unread = false;
    bool is_offscreen = true;

    static UiElement placeholder();

    // Appends the text dump of this subtree at the given depth.
    void format_tree(std::size_t depth, std::string& out) const;

    const UiElement* find_by_automation_id(std::string_view id) const;
    const UiElement* find_by_name(std::string_view name) const;
    // The argument must already be lower case.
    const UiElement* find_by_name_ci(std::string_view lower_name) const;
    const UiElement* find_by_automation_id_ci(std::string_view lower_id) const;
    const UiElement* find_by_name_containing(std::string_view lower_text) const;
    std::vector<const UiElement*> find_all_by_control_type(std::string_view type) const;
    void collect_by_control_type(std::string_view lower_type,
                                 std::vector<const UiElement*>& out) const;

    bool matches_selector(const ElementSelector& selector) const;
    // The n-th match over the whole tree when the selector has an index, else the first, walking
    // from `start`; the index is counted from `search_root`.
    static const UiElement* find_by_selector(const UiElement& search_root, const UiElement& start,
                                             const ElementSelector& selector);
    // The tree's root as both search root and start.
    const UiElement* find_by_selector(const ElementSelector& selector) const;
    // Adds the matches that precede `target` in pre-order from `search_root` to `counter`;
    // answers whether the target was reached.
    static bool count_matches_before(const UiElement& search_root, const UiElement& target,
                                     const ElementSelector& selector, std::size_t& counter);
    const UiElement* find_first_match(const ElementSelector& selector) const;
    // The selector, then without its index, then its automation id alone, then its name with its
    // control type. A selector without any non-empty criterion finds nothing.
    const UiElement* find_with_fallbacks(const ElementSelector& selector) const;

    friend bool operator==(const UiElement&, const UiElement&) = default;
};

// An element's bounding rectangle as the tree holds it.
ElementBounds element_bounds(const platform::Rect& r);

struct UiTree {
    UiElement root;
    std::size_t element_count = 0;
};

using LiveElement = std::shared_ptr<platform::UiaElement>;

class UiaTreeReader {
  public:
    // Initialises COM for the thread (multithreaded apartment) and makes the automation object
    // and its control-view walker.
    static Result<UiaTreeReader, AppError> create();

    // `Popup::Window` reads the window itself even while a popup of it is open.
    enum class Popup { Follow, Window };

    Result<UiTree, AppError> read_tree(platform::Hwnd hwnd, Popup popup = Popup::Follow) const;
    // Exact, case-sensitive FindFirst over the popup's (or window's) subtree by the selector's
    // automation id, name and class name.
    Result<LiveElement, AppError> find_first(platform::Hwnd hwnd, const ElementSelector& selector,
                                             Popup popup = Popup::Follow) const;
    Result<LiveElement, AppError> element_at_point(double x, double y) const;
    Result<LiveElement, AppError> focused_element() const;

    const std::shared_ptr<platform::UiaAutomation>& automation() const { return automation_; }

  private:
    UiaTreeReader(std::shared_ptr<platform::UiaAutomation> automation,
                  std::shared_ptr<platform::UiaTreeWalker> walker);

    UiElement read_element(const LiveElement& element, std::size_t depth, std::size_t& counter,
                           std::optional<std::string> parent_name,
                           std::optional<std::string> parent_class_name,
                           std::optional<std::string> parent_automation_id,
                           const std::string& parent_path) const;

    std::shared_ptr<platform::UiaAutomation> automation_;
    std::shared_ptr<platform::UiaTreeWalker> walker_;
};

}  // namespace kelm::uia::tree
