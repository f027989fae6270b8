/*
 * Checks that mouse and keyboard requests turn into exactly the right system input events, in the
 * right order and with the right pauses. Each test calls the input functions against a simulated
 * platform and then reads what arrived: the decoded log, the raw events, the time slept, the typed
 * text and the keys or buttons still held. Faults set on SendInput make a chosen call fail or
 * insert only some of its events, which shows how the code cleans up. The logs grow until they are
 * cleared, so a test with several steps clears them in between, while the slept time runs on.
 */
#include "input/input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "platform/sim_fixture.hpp"

namespace kelm::input {
namespace {

using platform::sim::Button;
using platform::sim::Call;
using platform::sim::Fault;
using platform::sim::InputRecord;

// The expected record of a key sent by its virtual-key code. The other fields keep their defaults,
// so a record that also carries a character unit does not match.
InputRecord key(std::uint16_t vk, bool up) {
    InputRecord r;
    r.kind = InputRecord::Kind::Key;
    r.vk = vk;
    r.key_up = up;
    return r;
}

// The expected record of typed text: one UTF-16 unit and no virtual-key code.
InputRecord unit(char16_t u, bool up) {
    InputRecord r;
    r.kind = InputRecord::Kind::Key;
    r.unit = u;
    r.key_up = up;
    return r;
}

class InputTest : public testing::SimTest {
  protected:
    // Returns a copy, so a log taken earlier does not show events sent later.
    std::vector<InputRecord> log() const { return sim_->input_log(); }
};

// The Windows virtual-key codes are written out as numbers, so the table does not lean on the
// mapping it checks. Letters and digits equal their ASCII codes, such as 0x41 for A.
TEST(VirtualKeyCodes, Table) {
    struct Case {
        Key key;
        std::uint16_t vk;
    };
    const Case cases[] = {
        {Key::A, 0x41},      {Key::Z, 0x5A},        {Key::Num0, 0x30},   {Key::Num9, 0x39},
        {Key::F1, 0x70},     {Key::F12, 0x7B},      {Key::Shift, 0x10},  {Key::Control, 0x11},
        {Key::Alt, 0x12},    {Key::Meta, 0x5B},     {Key::Up, 0x26},     {Key::Down, 0x28},
        {Key::Left, 0x25},   {Key::Right, 0x27},    {Key::Home, 0x24},   {Key::End, 0x23},
        {Key::PageUp, 0x21}, {Key::PageDown, 0x22}, {Key::Insert, 0x2D}, {Key::Delete, 0x2E},
        {Key::Return, 0x0D}, {Key::Tab, 0x09},      {Key::Space, 0x20},  {Key::Backspace, 0x08},
        {Key::Escape, 0x1B},
    };
    for (const auto& c : cases)
        EXPECT_EQ(virtual_key_code(c.key), c.vk) << static_cast<int>(c.key);
    // The numbering starts at zero, so a key added or removed ahead of Escape changes this value.
    EXPECT_EQ(static_cast<int>(Key::Escape), 66);  // 67 keys
}

// Pixels are scaled to 65535 for the full screen size and cut toward zero: 960 * 65535 / 1920 is
// 32767.5 and gives 32767, and -10 gives -341. Pixels beyond the screen are not clamped to it. A
// result too large for 32 bits stops at the limit, and a size of zero gives 0 or the limit on the
// pixel's side.
TEST(AbsoluteCoordinates, Table) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t pixel;
        int size;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0, 1920, 0},      {960, 1920, 32767}, {1920, 1920, 65535}, {3840, 1920, 131070},
        {-10, 1920, -341}, {100, 1920, 3413},  {0, 0, 0},           {5, 0, max},
        {-5, 0, min},      {max, 1, max},
    };
    for (const auto& c : cases)
        EXPECT_EQ(absolute_coordinate(c.pixel, c.size), c.expected) << c.pixel << "/" << c.size;
}

