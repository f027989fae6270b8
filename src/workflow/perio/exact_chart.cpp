/*
 * Finds, reads and operates EXACT's Add Perio Chart dialog from outside, through window handles
 * and UI Automation. No state is kept between calls: a function that needs the dialog looks it up
 * anew through open_chart_dialog, as it can close or be covered at any moment. Element searches
 * try UI Automation's direct search first and fall back to a walk or a read of the tree. Missing
 * teeth are read before typing starts, because the planned cells depend on them. Pressing "OK" and
 * waiting for the dialog to close are separate steps, and the press alone does not tell whether it
 * closed.
 */
#include "workflow/perio/exact_chart.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "base/clock.hpp"
#include "base/log/log.hpp"
#include "base/text/lower_case.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf.hpp"
#include "exact/patient_title.hpp"
#include "input/input.hpp"
#include "platform/error_text.hpp"
#include "platform/platform.hpp"
#include "platform/uia.hpp"
#include "platform/window_text.hpp"
#include "uia/actions.hpp"
#include "workflow/executor.hpp"
#include "workflow/perio/model.hpp"
#include "workflow/perio/route.hpp"

namespace kelm::workflow::perio {

namespace {

// The whole trimmed name must be a number: " 18 " gives 18, while "18a" and an empty name give
// nothing.
std::optional<int> tooth_number(std::string_view name) {
    const std::string_view t = base::text::trim(name);
    int n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return n;
}

// How EXACT shows one tooth number; a greyed-out one stands for a missing tooth. While `unread` is
// set, `enabled` says nothing.
struct ToothHeader {
    bool enabled = false;
    bool unread = false;  // whether it is enabled could not be read
};

// Tooth number -> how it is shown, for every tooth header item of the tree.
void collect_tooth_headers(const uia::tree::UiElement& e, std::map<int, ToothHeader>& out) {
    // The first header found for a number is kept; emplace ignores later ones with the same
    // number.
    if (base::text::equals_ci(e.control_type, "header item"))
        if (auto n = tooth_number(e.name))
            out.emplace(*n, ToothHeader{e.is_enabled, e.is_enabled_unread});
    for (const auto& c : e.children)
        collect_tooth_headers(c, out);
}

// The teeth of the jaws asked for whose number is shown but could not be read.
std::vector<std::uint8_t> unread_tooth_headers(const uia::tree::UiElement& dialog, bool upper,
                                               bool lower) {
    // A number that is not shown at all is left out here; exact_missing_teeth reports that case
    // itself.
    std::map<int, ToothHeader> shown;
    collect_tooth_headers(dialog, shown);
    std::vector<std::uint8_t> unread;
    for (const auto& [wanted, order] :
         {std::pair{upper, &UPPER_TOOTH_ORDER}, std::pair{lower, &LOWER_TOOTH_ORDER}})
        for (std::uint8_t tooth : *order)
            if (const auto it = shown.find(tooth); wanted && it != shown.end() && it->second.unread)
                unread.push_back(tooth);
    return unread;
}

// Goes through the tree parent first, so the texts keep the order of the tree; empty names are
// skipped.
void collect_texts(const uia::tree::UiElement& e, std::vector<std::string>& out) {
    if (base::text::equals_ci(e.control_type, "text") && !e.name.empty())
        out.push_back(e.name);
    for (const auto& c : e.children)
        collect_texts(c, out);
}

// The system's class of dialog boxes, message boxes among them.
constexpr std::string_view DIALOG_BOX_CLASS = "#32770";

// What a box of EXACT's says: its texts, else its title.
std::string box_text(platform::Hwnd box) {
    std::vector<std::string> texts;
    if (auto reader = uia::tree::UiaTreeReader::create(); reader.ok())
        if (auto tree = reader->read_tree(box, uia::tree::UiaTreeReader::Popup::Window); tree.ok())
            collect_texts(tree->root, texts);
    std::string shown;
    for (const auto& t : texts)
        shown += (shown.empty() ? "" : " ") + t;
    return shown.empty() ? platform::window_title(box) : shown;
}

// Gone means closed (or hidden): another window of EXACT coming to the front, such as a message
// box over the dialog, leaves the dialog open.
bool dialog_is_gone(platform::Hwnd dialog) {
    // The handle of a destroyed window is not visible, so it counts as gone too. open_chart_dialog
    // uses the same test to recognise the dialog, which is why the title must match exactly.
    return !platform::api().is_window_visible(dialog) ||
           platform::window_title(dialog) != CHART_DIALOG_TITLE;
}

// False means that the wait ended with the dialog still there.
bool wait_dialog_gone(platform::Hwnd dialog) {
    return base::poll_until(std::chrono::milliseconds(DIALOG_CLOSE_WAIT_MS),
                            std::chrono::milliseconds(DIALOG_POLL_MS),
                            [dialog] { return dialog_is_gone(dialog); }) == base::PollEnd::Done;
}

// A property that cannot be read counts against the element: it must be known to be enabled and
// known to be on screen. The element must not be null.
bool usable(const uia::tree::LiveElement& e) {
    platform::Bool enabled = 0;
    platform::Bool offscreen = 1;
    return !platform::failed(e->get_current_is_enabled(enabled)) && enabled &&
           !platform::failed(e->get_current_is_offscreen(offscreen)) && !offscreen;
}

// Both members are set when dialog_tree succeeds, so its callers use them without a test.
struct DialogTree {
    uia::tree::LiveElement root;
    std::shared_ptr<platform::UiaTreeWalker> walker;
};

// The dialog's own window and the control view's walker, for a walk of its live tree.
Result<DialogTree, std::string> dialog_tree(const uia::tree::UiaTreeReader& reader,
                                            platform::Hwnd window) {
    // Without an open dialog the walk starts at the main window, as chart_search_window then
    // returns that.
    DialogTree tree;
    platform::Hresult hr =
        reader.automation()->element_from_handle(chart_search_window(window), tree.root);
    // A call can report success and still hand back no element, so the pointer is tested as well.
    if (platform::failed(hr) || !tree.root)
        return err(fmt::format("Failed to read element tree: Failed to get element from handle: {}",
                               platform::com_error_text(hr)));
    hr = reader.automation()->get_control_view_walker(tree.walker);
    if (platform::failed(hr) || !tree.walker)
        return err(fmt::format("Failed to read element tree: {}", platform::com_error_text(hr)));
    return tree;
}

// Pre-order over the live tree, bounded as a tree read is; stops at `limit` hits.
void find_usable_by_id(platform::UiaTreeWalker& walker, const uia::tree::LiveElement& e,
                       const std::string& lower_id, std::size_t depth, std::size_t& visited,
                       std::vector<uia::tree::LiveElement>& hits, std::size_t limit) {
    // `visited` is shared by the whole recursion, so it bounds the walk and not one branch.
    // Reaching a bound is no error: the hits so far stand.
    if (++visited > uia::tree::MAX_TREE_ELEMENTS || depth >= uia::tree::MAX_TREE_DEPTH)
        return;
    std::u16string id;
    // The id is compared without regard to case, for which the caller must pass `lower_id` in
    // lower case already.
    if (!platform::failed(e->get_current_automation_id(id)) &&
        base::text::to_lowercase(base::text::utf16_to_utf8(id)) == lower_id && usable(e)) {
        hits.push_back(e);
        // With a limit of 1 the first hit ends the walk; with a higher one it goes on into the
        // children of the hit.
        if (hits.size() >= limit)
            return;
    }
    uia::tree::LiveElement child;
    if (platform::failed(walker.get_first_child_element(e, child)))
        return;
    // The second condition ends the loop at each level above once the limit is reached.
    while (child && hits.size() < limit) {
        find_usable_by_id(walker, child, lower_id, depth + 1, visited, hits, limit);
        uia::tree::LiveElement next;
        if (platform::failed(walker.get_next_sibling_element(child, next)))
            return;
        child = std::move(next);
    }
}

// An empty list means no usable pane was found; an error means the tree could not be entered.
Result<std::vector<uia::tree::LiveElement>, std::string> usable_panes(
    const uia::tree::UiaTreeReader& reader, platform::Hwnd window, std::string_view automation_id,
    std::size_t limit) {
    KELM_TRY(const auto tree, dialog_tree(reader, window));
    std::size_t visited = 0;
    std::vector<uia::tree::LiveElement> hits;
    find_usable_by_id(*tree.walker, tree.root, base::text::to_lowercase(automation_id), 0, visited,
                      hits, limit);
    return hits;
}

}  // namespace

// Success with a null element means that there is no usable pane, so callers must test the
// element. The direct search yields one hit; if that is disabled or off screen, the walk can still
// find a usable pane with the same id further on.
Result<uia::tree::LiveElement, std::string> find_row_pane(const uia::tree::UiaTreeReader& reader,
                                                          platform::Hwnd window,
                                                          std::string_view automation_id) {
    const platform::Hwnd own = chart_search_window(window);
    uia::tree::ElementSelector selector;
    selector.automation_id = std::string(automation_id);
    // UI Automation's own search answers at once when its hit is the pane; else the tree is walked.
    if (auto live = reader.find_first(own, selector, uia::tree::UiaTreeReader::Popup::Window);
        live.ok() && live.value() && usable(live.value()))
        return live.value();
    KELM_TRY(auto hits, usable_panes(reader, window, automation_id, 1));
    return hits.empty() ? uia::tree::LiveElement() : hits.front();
}

// Counts the usable panes for each id asked for. Ids are compared in lower case but returned in
// the caller's spelling.
Result<std::set<std::string>, std::string> rows_shown_twice(
    const uia::tree::UiaTreeReader& reader, platform::Hwnd window,
    const std::vector<std::string>& automation_ids) {
    std::map<std::string, int> seen;
    // Entered with 0 beforehand, so the walk can tell a row asked for by its presence in the map.
    for (const auto& id : automation_ids)
        seen.emplace(base::text::to_lowercase(id), 0);
    KELM_TRY(const auto tree, dialog_tree(reader, window));
    std::size_t visited = 0;
    // One walk for all rows; a pane's own cells are not searched for another pane.
    auto walk = [&](auto& self, const uia::tree::LiveElement& e, std::size_t depth) -> void {
        if (++visited > uia::tree::MAX_TREE_ELEMENTS || depth >= uia::tree::MAX_TREE_DEPTH)
            return;
        std::u16string id;
        if (!platform::failed(e->get_current_automation_id(id)))
            if (const auto it = seen.find(base::text::to_lowercase(base::text::utf16_to_utf8(id)));
                it != seen.end()) {
                // An unusable pane adds nothing to the count, yet its children are skipped just
                // the same.
                it->second += usable(e) ? 1 : 0;
                return;
            }
        uia::tree::LiveElement child;
        if (platform::failed(tree.walker->get_first_child_element(e, child)))
            return;
        while (child) {
            // A lambda cannot call itself by name here, so it is handed itself as an argument.
            self(self, child, depth + 1);
            uia::tree::LiveElement next;
            if (platform::failed(tree.walker->get_next_sibling_element(child, next)))
                return;
            child = std::move(next);
        }
    };
    walk(walk, tree.root, 0);
    std::set<std::string> twice;
    // Two usable panes with one id count 2 and are reported; one usable and one hidden pane count
    // 1 and are not.
    for (const auto& id : automation_ids)
        if (seen[base::text::to_lowercase(id)] > 1)
            twice.insert(id);
    return twice;
}

// Lists the greyed-out teeth of the jaws asked for, upper jaw first, each in its chart order. It
// fails sooner than guess, because the result decides which cells the plan steps over.
Result<std::vector<std::uint8_t>, std::string> exact_missing_teeth(
    const uia::tree::UiElement& dialog, bool upper, bool lower) {
    std::map<int, ToothHeader> shown;
    collect_tooth_headers(dialog, shown);
    std::vector<std::uint8_t> missing;
    for (const auto& [wanted, order, jaw] : {std::tuple{upper, &UPPER_TOOTH_ORDER, "upper"},
                                             std::tuple{lower, &LOWER_TOOTH_ORDER, "lower"}}) {
        if (!wanted)
            continue;
        for (std::uint8_t tooth : *order) {
            const auto it = shown.find(tooth);
            // A number that is absent is not the same as one greyed out: it means the header was
            // not found, so nothing can be said about the tooth.
            if (it == shown.end())
                return err(fmt::format(
                    "EXACT's Add Perio Chart dialog does not show the tooth numbers of the {} jaw "
                    "(none for tooth {}), so the teeth EXACT has as missing cannot be told; "
                    "nothing was typed",
                    jaw, tooth));
            // A tooth whose state was not read may be added here too; the check after the loops
            // then rejects the whole list.
            if (!it->second.enabled)
                missing.push_back(tooth);
        }
    }
    // A number whose state could not be read is neither missing nor present: planning on a guess
    // shifts every later tooth of its rows.
    if (const auto unread = unread_tooth_headers(dialog, upper, lower); !unread.empty())
        return err(fmt::format(
            "EXACT's Add Perio Chart dialog did not answer whether {} {} {} missing (reading {} "
            "number failed), so the cells the readings go to cannot be told; nothing was typed",
            unread.size() == 1 ? "tooth" : "teeth", join_teeth(unread),
            unread.size() == 1 ? "is" : "are", unread.size() == 1 ? "its" : "their"));
    return missing;
}

// Falls back to the window itself, so the result alone does not show whether the dialog is open; a
// caller who needs to know compares it with `window`.
platform::Hwnd chart_search_window(platform::Hwnd window) {
    const platform::Hwnd dialog = open_chart_dialog(window);
    return dialog ? dialog : window;
}

// Looks for the box in up to four ways, from the surest to the broadest. A window of the dialog
// box class counts by itself; the other three are tried only while a disabled window shows that
// something modal is up. Without a window or its process id the answer is no message.
std::optional<std::string> exact_message_open(platform::Hwnd window) {
    auto& api = platform::api();
    platform::Dword exact_pid = 0;
    if (window == 0 || api.get_window_thread_process_id(window, &exact_pid) == 0 || exact_pid == 0)
        return std::nullopt;
    const platform::Hwnd dialog = open_chart_dialog(window);
    // A modal window disables the window it is shown over: the dialog while it is open (which
    // itself disabled the main window), else the main window. A dialog that went meanwhile is
    // shown over nothing.
    const platform::Hwnd under = dialog != 0 ? dialog : window;
    // With the dialog open and enabled this is false, although the main window is disabled then:
    // that is the dialog's own doing and no sign of a message.
    const bool modal_up = dialog != 0
                              ? api.is_window_visible(dialog) && !api.is_window_enabled(dialog)
                              : !api.is_window_enabled(window);
    // Leaves out the main window, the chart dialog, hidden or empty windows and those of other
    // processes.
    const auto shown = [&](platform::Hwnd h) {
        platform::Dword pid = 0;
        platform::Rect r{};
        return h != 0 && h != window && h != dialog && api.is_window_visible(h) &&
               api.get_window_thread_process_id(h, &pid) != 0 && pid == exact_pid &&
               api.get_window_rect(h, r) && r.right > r.left && r.bottom > r.top;
    };
    // Top-level windows come front first, so of several the one in front is quoted.
    const auto front_most = [&](const auto& is_box) {
        platform::Hwnd found = 0;
        // The callback returns 1 to go on to the next window and 0 to stop at the first match.
        api.enum_windows([&](platform::Hwnd h) -> platform::Bool {
            if (!shown(h) || !is_box(h))
                return 1;
            found = h;
            return 0;
        });
        return found;
    };
    // Tooltips, tool windows and other modules' windows leave EXACT enabled, and they stay
    // enabled beside a modal box, so one may stand in front of the box: the window that blocks
    // is looked for first, any other enabled one only when none is found.
    const auto enabled = [&](platform::Hwnd h) { return api.is_window_enabled(h) != 0; };
    platform::Hwnd box = front_most(
        [](platform::Hwnd h) { return platform::window_class_name(h) == DIALOG_BOX_CLASS; });
    if (box == 0 && modal_up) {
        // The system returns the window itself when it has no active popup; `shown` rejects that,
        // since it excludes both windows `under` can be.
        const platform::Hwnd popup = api.get_last_active_popup(under);
        box = shown(popup) && enabled(popup) ? popup : 0;
    }
    if (box == 0 && modal_up)
        box = front_most([&](platform::Hwnd h) {
            // Next comes an enabled window owned by the blocked one, as a modal box usually is.
            return enabled(h) && api.get_window(h, platform::gw::Owner) == under;
        });
    // As the last resort any enabled window of EXACT is taken, since something is known to block
    // it.
    if (box == 0 && modal_up)
        box = front_most(enabled);
    if (box == 0)
        return std::nullopt;
    return box_text(box);
}

// Hands the reader back together with the tree, so a caller can go on with live lookups without
// creating another.
Result<WindowTree, std::string> read_window_tree(platform::Hwnd window) {
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader.ok())
        return err(fmt::format("UIA init failed: {}", reader.error().to_string()));
    const platform::Hwnd dialog = open_chart_dialog(window);
    // An open dialog is read by itself, which keeps the elements of the main window out of the
    // tree.
    auto tree = dialog ? reader->read_tree(dialog, uia::tree::UiaTreeReader::Popup::Window)
                       : reader->read_tree(window);
    if (!tree.ok())
        return err(fmt::format("Failed to read element tree: {}", tree.error().to_string()));
    return WindowTree{std::move(reader).value(), std::move(tree).value()};
}

