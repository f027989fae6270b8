/*
 * Builds input events and hands them to the platform's send_input, whose count of inserted events
 * decides between success and failure. Mouse gestures turn pixels into absolute coordinates and
 * move the pointer first; key gestures go through virtual key codes, while typed text is sent as
 * UTF-16 units without them. The plain click, double click and typing functions call their
 * stoppable counterparts with an empty question, so both forms share one implementation. When only
 * part of a gesture goes in, the release of what went down is sent before the error is returned.
 */
#include "input/input.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/saturating.hpp"
#include "base/text/lower_case.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf.hpp"
#include "platform/platform.hpp"

namespace kelm::input {

namespace {

using platform::Dword;
using platform::Input;

struct KeyName {
    std::string_view name;
    Key key;
};

// Names are compared exactly, so a new entry must be lower case and without outer spaces. Several
// names may give one key, as "ctrl" and "control" do.
constexpr KeyName KEY_NAMES[] = {
    {"a", Key::A},
    {"b", Key::B},
    {"c", Key::C},
    {"d", Key::D},
    {"e", Key::E},
    {"f", Key::F},
    {"g", Key::G},
    {"h", Key::H},
    {"i", Key::I},
    {"j", Key::J},
    {"k", Key::K},
    {"l", Key::L},
    {"m", Key::M},
    {"n", Key::N},
    {"o", Key::O},
    {"p", Key::P},
    {"q", Key::Q},
    {"r", Key::R},
    {"s", Key::S},
    {"t", Key::T},
    {"u", Key::U},
    {"v", Key::V},
    {"w", Key::W},
    {"x", Key::X},
    {"y", Key::Y},
    {"z", Key::Z},
    {"0", Key::Num0},
    {"1", Key::Num1},
    {"2", Key::Num2},
    {"3", Key::Num3},
    {"4", Key::Num4},
    {"5", Key::Num5},
    {"6", Key::Num6},
    {"7", Key::Num7},
    {"8", Key::Num8},
    {"9", Key::Num9},
    {"f1", Key::F1},
    {"f2", Key::F2},
    {"f3", Key::F3},
    {"f4", Key::F4},
    {"f5", Key::F5},
    {"f6", Key::F6},
    {"f7", Key::F7},
    {"f8", Key::F8},
    {"f9", Key::F9},
    {"f10", Key::F10},
    {"f11", Key::F11},
    {"f12", Key::F12},
    {"shift", Key::Shift},
    {"ctrl", Key::Control},
    {"control", Key::Control},
    {"alt", Key::Alt},
    {"win", Key::Meta},
    {"windows", Key::Meta},
    {"super", Key::Meta},
    {"up", Key::Up},
    {"down", Key::Down},
    {"left", Key::Left},
    {"right", Key::Right},
    {"home", Key::Home},
    {"end", Key::End},
    {"pgup", Key::PageUp},
    {"pageup", Key::PageUp},
    {"pgdn", Key::PageDown},
    {"pagedown", Key::PageDown},
    {"del", Key::Delete},
    {"delete", Key::Delete},
    {"enter", Key::Return},
    {"return", Key::Return},
    {"tab", Key::Tab},
    {"space", Key::Space},
    {"back", Key::Backspace},
    {"backspace", Key::Backspace},
    {"esc", Key::Escape},
    {"escape", Key::Escape},
};

void pause(std::uint64_t ms) {
    base::clock().sleep_ms(ms);
}

platform::Uint send(std::span<const Input> events) {
    return platform::api().send_input(events);
}

// An empty question means that the caller cannot be stopped; calling an empty std::function would
// throw.
bool asked_to_stop(const StopQuestion& stopped) {
    return stopped && stopped();
}

Input key_event(std::uint16_t vk, Dword flags) {
    Input in;
    in.type = platform::input_type::Keyboard;
    in.ki.vk = vk;
    in.ki.flags = flags;
    return in;
}

struct Absolute {
    std::int32_t dx;
    std::int32_t dy;
};

// Reads the screen size on each call, so a click's press uses the size at that moment and not the
// one its pointer move saw.
Absolute absolute(std::int32_t x, std::int32_t y) {
    auto& api = platform::api();
    const int w = api.get_system_metrics(platform::sm::CxScreen);
    const int h = api.get_system_metrics(platform::sm::CyScreen);
    return Absolute{absolute_coordinate(x, w), absolute_coordinate(y, h)};
}

Input mouse_event(Absolute at, Dword flags) {
    Input in;
    in.type = platform::input_type::Mouse;
    in.mi.dx = at.dx;
    in.mi.dy = at.dy;
    in.mi.flags = flags;
    return in;
}

struct ButtonFlags {
    Dword down;
    Dword up;
};

// All the values share the bit 0x8000, as does the flag in send_mouse_move: these events carry
// absolute coordinates too, so a new button needs that bit in both of its flags.
ButtonFlags flags_of(MouseButton b) {
    switch (b) {
        case MouseButton::Left:
            return {0x8002, 0x8004};
        case MouseButton::Right:
            return {0x8008, 0x8010};
        case MouseButton::Middle:
            return {0x8020, 0x8040};
    }
    return {0x8002, 0x8004};
}

AppError failure(std::string text) {
    return AppError::InputSimulation(std::move(text));
}

// Sends the key-up events of `down`, last pressed first, 10 ms apart; answers whether all went.
bool release(const std::vector<std::uint16_t>& down) {
    bool all = true;
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        const Input up = key_event(*it, platform::key_flag::KeyUp);
        // A failed release does not end the loop: the keys still left get theirs, and the failure
        // shows in the answer.
        if (send(std::span(&up, 1)) == 0)
            all = false;
        pause(KEY_PAUSE_MS);
    }
    return all;
}

// Moves the pointer, then one event of the given wheel turned by `amount` notches.
Result<void, AppError> scroll(std::int32_t x, std::int32_t y, std::int32_t amount,
                              Dword wheel_flag) {
    KELM_TRY_VOID(send_mouse_move(x, y));
    Input wheel = mouse_event(Absolute{0, 0}, wheel_flag);
    // The field is unsigned, so a turn towards the user goes in as two's complement: -1 notch is
    // -120, or 0xFFFFFF88. Saturating keeps a huge amount from overflowing into the other
    // direction.
    wheel.mi.mouse_data = static_cast<Dword>(base::saturating_mul(amount, WHEEL_DELTA));
    if (send(std::span(&wheel, 1)) == 0)
        return err(failure("Failed to scroll"));
    return {};
}

}  // namespace