TEST_F(InputTest, ClickMovesPausesAndSendsBothEdges) {
    int downs = 0, ups = 0;
    const auto w = window(u"Target");
    // The button covers the clicked point, so its handler sees the events as a program would.
    auto& button = sim().root(w).add({.name = u"B", .bounds = {0, 0, 800, 600}});
    button.on_mouse = [&](const platform::sim::MouseEvent& ev) {
        if (ev.kind == platform::sim::MouseEvent::Kind::Down)
            ++downs;
        if (ev.kind == platform::sim::MouseEvent::Kind::Up)
            ++ups;
        EXPECT_EQ(ev.screen, (platform::Point{300, 200}));
    };
    ASSERT_TRUE(send_click(300, 200, MouseButton::Right).ok());
    EXPECT_EQ(slept_ms(), 10u);
    // One move without a button, then the press and the release.
    const auto l = log();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_FALSE(l[0].button.has_value());
    EXPECT_EQ(l[0].pointer, (platform::Point{300, 200}));
    EXPECT_EQ(l[1].button, Button::Right);
    EXPECT_TRUE(l[1].down);
    EXPECT_EQ(l[2].button, Button::Right);
    EXPECT_TRUE(l[2].up);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
    EXPECT_TRUE(sim().buttons_down().empty());
}

// Looks at the raw fields handed to the system, which the decoded log does not show.
TEST_F(InputTest, ClickCarriesTheAbsoluteFlagsOnEveryEvent) {
    sim().set_screen_size(1000, 500);
    ASSERT_TRUE(send_click(250, 125, MouseButton::Middle).ok());
    ASSERT_TRUE(send_scroll(10, 10, -3).ok());
    const auto seen = sim().raw_input_log();
    // Three events from the click and two from the scroll.
    ASSERT_EQ(seen.size(), 5u);
    // 0x8000 marks absolute coordinates and 0x0001 a move. The press and release below keep the
    // absolute bit and add their own, 0x0020 and 0x0040.
    EXPECT_EQ(seen[0].mi.flags, 0x8001u);
    // 250 of 1000 pixels is 16383.75, cut to 16383; 125 of 500 gives the same.
    EXPECT_EQ(seen[0].mi.dx, 16383);
    EXPECT_EQ(seen[0].mi.dy, 16383);
    EXPECT_EQ(seen[1].mi.flags, 0x8020u);
    EXPECT_EQ(seen[2].mi.flags, 0x8040u);
    EXPECT_EQ(seen[2].mi.dx, 16383);
    // The wheel event has neither the absolute bit nor a position. Where it scrolls depends on the
    // move sent just before it.
    EXPECT_EQ(seen[4].mi.flags, 0x0800u);
    // One step is 120 units, so -3 is -360. The raw field is unsigned and is cast back to show the
    // sign.
    EXPECT_EQ(static_cast<std::int32_t>(seen[4].mi.mouse_data), -360);
    EXPECT_EQ(seen[4].mi.dx, 0);
    for (const auto& e : seen) {
        EXPECT_EQ(e.type, platform::input_type::Mouse);
        EXPECT_EQ(e.mi.time, 0u);
        EXPECT_EQ(e.mi.extra_info, 0u);
    }
    // 16383 is slightly less than 250 pixels, yet the log has to name the pixel that was asked
    // for.
    EXPECT_EQ(log()[1].pointer, (platform::Point{250, 125}));

    sim().clear_input_log();
    ASSERT_TRUE(press_key(Key::Right).ok());
    const auto keys = sim().raw_input_log();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].ki.vk, 0x27);
    EXPECT_EQ(keys[0].ki.scan, 0);
    EXPECT_EQ(keys[0].ki.flags, 0u);
    // 0x0002 marks the release; the press has no flags.
    EXPECT_EQ(keys[1].ki.flags, 0x0002u);
}

TEST_F(InputTest, DoubleClickAndScroll) {
    ASSERT_TRUE(send_double_click(10, 20).ok());
    EXPECT_EQ(slept_ms(), 70u);  // 10 + 50 + 10
    // Each of the two clicks sends its own move, press and release.
    EXPECT_EQ(log().size(), 6u);

    sim().clear_input_log();
    ASSERT_TRUE(send_scroll(50, 60, -3).ok());
    ASSERT_EQ(log().size(), 2u);
    EXPECT_EQ(log()[1].wheel, -360);
    EXPECT_EQ(log()[1].pointer, (platform::Point{50, 60}));
    EXPECT_EQ(slept_ms(), 70u);  // no pause in a scroll

    // The largest amount times 120 does not fit in 32 bits; the delta must stop at the limit and
    // not wrap round to another sign.
    ASSERT_TRUE(send_scroll(0, 0, std::numeric_limits<std::int32_t>::max()).ok());
    EXPECT_EQ(log().back().wheel, std::numeric_limits<std::int32_t>::max());
}

