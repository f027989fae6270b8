/*
 * Copies a live UI Automation subtree into owned structs, then searches that copy without calling
 * the system again. The recursive read shares one counter across all levels and hands each child
 * its parent's texts and path. Selector search, index counting and the fallbacks rest on one match
 * test, so an index counts the same elements that a search would accept. Live lookups skip the
 * copy and return system objects whose state can still change. Pointers from the snapshot searches
 * point into the tree and hold only while it lives unchanged.
 */
#include "uia/tree.hpp"

#include <fmt/format.h>

#include "base/log/log.hpp"
#include "base/saturating.hpp"
#include "base/text/lower_case.hpp"
#include "base/text/utf.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"

namespace kelm::uia::tree {

namespace {

constexpr std::string_view kTarget = "kelm_lib::uia::tree";

using platform::Hresult;

std::string lower(std::string_view s) {
    return base::text::to_lowercase(s);
}

// An element whose enabled state could not be read counts as disabled here, and placeholders fail
// both tests.
bool eligible(const UiElement& e) {
    return e.is_enabled && !e.is_offscreen;
}

template <typename Pred>
const UiElement* find_first_eligible(const UiElement& e, const Pred& pred) {
    // The element is tested before its children, so an ancestor wins over a descendant with the
    // same text.
    if (eligible(e) && pred(e))
        return &e;
    for (const auto& c : e.children) {
        if (const UiElement* hit = find_first_eligible(c, pred))
            return hit;
    }
    return nullptr;
}

// An empty text has to count as absent, because a substring search for it would succeed on every
// element.
bool criterion(const std::optional<std::string>& field) {
    return field.has_value() && !field->empty();
}

std::string utf8(const std::u16string& s) {
    return base::text::utf16_to_utf8(s);
}

// Walks in pre-order from `e`, while an index is always counted from `search_root`. With matches
// A, B and C in that order, index 1 skips A (none before it) and returns B (one before it). When
// the walk starts below the root, matches ahead of the start still use up index numbers. Each
// candidate costs another walk from the root.
const UiElement* find_selector_from(const UiElement& search_root, const UiElement& e,
                                    const ElementSelector& selector) {
    if (e.matches_selector(selector)) {
        if (!selector.index)
            return &e;
        std::size_t before = 0;
        // The answer is not needed: the count stops at `e`, which lies in the tree under
        // `search_root`.
        UiElement::count_matches_before(search_root, e, selector, before);
        if (before == *selector.index)
            return &e;
    }
    for (const auto& c : e.children) {
        if (const UiElement* hit = find_selector_from(search_root, c, selector))
            return hit;
    }
    return nullptr;
}

}  // namespace

// ---- selectors ----

ElementSelector ElementSelector::by_name(std::string name) {
    ElementSelector s;
    s.name = std::move(name);
    return s;
}

std::string describe_selector(const ElementSelector& s) {
    std::string out;
    auto part = [&out](std::string_view label, const std::optional<std::string>& field) {
        // Only an absent field is left out. A present but empty one is printed as name="",
        // although matching ignores it.
        if (!field)
            return;
        if (!out.empty())
            out += ", ";
        out += fmt::format("{}=\"{}\"", label, *field);
    };
    part("name", s.name);
    part("id", s.automation_id);
    part("class", s.class_name);
    part("type", s.control_type);
    part("parent", s.parent);
    return out.empty() ? std::string("empty selector") : out;
}

// ---- snapshot ----

UiElement UiElement::placeholder() {
    UiElement e;
    // The flags below keep this element out of the text dump, the name and id searches and
    // selector matches.
    e.control_type = "...";
    e.is_enabled = false;
    e.is_offscreen = true;
    return e;
}

void UiElement::format_tree(std::size_t depth, std::string& out) const {
    // An offscreen element hides its whole subtree from the dump, even children that are
    // themselves onscreen.
    if (is_offscreen)
        return;
    // A disabled element loses only its own line. Its children keep their real depth, so under a
    // disabled element at depth 1 they are still indented by four spaces.
    if (is_enabled) {
        out.append(depth * 2, ' ');
        out += control_type;
        if (!name.empty()) {
            out += " \"";
            out += name;
            out += '"';
        }
        if (!automation_id.empty()) {
            out += " [";
            out += automation_id;
            out += ']';
        }
        out += '\n';
    }
    // The limit is tested before going down, so a dump begun at depth 0 prints depths 0 to 6.
    if (depth < TREE_TEXT_MAX_DEPTH) {
        for (const auto& c : children)
            c.format_tree(depth + 1, out);
    }
}

const UiElement* UiElement::find_by_automation_id(std::string_view id) const {
    // Case counts here. An empty id hits the first eligible element that has no automation id.
    return find_first_eligible(*this, [&](const UiElement& e) { return e.automation_id == id; });
}

const UiElement* UiElement::find_by_name(std::string_view wanted) const {
    return find_first_eligible(*this, [&](const UiElement& e) { return e.name == wanted; });
}

const UiElement* UiElement::find_by_name_ci(std::string_view lower_name) const {
    // Only the element's side is lowered, so an argument with capitals finds nothing.
    return find_first_eligible(*this,
                               [&](const UiElement& e) { return lower(e.name) == lower_name; });
}

const UiElement* UiElement::find_by_automation_id_ci(std::string_view lower_id) const {
    return find_first_eligible(
        *this, [&](const UiElement& e) { return lower(e.automation_id) == lower_id; });
}

const UiElement* UiElement::find_by_name_containing(std::string_view lower_text) const {
    return find_first_eligible(*this, [&](const UiElement& e) {
        // Without the first test an empty search text would also hit nameless elements.
        return !e.name.empty() && lower(e.name).find(lower_text) != std::string::npos;
    });
}

std::vector<const UiElement*> UiElement::find_all_by_control_type(std::string_view type) const {
    std::vector<const UiElement*> out;
    // The wanted type is lowered once here, since the recursion passes it down unchanged.
    collect_by_control_type(lower(type), out);
    return out;
}

void UiElement::collect_by_control_type(std::string_view lower_type,
                                        std::vector<const UiElement*>& out) const {
    // The whole type text must be equal, unlike in selector matching, where a part of it is
    // enough.
    if (eligible(*this) && lower(control_type) == lower_type)
        out.push_back(this);
    for (const auto& c : children)
        c.collect_by_control_type(lower_type, out);
}

// All criteria present must hold. Offscreen elements can match, unlike in the name and id
// searches, and a selector without criteria matches every enabled element.
bool UiElement::matches_selector(const ElementSelector& s) const {
    if (!is_enabled)
        return false;
    if (criterion(s.automation_id)) {
        if (automation_id.empty() || lower(automation_id) != lower(*s.automation_id))
            return false;
    }
    if (criterion(s.name)) {
        // An empty name is contained in every wanted text, so the two-way test below would accept
        // every nameless element.
        if (name.empty())
            return false;
        const std::string mine = lower(name);
        const std::string wanted = lower(*s.name);
        // Either text may contain the other: wanted "save" matches "Save as", and wanted "Save as"
        // also matches a button named just "Save".
        if (mine.find(wanted) == std::string::npos && wanted.find(mine) == std::string::npos)
            return false;
    }
    if (criterion(s.class_name)) {
        if (class_name.empty() || lower(class_name).find(lower(*s.class_name)) == std::string::npos)
            return false;
    }
    if (criterion(s.control_type)) {
        if (lower(control_type).find(lower(*s.control_type)) == std::string::npos)
            return false;
    }
    return true;
}

const UiElement* UiElement::find_by_selector(const UiElement& search_root, const UiElement& start,
                                             const ElementSelector& selector) {
    return find_selector_from(search_root, start, selector);
}

const UiElement* UiElement::find_by_selector(const ElementSelector& selector) const {
    return find_by_selector(*this, *this, selector);
}

bool UiElement::count_matches_before(const UiElement& e, const UiElement& target,
                                     const ElementSelector& selector, std::size_t& counter) {
    // Compared by address, not by value, because two elements can hold equal data. The test comes
    // before the match test, so the target itself is not counted. If the target is not in the
    // tree, the counter ends with all matches and the answer is false.
    if (&e == &target)
        return true;
    if (e.matches_selector(selector))
        ++counter;
    for (const auto& c : e.children) {
        if (count_matches_before(c, target, selector, counter))
            return true;
    }
    return false;
}

const UiElement* UiElement::find_first_match(const ElementSelector& selector) const {
    ElementSelector unindexed = selector;
    // Without an index the search returns at its first match and never has to count.
    unindexed.index.reset();
    return find_selector_from(*this, *this, unindexed);
}

const UiElement* UiElement::find_with_fallbacks(const ElementSelector& s) const {
    // A selector whose texts are all empty would match the first enabled element (the window
    // itself) and report a hit that the step never named.
    if (!criterion(s.name) && !criterion(s.automation_id) && !criterion(s.class_name) &&
        !criterion(s.control_type))
        return nullptr;
    if (const UiElement* hit = find_by_selector(s))
        return hit;
    // Reached when the index is too high: with three matches and index 5, the first match is
    // returned.
    if (const UiElement* hit = find_first_match(s))
        return hit;
    // The id alone helps when the name, class or type given no longer fits the element. The new
    // selector has no index, so the first match wins.
    if (criterion(s.automation_id)) {
        ElementSelector by_id;
        by_id.automation_id = s.automation_id;
        if (const UiElement* hit = find_by_selector(by_id))
            return hit;
    }
    if (criterion(s.name)) {
        ElementSelector by_name;
        by_name.name = s.name;
        // An absent or empty type adds no criterion, which leaves the name alone to decide.
        by_name.control_type = s.control_type;
        if (const UiElement* hit = find_by_selector(by_name))
            return hit;
    }
    return nullptr;
}

ElementBounds element_bounds(const platform::Rect& r) {
    // Edges become position and size: left 100, top 50, right 300, bottom 90 gives x 100, y 50,
    // width 200, height 40. The subtraction clamps at extreme coordinates instead of overflowing.
    return ElementBounds{static_cast<double>(r.left), static_cast<double>(r.top),
                         static_cast<double>(base::saturating_sub(r.right, r.left)),
                         static_cast<double>(base::saturating_sub(r.bottom, r.top))};
}

// ---- reader ----

UiaTreeReader::UiaTreeReader(std::shared_ptr<platform::UiaAutomation> automation,
                             std::shared_ptr<platform::UiaTreeWalker> walker)
    : automation_(std::move(automation)), walker_(std::move(walker)) {}

Result<UiaTreeReader, AppError> UiaTreeReader::create() {
    auto& api = platform::api();
    // A thread already in another apartment is used as it is.
    (void)api.co_initialize_ex(platform::CoinitMultithreaded);
    std::shared_ptr<platform::UiaAutomation> automation;
    Hresult hr = api.co_create_ui_automation(automation);
    if (platform::failed(hr) || !automation)
        return err(AppError::UiAutomation(
            fmt::format("Failed to create UIAutomation: {}", platform::com_error_text(hr))));
    std::shared_ptr<platform::UiaTreeWalker> walker;
    // The control view leaves out elements that their providers do not mark as controls, so the
    // snapshot can hold fewer elements than the raw tree.
    hr = automation->get_control_view_walker(walker);
    if (platform::failed(hr) || !walker)
        return err(AppError::UiAutomation(
            fmt::format("Failed to get tree walker: {}", platform::com_error_text(hr))));
    return UiaTreeReader(std::move(automation), std::move(walker));
}

Result<UiTree, AppError> UiaTreeReader::read_tree(platform::Hwnd hwnd, Popup popup) const {
    // The system answers the window itself when it has no active popup, so a different handle
    // means that a popup is read.
    const platform::Hwnd target =
        popup == Popup::Follow ? platform::api().get_last_active_popup(hwnd) : hwnd;
    if (target != hwnd)
        base::log::debug(kTarget,
                         "UIA: Reading tree from active popup {} instead of main window {}",
                         static_cast<std::int64_t>(target), static_cast<std::int64_t>(hwnd));
    LiveElement root;
    const Hresult hr = automation_->element_from_handle(target, root);
    if (platform::failed(hr) || !root)
        return err(AppError::UiAutomation(
            fmt::format("Failed to get element from handle: {}", platform::com_error_text(hr))));
    std::size_t counter = 0;
    UiTree tree;
    // The root starts at depth 0 with no parent texts and an empty path. The counter is passed by
    // reference and also counts placeholders.
    tree.root = read_element(root, 0, counter, std::nullopt, std::nullopt, std::nullopt, {});
    tree.element_count = counter;
    return tree;
}

UiElement UiaTreeReader::read_element(const LiveElement& element, std::size_t depth,
                                      std::size_t& counter, std::optional<std::string> parent_name,
                                      std::optional<std::string> parent_class_name,
                                      std::optional<std::string> parent_automation_id,
                                      const std::string& parent_path) const {
    ++counter;
    // The counter already includes this element, so the 1000th is still read and the 1001st
    // becomes a placeholder. A placeholder's children are not visited, but its siblings are, so
    // the final count can exceed 1000.
    if (depth >= MAX_TREE_DEPTH || counter > MAX_TREE_ELEMENTS)
        return UiElement::placeholder();

    UiElement e;
    std::u16string text;
    if (!platform::failed(element->get_current_name(text)))
        e.name = utf8(text);
    // Cleared so that a getter that succeeds without writing cannot repeat the previous property.
    text.clear();
    if (!platform::failed(element->get_current_automation_id(text)))
        e.automation_id = utf8(text);
    text.clear();
    if (!platform::failed(element->get_current_class_name(text)))
        e.class_name = utf8(text);
    text.clear();
    // This is the localised type text, so type criteria depend on the language in which the
    // element reports it.
    e.control_type = platform::failed(element->get_current_localized_control_type(text))
                         ? std::string("Unknown")
                         : utf8(text);
    platform::Bool flag = 0;
    e.is_enabled_unread = platform::failed(element->get_current_is_enabled(flag));
    e.is_enabled = !e.is_enabled_unread && flag != 0;
    // Starts as offscreen, so both a failed read and an unwritten flag hide the element.
    flag = 1;
    e.is_offscreen = platform::failed(element->get_current_is_offscreen(flag)) || flag != 0;
    platform::Rect r;
    if (!platform::failed(element->get_current_bounding_rectangle(r)))
        e.bounds = element_bounds(r);

    // Under a root named "Editor", a nameless pane gets "Editor > pane" and a button in it "Editor
    // > pane > OK". A nameless root leaves its path empty, so each child's path starts afresh with
    // its own name.
    if (parent_path.empty()) {
        e.path = e.name;
    } else {
        e.path = parent_path + " > " + (e.name.empty() ? e.control_type : e.name);
    }
    e.parent_name = std::move(parent_name);
    e.parent_class_name = std::move(parent_class_name);
    e.parent_automation_id = std::move(parent_automation_id);

    // Children see an empty parent text as absent.
    auto non_empty = [](const std::string& s) {
        return s.empty() ? std::nullopt : std::optional<std::string>(s);
    };
    LiveElement child;
    // A failure from here on ends only this list of children; what has been read so far is kept
    // and the whole read still succeeds.
    if (platform::failed(walker_->get_first_child_element(element, child)))
        return e;
    while (child) {
        int pid = 0;
        // An element whose process cannot be asked is gone or unreachable; so are its siblings.
        if (platform::failed(child->get_current_process_id(pid)))
            break;
        e.children.push_back(read_element(child, depth + 1, counter, non_empty(e.name),
                                          non_empty(e.class_name), non_empty(e.automation_id),
                                          *e.path));
        // A separate pointer, because `child` has to stay valid as the argument of the call that
        // fills this one.
        LiveElement next;
        if (platform::failed(walker_->get_next_sibling_element(child, next)))
            break;
        child = std::move(next);
    }
    return e;
}

Result<LiveElement, AppError> UiaTreeReader::find_first(platform::Hwnd hwnd,
                                                        const ElementSelector& selector,
                                                        Popup popup) const {
    const platform::Hwnd target =
        popup == Popup::Follow ? platform::api().get_last_active_popup(hwnd) : hwnd;
    if (target != hwnd)
        base::log::debug(kTarget, "UIA: FindFirst from active popup {} instead of main window {}",
                         static_cast<std::int64_t>(target), static_cast<std::int64_t>(hwnd));
    LiveElement root;
    Hresult hr = automation_->element_from_handle(target, root);
    if (platform::failed(hr) || !root)
        return err(AppError::UiAutomation(
            fmt::format("Failed to get element from handle: {}", platform::com_error_text(hr))));

    // The field is a reference into the caller's selector, so these entries are usable only during
    // this call.
    struct Property {
        const std::optional<std::string>& field;
        int id;
        const char* label;
    };
    const Property properties[] = {
        {selector.automation_id, platform::uia_property::AutomationId, "AutomationId"},
        {selector.name, platform::uia_property::Name, "Name"},
        {selector.class_name, platform::uia_property::ClassName, "ClassName"},
    };
    std::vector<std::shared_ptr<platform::UiaCondition>> conditions;
    for (const auto& p : properties) {
        // Control type, index and parent are not in the table, so they have no effect on this
        // lookup.
        if (!criterion(p.field))
            continue;
        std::shared_ptr<platform::UiaCondition> c;
        hr = automation_->create_property_condition(p.id, base::text::utf8_to_utf16(*p.field), c);
        if (platform::failed(hr) || !c)
            return err(AppError::UiAutomation(fmt::format("Failed to create {} condition: {}",
                                                          p.label, platform::com_error_text(hr))));
        conditions.push_back(std::move(c));
    }
    // A selector with only a control type ends here.
    if (conditions.empty())
        return err(AppError::UiAutomation("Selector has no usable property for FindFirst"));
    // Conditions are joined in pairs from the left: three of them become (id and name) and class.
    // A single one is used as it is.
    std::shared_ptr<platform::UiaCondition> condition = conditions.front();
    for (std::size_t i = 1; i < conditions.size(); ++i) {
        std::shared_ptr<platform::UiaCondition> both;
        hr = automation_->create_and_condition(condition, conditions[i], both);
        if (platform::failed(hr) || !both)
            return err(AppError::UiAutomation(
                fmt::format("Failed to create AND condition: {}", platform::com_error_text(hr))));
        condition = std::move(both);
    }
    LiveElement found;
    // The subtree scope includes the root, so the window itself can be the hit.
    hr = root->find_first(platform::tree_scope::Subtree, condition, found);
    // No match comes back as success with no object, so it takes this path too, with the text of a
    // success code.
    if (platform::failed(hr) || !found)
        return err(AppError::UiAutomation(
            fmt::format("FindFirst failed: {}", platform::com_error_text(hr))));
    return found;
}

Result<LiveElement, AppError> UiaTreeReader::element_at_point(double x, double y) const {
    // Coordinates outside the 32-bit range are clamped, since a plain cast of such a double is
    // undefined.
    const platform::Point pt{base::saturating_i32(x), base::saturating_i32(y)};
    LiveElement found;
    const Hresult hr = automation_->element_from_point(pt, found);
    if (platform::failed(hr) || !found)
        return err(AppError::UiAutomation(
            fmt::format("Failed to get element at point: {}", platform::com_error_text(hr))));
    return found;
}

Result<LiveElement, AppError> UiaTreeReader::focused_element() const {
    LiveElement found;
    // The focus is system-wide, so the element may belong to any application, not just to a window
    // read before.
    const Hresult hr = automation_->get_focused_element(found);
    if (platform::failed(hr) || !found)
        return err(AppError::UiAutomation(
            fmt::format("Failed to get the focused element: {}", platform::com_error_text(hr))));
    return found;
}

}  // namespace kelm::uia::tree