Result<std::vector<std::uint8_t>, std::string> read_exact_missing_teeth(platform::Hwnd window,
                                                                        bool upper, bool lower) {
    // A number whose state was not read is asked again; a failed read of the tree is final.
    auto read = read_dialog_retrying(
        [window] { return read_window_tree(window); },
        [upper, lower](const Result<WindowTree, std::string>& r) {
            // True ends the retries: either the read failed, or the state of each number shown is
            // known.
            return !r.ok() || unread_tooth_headers(r->tree.root, upper, lower).empty();
        });
    KELM_TRY(const auto tree, std::move(read));
    // A number still unread at this point becomes an error here and is not guessed.
    return exact_missing_teeth(tree.tree.root, upper, lower);
}

// The patient is taken from the window's title. A title without a name gives nothing, which
// patient_mismatch reports as no patient file; the date of birth may be absent while the name is
// there.
std::optional<PatientInView> exact_patient_in_view(platform::Hwnd window) {
    const std::string title = platform::window_title(window);
    auto name = exact::patient_title::parse_patient_name(title);
    if (!name)
        return std::nullopt;
    return PatientInView{std::move(*name),
                         exact::patient_title::parse_patient_date_of_birth(title)};
}

namespace {

// Tells three cases apart: no value leaves the date out because it was not compared, an empty one
// is written as "not shown", and others are quoted as they are.
std::string describe_patient(std::string_view name, std::optional<std::string_view> birth) {
    if (!birth)
        return fmt::format("\"{}\"", name);
    return fmt::format("\"{}\" (date of birth {})", name, birth->empty() ? "not shown" : *birth);
}

}  // namespace

