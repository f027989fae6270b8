// Synthetic mouse and keyboard input through SendInput, as if the user made it. Input goes to
// whatever window has the focus. Every operation blocks for its fixed pauses (through the clock)
// and fails with AppError::InputSimulation when the system inserts fewer events than sent.
// Keys and buttons that went down are always sent back up, also when a later call fails.
// Pointer coordinates are pixels of the primary screen.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "error.hpp"

namespace kelm::input {

enum class MouseButton { Left, Right, Middle };

// clang-format off
enum class Key {
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Shift, Control, Alt, Meta,
    Up, Down, Left, Right,
    Home, End, PageUp, PageDown,
    Insert, Delete,
    Return, Tab, Space, Backspace, Escape,
};
// clang-format on

inline constexpr std::uint64_t CLICK_SETTLE_MS = 10;
inline constexpr std::uint64_t KEY_PAUSE_MS = 10;
inline constexpr std::uint64_t DOUBLE_CLICK_GAP_MS = 50;
inline constexpr std::int32_t WHEEL_DELTA = 120;
inline constexpr std::size_t TYPE_TEXT_BATCH = 20;

std::uint16_t virtual_key_code(Key key);
// A key name of a combination text, already trimmed and lower-cased; Insert has no name.
std::optional<Key> key_by_name(std::string_view name);
// A screen pixel as the 0..65535 absolute coordinate of SendInput; not clipped to the screen.
std::int32_t absolute_coordinate(std::int32_t pixel, int screen_size);

Result<void, AppError> send_mouse_move(std::int32_t x, std::int32_t y);
Result<void, AppError> send_click(std::int32_t x, std::int32_t y, MouseButton button);
Result<void, AppError> send_double_click(std::int32_t x, std::int32_t y);
// Positive amounts turn the wheel away from the user.
Result<void, AppError> send_scroll(std::int32_t x, std::int32_t y, std::int32_t amount);
// The horizontal wheel: positive amounts scroll right, negative ones left.
Result<void, AppError> send_horizontal_scroll(std::int32_t x, std::int32_t y, std::int32_t amount);
// Key names joined by "+", e.g. "ctrl+shift+s"; modifiers written first are pressed first and
// released last. Nothing is sent when a name is unknown.
Result<void, AppError> send_key_combo(std::string_view keys);
Result<void, AppError> send_keys(std::span<const Key> keys);
Result<void, AppError> press_key(Key key);
// Each UTF-16 unit as a Unicode key press; nothing is translated.
Result<void, AppError> type_text(std::string_view text);

// The same gestures for a caller that can be stopped: `stopped` is asked before each SendInput
// call that starts something (a click's pointer move and its press, each click of a double
// click, each batch of TYPE_TEXT_BATCH typed events); once it answers true nothing more is sent.
// A button or key already down is still released.
enum class Sent { Whole, Stopped };
using StopQuestion = std::function<bool()>;
Result<Sent, AppError> send_click_unless_stopped(std::int32_t x, std::int32_t y, MouseButton button,
                                                 const StopQuestion& stopped);
Result<Sent, AppError> send_double_click_unless_stopped(std::int32_t x, std::int32_t y,
                                                        const StopQuestion& stopped);
Result<Sent, AppError> type_text_unless_stopped(std::string_view text, const StopQuestion& stopped);

}  // namespace kelm::input