// Letters, digits and function keys are counted from the first of their group, so those
// enumerators must stay together and in order: Key::C is 0x41 + 2 = 0x43.
std::uint16_t virtual_key_code(Key key) {
    const int k = static_cast<int>(key);
    if (key >= Key::A && key <= Key::Z)
        return static_cast<std::uint16_t>(0x41 + (k - static_cast<int>(Key::A)));
    if (key >= Key::Num0 && key <= Key::Num9)
        return static_cast<std::uint16_t>(0x30 + (k - static_cast<int>(Key::Num0)));
    if (key >= Key::F1 && key <= Key::F12)
        return static_cast<std::uint16_t>(0x70 + (k - static_cast<int>(Key::F1)));
    switch (key) {
        case Key::Shift:
            return 0x10;
        case Key::Control:
            return 0x11;
        case Key::Alt:
            return 0x12;
        case Key::Meta:
            return 0x5B;
        case Key::Up:
            return 0x26;
        case Key::Down:
            return 0x28;
        case Key::Left:
            return 0x25;
        case Key::Right:
            return 0x27;
        case Key::Home:
            return 0x24;
        case Key::End:
            return 0x23;
        case Key::PageUp:
            return 0x21;
        case Key::PageDown:
            return 0x22;
        case Key::Insert:
            return 0x2D;
        case Key::Delete:
            return 0x2E;
        case Key::Return:
            return 0x0D;
        case Key::Tab:
            return 0x09;
        case Key::Space:
            return 0x20;
        case Key::Backspace:
            return 0x08;
        case Key::Escape:
            return 0x1B;
        // Each present key is handled above. One added to the enumeration without a case would end
        // here, and callers send the 0 without noticing.
        default:
            return 0;
    }
}