// Nothing returned means the patient matches. `outcome` ends the sentence and tells the user what
// was or was not done, so it must fit the moment of the call.
std::optional<std::string> patient_mismatch(std::string_view confirmed,
                                            std::optional<std::string_view> confirmed_birth,
                                            const std::optional<PatientInView>& in_view,
                                            std::string_view outcome) {
    const std::string_view want = base::text::trim(confirmed);
    if (confirmed_birth)
        confirmed_birth = base::text::trim(*confirmed_birth);
    const std::string wanted = describe_patient(want, confirmed_birth);
    if (!in_view)
        return fmt::format("EXACT shows no patient file, but the chart is for {}; {}", wanted,
                           outcome);
    // Two patients of the same name differ by their date of birth; one EXACT does not show
    // cannot be told from another.
    std::optional<std::string_view> shown_birth;
    // A date EXACT does not show becomes an empty text, which fails against a confirmed date and
    // reads "not shown" in the message. Without a confirmed date it stays unset and the name alone
    // decides.
    if (confirmed_birth)
        shown_birth =
            in_view->date_of_birth ? base::text::trim(*in_view->date_of_birth) : std::string_view();
    // Apart from blanks at the ends the name must be identical, upper and lower case included.
    if (base::text::trim(in_view->name) == want &&
        (!confirmed_birth || shown_birth == confirmed_birth))
        return std::nullopt;
    return fmt::format("EXACT shows the patient file of {}, but the chart is for {}; {}",
                       describe_patient(base::text::trim(in_view->name), shown_birth), wanted,
                       outcome);
}