TEST_F(InputTest, HorizontalScrollTurnsTheSideWheel) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t amount;
        std::int32_t delta;
    } cases[] = {{2, 240}, {-3, -360}, {0, 0}, {max, max}, {min, min}};
    for (const auto& c : cases) {
        // Cleared for each case, so that index 0 is the move and index 1 the wheel event.
        sim().clear_input_log();
        ASSERT_TRUE(send_horizontal_scroll(40, 50, c.amount).ok());
        const auto l = log();
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[1].hwheel, c.delta) << c.amount;
        // The amount must not reach the vertical wheel as well.
        EXPECT_FALSE(l[1].wheel.has_value());
        EXPECT_EQ(l[1].pointer, (platform::Point{40, 50}));
        const auto raw = sim().raw_input_log();
        EXPECT_EQ(raw[1].mi.flags, platform::mouse_flag::HWheel);
    }
    // The deltas are added up, so a wheel event delivered twice would show as -240.
    int seen = 0;
    const auto w = window(u"Sheet");
    sim().root(w).add({.name = u"Grid", .bounds = {0, 0, 800, 600}}).on_mouse =
        [&](const platform::sim::MouseEvent& ev) {
            if (ev.kind == platform::sim::MouseEvent::Kind::HWheel)
                seen += ev.wheel;
        };
    ASSERT_TRUE(send_horizontal_scroll(300, 300, -1).ok());
    EXPECT_EQ(seen, -120);
}

// The keys go down in the order written and come up in reverse, so the modifiers are held for as
// long as the main key is down.
TEST_F(InputTest, KeyCombosPressInOrderAndReleaseInReverse) {
    ASSERT_TRUE(send_key_combo("ctrl+shift+s").ok());
    EXPECT_THAT(log(), ::testing::ElementsAre(key(0x11, false), key(0x10, false), key(0x53, false),
                                              key(0x53, true), key(0x10, true), key(0x11, true)));
    // Six key events, which fits 10 ms for each.
    EXPECT_EQ(slept_ms(), 60u);

    sim().clear_input_log();
    // Case and the spaces around a name do not matter.
    ASSERT_TRUE(send_key_combo(" Ctrl + A ").ok());
    EXPECT_THAT(log(), ::testing::ElementsAre(key(0x11, false), key(0x41, false), key(0x41, true),
                                              key(0x11, true)));
    sim().clear_input_log();
    // The no-break space and the ideographic space are trimmed like plain ones.
    ASSERT_TRUE(send_key_combo("\u00a0Ctrl\u3000+ A").ok());
    EXPECT_EQ(log().size(), 4u);
    // Other spellings of the same keys, with mixed case, are accepted too.
    for (const char* alias : {"control+pgdn", "WIN+Del", "super+back", "esc", "Return", "f12"})
        EXPECT_TRUE(send_key_combo(alias).ok()) << alias;
    EXPECT_TRUE(sim().keys_down().empty());
}

// The message quotes the name as the caller spelled it, but trimmed: " Bar " is reported as Bar.
// An empty part between or after plus signs counts as an unknown name with nothing to quote.
TEST_F(InputTest, UnknownKeysSendNothing) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"ctrl+", "Input simulation failed: Unknown key: "},
        {"ctrl++", "Input simulation failed: Unknown key: "},
        {"", "Input simulation failed: Unknown key: "},
        {"ctrl+insert", "Input simulation failed: Unknown key: insert"},
        {"Ctrl+Foo", "Input simulation failed: Unknown key: Foo"},
        {"shift+ Bar ", "Input simulation failed: Unknown key: Bar"},
    };
    for (const auto& c : cases) {
        auto r = send_key_combo(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().to_string(), c.message);
    }
    // Control is a known key in several of these texts and still was not pressed: all names must
    // be resolved before the first key goes down, or a bad text would leave a modifier held.
    EXPECT_TRUE(log().empty());
    // Insert is sent fine as a key.
    const Key insert[] = {Key::Insert};
    EXPECT_TRUE(send_keys(insert).ok());
}