std::optional<Key> key_by_name(std::string_view name) {
    for (const auto& k : KEY_NAMES) {
        if (k.name == name)
            return k.key;
    }
    return std::nullopt;
}

// The division is done in floating point, as whole numbers would lose the fraction: pixel 960 of
// 1920 is 0.5 * 65535 = 32767.5 before the conversion.
std::int32_t absolute_coordinate(std::int32_t pixel, int screen_size) {
    // 0/0 is NaN and converts to 0; any other point over a zero size saturates.
    return base::saturating_i32(static_cast<double>(pixel) / static_cast<double>(screen_size) *
                                65535.0);
}

Result<void, AppError> send_mouse_move(std::int32_t x, std::int32_t y) {
    const Input move = mouse_event(absolute(x, y), 0x8001);
    if (send(std::span(&move, 1)) == 0)
        return err(failure("Failed to move mouse"));
    return {};
}

Result<Sent, AppError> send_click_unless_stopped(std::int32_t x, std::int32_t y, MouseButton button,
                                                 const StopQuestion& stopped) {
    if (asked_to_stop(stopped))
        return Sent::Stopped;
    KELM_TRY_VOID(send_mouse_move(x, y));
    pause(CLICK_SETTLE_MS);
    // Asked again because the answer may have changed during the pause. A stop here leaves the
    // pointer moved but no button pressed.
    if (asked_to_stop(stopped))
        return Sent::Stopped;
    const ButtonFlags f = flags_of(button);
    const Absolute at = absolute(x, y);
    // Press and release go in one call, since SendInput lets no other input come between the
    // events of a call.
    const std::array<Input, 2> events{mouse_event(at, f.down), mouse_event(at, f.up)};
    const platform::Uint inserted = send(events);
    if (inserted < 2) {
        // A button that went down without its release would stay held.
        if (inserted == 1)
            (void)send(std::span(&events[1], 1));
        return err(failure("Failed to send click"));
    }
    return Sent::Whole;
}

Result<void, AppError> send_click(std::int32_t x, std::int32_t y, MouseButton button) {
    // The Sent value can be dropped: without a question it is Whole whenever the call succeeds.
    KELM_TRY_VOID(send_click_unless_stopped(x, y, button, {}));
    return {};
}

Result<Sent, AppError> send_double_click_unless_stopped(std::int32_t x, std::int32_t y,
                                                        const StopQuestion& stopped) {
    KELM_TRY(const Sent first, send_click_unless_stopped(x, y, MouseButton::Left, stopped));
    if (first == Sent::Stopped)
        return Sent::Stopped;
    // The second click adds its own CLICK_SETTLE_MS, so the pauses between the two clicks come to
    // 50 + 10 = 60 ms. A stop from here on leaves one complete click behind.
    pause(DOUBLE_CLICK_GAP_MS);
    return send_click_unless_stopped(x, y, MouseButton::Left, stopped);
}

Result<void, AppError> send_double_click(std::int32_t x, std::int32_t y) {
    KELM_TRY_VOID(send_double_click_unless_stopped(x, y, {}));
    return {};
}

Result<void, AppError> send_scroll(std::int32_t x, std::int32_t y, std::int32_t amount) {
    return scroll(x, y, amount, platform::mouse_flag::Wheel);
}