// Gives 0 when the dialog is not open. Other functions here rely on that to tell an open dialog
// from none.
platform::Hwnd open_chart_dialog(platform::Hwnd window) {
    auto& api = platform::api();
    // The quick way: the dialog is normally the last active popup of the main window. The system
    // returns the window itself if there is none, hence the comparison with it.
    const platform::Hwnd popup = api.get_last_active_popup(window);
    if (popup != 0 && popup != window && !dialog_is_gone(popup))
        return popup;
    // Something over the dialog (a message box it owns) is the last active one: the dialog is
    // still found among EXACT's own windows.
    platform::Dword exact_pid = 0;
    if (window == 0 || api.get_window_thread_process_id(window, &exact_pid) == 0 || exact_pid == 0)
        return 0;
    platform::Hwnd found = 0;
    api.enum_windows([&](platform::Hwnd h) -> platform::Bool {
        platform::Dword pid = 0;
        // The process is tested before the title, so another program's window with the same title
        // is passed over.
        if (h == window || api.get_window_thread_process_id(h, &pid) == 0 || pid != exact_pid ||
            dialog_is_gone(h))
            return 1;
        found = h;
        return 0;
    });
    return found;
}

// Success means that no chart dialog is open any more, not that the chart was saved. On a timeout
// the error is the bare text EXACT shows, for the caller to put into a sentence.
Result<void, std::string> wait_chart_dialog_closed(platform::Hwnd window) {
    const platform::Hwnd dialog = open_chart_dialog(window);
    // A dialog that closed before this call counts as closed.
    if (dialog == 0)
        return {};
    if (wait_dialog_gone(dialog))
        return {};
    std::vector<std::string> texts;
    // The main window is read here, not just the dialog, so that what EXACT shows around it can
    // explain why the dialog stayed.
    if (auto reader = uia::tree::UiaTreeReader::create(); reader.ok())
        if (auto tree = reader->read_tree(window); tree.ok())
            collect_texts(tree->root, texts);
    std::string shown;
    for (const auto& t : texts)
        shown += (shown.empty() ? "" : "; ") + t;
    // The text can be empty if nothing could be read; it is an error all the same.
    return err(shown);
}