TEST_F(InputTest, AFailedPressReleasesWhatWentDown) {
    // Control and Shift go down, S is refused.
    sim().faults().add(Call::SendInput, Fault{.skip = 2, .times = 1});
    // The two calls let through press Control and Shift. S never went down, so only those two are
    // released, last one first.
    auto r = send_key_combo("ctrl+shift+s");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Input simulation failed: Failed to press key down");
    EXPECT_THAT(log(), ::testing::ElementsAre(key(0x11, false), key(0x10, false), key(0x10, true),
                                              key(0x11, true)));
    EXPECT_TRUE(sim().keys_down().empty());

    // A refused release goes on with the other keys.
    sim().clear_input_log();
    // Both presses pass and the third call, the release of F4, is refused. Alt must still come up,
    // and the error is reported after that.
    sim().faults().add(Call::SendInput, Fault{.skip = 2, .times = 1});
    const Key keys[] = {Key::Alt, Key::F4};
    r = send_keys(keys);
    EXPECT_EQ(r.error().to_string(), "Input simulation failed: Failed to release key");
    EXPECT_THAT(log(), ::testing::ElementsAre(key(0x12, false), key(0x73, false), key(0x12, true)));
}

// A press and its release travel in one call. When the system takes only the first of the two
// events, the key or button is down, and the code has to send the missing release itself.
TEST_F(InputTest, HalfInsertedPressesAndClicksAreReleased) {
    sim().faults().add(Call::SendInput, Fault{.value = 1, .times = 1});
    EXPECT_EQ(press_key(Key::Right).error().to_string(),
              "Input simulation failed: Failed to press key");
    EXPECT_TRUE(sim().keys_down().empty());

    // The skipped call is the move; the short one is the press and release of the click.
    sim().faults().add(Call::SendInput, Fault{.value = 1, .skip = 1, .times = 1});
    EXPECT_EQ(send_click(5, 5, MouseButton::Left).error().to_string(),
              "Input simulation failed: Failed to send click");
    EXPECT_TRUE(sim().buttons_down().empty());
}

// skip picks the call that fails. A click makes two calls, the move and then both button events
// together, so a double click makes four: skip 2 hits its second move and skip 3 its second click.
TEST_F(InputTest, MouseFailures) {
    struct Case {
        int skip;
        std::function<Result<void, AppError>()> op;
        const char* message;
    };
    const std::vector<Case> cases = {
        {0, [] { return send_mouse_move(1, 1); }, "Failed to move mouse"},
        {0, [] { return send_click(1, 1, MouseButton::Left); }, "Failed to move mouse"},
        {1, [] { return send_click(1, 1, MouseButton::Left); }, "Failed to send click"},
        {3, [] { return send_double_click(1, 1); }, "Failed to send click"},
        {2, [] { return send_double_click(1, 1); }, "Failed to move mouse"},
        {0, [] { return send_scroll(1, 1, 1); }, "Failed to move mouse"},
        {1, [] { return send_scroll(1, 1, 1); }, "Failed to scroll"},
        {0, [] { return send_horizontal_scroll(1, 1, 1); }, "Failed to move mouse"},
        {1, [] { return send_horizontal_scroll(1, 1, 1); }, "Failed to scroll"},
        {0, [] { return press_key(Key::A); }, "Failed to press key"},
        {0, [] { return type_text("x"); }, "Failed to type text"},
    };
    for (const auto& c : cases) {
        // Drops whatever an earlier case may have left, so that skip counts from this case's first
        // call.
        sim().faults().clear();
        sim().faults().add(Call::SendInput, Fault{.skip = c.skip, .times = 1});
        auto r = c.op();
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().to_string(), std::string("Input simulation failed: ") + c.message);
    }
}