Result<void, AppError> send_horizontal_scroll(std::int32_t x, std::int32_t y, std::int32_t amount) {
    return scroll(x, y, amount, platform::mouse_flag::HWheel);
}

Result<void, AppError> send_key_combo(std::string_view text) {
    std::vector<Key> keys;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view piece = base::text::trim(text.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        auto key = key_by_name(base::text::to_lowercase(piece));
        // An empty piece is unknown as well, so "", "ctrl+" and "ctrl++c" all fail. The plus key
        // itself cannot be named, being the separator.
        if (!key)
            return err(failure(fmt::format("Unknown key: {}", piece)));
        keys.push_back(*key);
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    return send_keys(keys);
}

// Holds each key while the next goes down, then releases in reverse: Control and S give Control
// down, S down, S up, Control up. An empty list sends nothing and succeeds.
Result<void, AppError> send_keys(std::span<const Key> keys) {
    std::vector<std::uint16_t> down;
    for (Key k : keys) {
        const Input in = key_event(virtual_key_code(k), 0);
        if (send(std::span(&in, 1)) == 0) {
            // The list holds only accepted presses, so the refused key gets no release. The answer
            // is ignored because the failed press is what gets reported.
            release(down);
            return err(failure("Failed to press key down"));
        }
        down.push_back(in.ki.vk);
        pause(KEY_PAUSE_MS);
    }
    if (!release(down))
        return err(failure("Failed to release key"));
    return {};
}

Result<void, AppError> press_key(Key key) {
    const std::uint16_t vk = virtual_key_code(key);
    const std::array<Input, 2> events{key_event(vk, 0), key_event(vk, platform::key_flag::KeyUp)};
    const platform::Uint inserted = send(events);
    // A count of 1 means that the key is down without its release; with 0 there is nothing to
    // undo.
    if (inserted != 2) {
        if (inserted == 1)
            (void)send(std::span(&events[1], 1));
        return err(failure("Failed to press key"));
    }
    return {};
}

Result<Sent, AppError> type_text_unless_stopped(std::string_view text,
                                                const StopQuestion& stopped) {
    const std::u16string units = base::text::utf8_to_utf16(text);
    std::vector<Input> events;
    events.reserve(units.size() * 2);
    for (char16_t u : units) {
        // A Unicode event carries the UTF-16 unit in the scan field and leaves the virtual key at
        // 0. A character outside the basic plane is two units and so makes four events.
        Input down = key_event(0, platform::key_flag::Unicode);
        down.ki.scan = static_cast<std::uint16_t>(u);
        Input up = key_event(0, platform::key_flag::Unicode | platform::key_flag::KeyUp);
        up.ki.scan = static_cast<std::uint16_t>(u);
        events.push_back(down);
        events.push_back(up);
    }
    // Batches hold whole presses (the batch size is even), so the event after the last one
    // inserted is a key's release exactly when that key went down, and a stop between batches
    // leaves no key down.
    for (std::size_t at = 0; at < events.size(); at += TYPE_TEXT_BATCH) {
        // Comes before the first batch too, so a stop can end the call with nothing typed. Empty
        // text makes no batch: the question is not asked and the answer is Whole.
        if (asked_to_stop(stopped))
            return Sent::Stopped;
        const std::size_t n = std::min(TYPE_TEXT_BATCH, events.size() - at);
        const std::size_t inserted = send(std::span(events.data() + at, n));
        if (inserted < n) {
            // With 7 of 20 inserted, the last one in is event 6, the press of the fourth unit, and
            // event 7 is its release. Units typed before the failure stay typed.
            if (inserted % 2 == 1)
                (void)send(std::span(events.data() + at + inserted, 1));
            return err(failure("Failed to type text"));
        }
        pause(KEY_PAUSE_MS);
    }
    return Sent::Whole;
}

Result<void, AppError> type_text(std::string_view text) {
    KELM_TRY_VOID(type_text_unless_stopped(text, {}));
    return {};
}

}  // namespace kelm::input