// `stopped` is a sentence without its full stop: "Stopped before "OK"" continues as ", so the
// chart was not saved". Because of that ending it fits only where "OK" has not been pressed yet.
std::string message_during_chart(std::string_view message, std::string_view stopped) {
    return fmt::format(
        "EXACT shows a message while its Add Perio Chart dialog is open: \"{}\". {}, so the "
        "chart was not saved; answer the message in EXACT, then chart again",
        message, stopped);
}

std::string message_before_ok(std::string_view message) {
    return message_during_chart(message, "Stopped before \"OK\"");
}

// Success means the press was sent. Whether EXACT accepted the chart shows afterwards, when
// wait_chart_dialog_closed sees the dialog go or stay.
Result<void, std::string> press_chart_ok(platform::Hwnd window) {
    const platform::Hwnd dialog = open_chart_dialog(window);
    // A dialog that is already gone is an error here: this code did not press "OK", so it cannot
    // tell how the dialog ended.
    if (dialog == 0)
        return err(std::string(
            "EXACT's Add Perio Chart dialog closed before \"OK\" was pressed; check in EXACT "
            "whether the chart was saved"));
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader.ok())
        return err(fmt::format("UIA init failed: {}", reader.error().to_string()));
    auto actions = uia::actions::UiaActions::create();
    if (!actions.ok())
        return err(fmt::format("UIA init failed: {}", actions.error().to_string()));
    constexpr auto own = uia::tree::UiaTreeReader::Popup::Window;
    // Looked at after each search, right before the press: a box may come up meanwhile.
    auto box_in_front = [window]() -> Result<void, std::string> {
        if (const auto message = exact_message_open(window))
            return err(message_before_ok(*message));
        return {};
    };
    auto live = reader->find_first(dialog, uia::tree::ElementSelector::by_name("OK"), own);
    KELM_TRY_VOID(box_in_front());
    // Invoking the button needs no mouse and no free spot on the screen. If it is not found or
    // refuses, the code goes on to a real click.
    if (live.ok() && live.value() && actions->invoke(*live.value()).ok())
        return {};
    // This search asks for the type as well as the name, so a label that reads "OK" is not
    // clicked.
    uia::tree::ElementSelector ok;
    ok.name = "OK";
    ok.control_type = "button";
    // A read that fails here would cost the whole typed chart: it is made again, as a cell's is.
    auto tree = read_dialog_retrying([&] { return reader->read_tree(dialog, own); },
                                     [&](const Result<uia::tree::UiTree, AppError>& t) {
                                         // A tree that was read but lacks the button is read again
                                         // too, since the dialog may not have been complete.
                                         return t.ok() && t->root.find_by_selector(ok);
                                     });
    const uia::tree::UiElement* button = tree.ok() ? tree->root.find_by_selector(ok) : nullptr;
    if (!button)
        return err(std::string(
            "EXACT's Add Perio Chart dialog shows no \"OK\" button; the chart was not saved"));
    const auto [cx, cy] = executor::center_point(button->bounds);
    const auto x = executor::to_pixel(cx);
    const auto y = executor::to_pixel(cy);
    // Unlike an invoke, a click hits whatever lies at that point, so the point must belong to
    // EXACT's window.
    KELM_TRY_VOID(executor::check_click_point(*reader, x, y, window));
    // Asked again because the retried reads take time, in which a box can come up.
    KELM_TRY_VOID(box_in_front());
    if (auto clicked = input::send_click(x, y, input::MouseButton::Left); !clicked.ok())
        return err(fmt::format("Failed to click \"OK\": {}", clicked.error().to_string()));
    return {};
}