// Each character unit takes two events, so a batch of twenty holds ten units.
TEST_F(InputTest, TypingSendsUnicodeUnitsInBatchesOfTwenty) {
    const std::string text(25, 'x');
    ASSERT_TRUE(type_text(text).ok());
    EXPECT_EQ(log().size(), 50u);
    EXPECT_EQ(slept_ms(), 30u);  // 20 + 20 + 10 events, a pause after each call
    EXPECT_EQ(sim().typed_text(), text);

    sim().clear_input_log();
    // The emoji lies outside the 16-bit range and goes out as two surrogates, 0xD83D and 0xDE00,
    // each with its own press and release. The newline is sent as a character, not as the Return
    // key.
    ASSERT_TRUE(type_text("a\U0001F600\n").ok());
    EXPECT_THAT(log(),
                ::testing::ElementsAre(unit(u'a', false), unit(u'a', true), unit(0xD83D, false),
                                       unit(0xD83D, true), unit(0xDE00, false), unit(0xDE00, true),
                                       unit(u'\n', false), unit(u'\n', true)));
    EXPECT_EQ(sim().typed_text(), "a\U0001F600\n");

    // Empty text succeeds without a pause.
    const auto before = slept_ms();
    EXPECT_TRUE(type_text("").ok());
    EXPECT_EQ(slept_ms(), before);
}

// 15 characters are 30 events, sent as 20 and 10. The second call is refused, and the ten
// characters already typed are not taken back.
TEST_F(InputTest, ABatchThatFailsKeepsWhatWasTyped) {
    sim().faults().add(Call::SendInput, Fault{.skip = 1, .times = 1});
    auto r = type_text(std::string(15, 'y'));
    EXPECT_EQ(r.error().to_string(), "Input simulation failed: Failed to type text");
    EXPECT_EQ(sim().typed_text(), std::string(10, 'y'));
}

TEST_F(InputTest, TypingFailsWhenABatchIsOnlyPartlyInserted) {
    // "abcdefghijklmnopqrstuvwxy": 50 events, sent as 20 + 20 + 10.
    const std::string text = "abcdefghijklmnopqrstuvwxy";
    struct Case {
        int skip;      // calls inserted whole before the short one
        int inserted;  // events the short call inserts
        const char* typed;
    } cases[] = {
        {0, 5, "abc"},  // c went down without its release
        {0, 6, "abc"},         {0, 19, "abcdefghij"},
        {1, 1, "abcdefghijk"}, {2, 9, "abcdefghijklmnopqrstuvwxy"},
    };
    // With 5 events inserted, a and b are complete and c is only pressed, so one more release
    // makes 6. With 6 inserted nothing is held and nothing is added. The typing stops there in
    // both cases.
    for (const auto& c : cases) {
        sim().faults().clear();
        sim().clear_input_log();
        sim().faults().add(Call::SendInput, Fault{.value = c.inserted, .skip = c.skip, .times = 1});
        auto r = type_text(text);
        ASSERT_FALSE(r.ok()) << c.skip << "/" << c.inserted;
        EXPECT_EQ(r.error().to_string(), "Input simulation failed: Failed to type text");
        EXPECT_EQ(sim().typed_text(), c.typed) << c.skip << "/" << c.inserted;
        EXPECT_TRUE(sim().units_down().empty()) << c.skip << "/" << c.inserted;
        // Nothing after the release of the key that was left down.
        const auto l = log();
        ASSERT_FALSE(l.empty());
        EXPECT_TRUE(l.back().key_up);
        // Two events for each typed character: for skip 1 and one inserted event that is 20 + 1 +
        // 1 = 22, for 11 characters.
        EXPECT_EQ(l.size(), std::string_view(c.typed).size() * 2);
    }
}

// Success from type_text means only that the events were sent, not that an element received them:
// the first text is accepted although no field has the focus.
TEST_F(InputTest, KeysGoToTheFocusedElementOfTheForegroundWindow) {
    const auto w = window(u"Editor");
    auto& field = sim().root(w).add({.name = u"Field", .bounds = {10, 40, 200, 60}});
    std::u16string got;
    field.on_key = [&](const platform::sim::KeyEvent& ev) {
        // Only presses are counted, or each letter would be collected twice.
        if (ev.unicode && !ev.up)
            got += ev.unit;
    };
    ASSERT_TRUE(type_text("lost").ok());
    EXPECT_EQ(got, u"");
    // The click gives the field the focus, and text typed from then on arrives there.
    ASSERT_TRUE(send_click(150, 150, MouseButton::Left).ok());
    ASSERT_TRUE(type_text("kept").ok());
    EXPECT_EQ(got, u"kept");
}

}  // namespace
}  // namespace kelm::input