// Reports each failure as StillOpen and gives no error text, so the caller learns what matters at
// the end of a run: whether a dialog is left on the screen.
DialogClose cancel_chart_dialog(platform::Hwnd window) {
    const platform::Hwnd dialog = open_chart_dialog(window);
    if (dialog == 0)
        return DialogClose::NotOpen;
    auto reader = uia::tree::UiaTreeReader::create();
    auto actions = uia::actions::UiaActions::create();
    // Without UI Automation the button cannot be found, and the dialog is left as it is.
    if (!reader.ok() || !actions.ok())
        return DialogClose::StillOpen;
    uia::tree::ElementSelector cancel;
    cancel.name = "Cancel";
    cancel.control_type = "button";
    // The dialog's own "Cancel": a message box in front of it is the user's to answer.
    constexpr auto own = uia::tree::UiaTreeReader::Popup::Window;
    bool pressed = false;
    if (auto live = reader->find_first(dialog, uia::tree::ElementSelector::by_name("Cancel"), own);
        live.ok() && live.value())
        pressed = actions->invoke(*live.value()).ok();
    // Reached when the button was not found directly or the invoke failed; the tree is read once,
    // with no retries.
    if (!pressed) {
        auto tree = reader->read_tree(dialog, own);
        const uia::tree::UiElement* button =
            tree.ok() ? tree->root.find_by_selector(cancel) : nullptr;
        if (button) {
            const auto [cx, cy] = executor::center_point(button->bounds);
            const auto x = executor::to_pixel(cx);
            const auto y = executor::to_pixel(cy);
            // The click is sent only if the point check passes, as the second call is not made
            // otherwise.
            pressed = executor::check_click_point(*reader, x, y, window).ok() &&
                      input::send_click(x, y, input::MouseButton::Left).ok();
        }
    }
    if (!pressed)
        return DialogClose::StillOpen;
    // A press is not enough: if the dialog is still up when the wait ends, the result is
    // StillOpen.
    return wait_dialog_gone(dialog) ? DialogClose::Cancelled : DialogClose::StillOpen;
}

}  // namespace kelm::workflow::perio
