/*
 * Tests the reading of messages that a page posts to the host, and the text of the answers. A
 * message passes a size limit and then a limit on the memory its values would take, before its id,
 * command and arguments are handed on. When a message does not read whole, a separate search of
 * its first CALL_ID_SCAN_BYTES bytes tries to recover the call's id, so that an error can still be
 * addressed to the caller.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelm::shell::bridge {
namespace {

namespace json = base::json;

TEST(BridgeMessage, ARequestOverTheLimitIsRefusedBeforeItIsRead) {
    // Not even JSON: the size alone refuses it, so nothing of it is ever parsed.
    const std::string oversized(DEFAULT_MAX_REQUEST_BYTES + 1, '[');
    auto refused = read_page_message(oversized);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "request refused: 16777217 bytes is more than the limit of "
              "16777216 bytes (KELM_MAX_REQUEST_BYTES)");

    std::string at_limit = R"({"kind":"invoke","id":1,"cmd":"x","args":{"s":")";
    // The 3 bytes left free are the closing quote and two braces. With the 47 bytes before the
    // string they make the 50 that the last check subtracts from the limit.
    at_limit += std::string(DEFAULT_MAX_REQUEST_BYTES - at_limit.size() - 3, 'a') + "\"}}";
    ASSERT_EQ(at_limit.size(), DEFAULT_MAX_REQUEST_BYTES);
    auto read = read_page_message(at_limit);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->args["s"].as_string()->size(), DEFAULT_MAX_REQUEST_BYTES - 50);
}

TEST(BridgeMessage, MillionsOfTinyValuesAreRefusedBeforeTheyAreHeld) {
    // Repeats one element until the text has at least the given size, then closes the array with a
    // final 1, so that no trailing comma is left.
    const auto message = [](std::size_t bytes, const char* one) {
        std::string m = R"({"kind":"invoke","id":3,"cmd":"start_workflow","args":{"v":[)";
        while (m.size() < bytes)
            m += one;
        m += R"(1]}})";
        return m;
    };
    struct Case {
        std::string text;
        bool read;
    } cases[] = {
        {message(2u << 20, "1,"), false},
        {message(2u << 20, "{},"), false},
        {message(2u << 20, "\"v\","), false},
        // Small messages have room for any shape.
        {message(64u << 10, "1,"), true},
        // Values as large as their text are no burden.
        {message(8u << 20, "\"0123456789abcdef0123456789abcdef0123456789abcdef\","), true},
    };
    for (const Case& c : cases) {
        auto read = read_page_message(c.text);
        if (c.read) {
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_GT(read->args["v"].size(), 1000u);
            continue;
        }
        ASSERT_FALSE(read.ok()) << c.text.substr(0, 80);
        // The bound is four times the text: with "1," the message is 2097156 bytes long and may
        // take 8388624 bytes of memory. Only the start of the error is compared, since the column
        // where reading stops differs with the element.
        const std::string refused = "too many values: reading them would take more than " +
                                    std::to_string(4 * c.text.size()) + " bytes of memory for " +
                                    std::to_string(c.text.size()) +
                                    " bytes of text at line 1 column ";
        EXPECT_EQ(read.error().substr(0, refused.size()), refused);
    }
}

TEST(BridgeMessage, IdsAreEchoedAsWrittenAndAbsentArgsAreAnEmptyObject) {
    struct Case {
        const char* message;
        const char* answer;
    } cases[] = {
        // Beyond the integers a double holds exactly: echoed digit for digit.
        {R"({"kind":"invoke","id":9007199254740993,"cmd":"x"})",
         R"({"kind":"answer","id":9007199254740993,"ok":true,"value":{}})"},
        {R"({"kind":"invoke","id":"a-7","cmd":"x","args":null})",
         R"({"kind":"answer","id":"a-7","ok":true,"value":{}})"},
        {R"({"kind":"invoke","cmd":"x"})", R"({"kind":"answer","id":null,"ok":true,"value":{}})"},
    };
    for (const Case& c : cases) {
        auto read = read_page_message(c.message);
        ASSERT_TRUE(read.ok()) << c.message << ": " << read.error();
        EXPECT_EQ(read->cmd, "x");
        // Sends the id and arguments just read back out through answer_text, so one comparison
        // covers both directions: absent or null args give {}, and a missing id gives null.
        EXPECT_EQ(answer_text(read->id, Answer(json::Written(read->args))), c.answer) << c.message;
    }
}

TEST(BridgeMessage, TheIdOfAMessageThatDoesNotReadWholeIsFoundAtItsStart) {
    const std::string pad(CALL_ID_SCAN_BYTES, 'p');
    // A number that the end of the searched stretch would cut in two.
    std::string cut = R"({"kind":"invoke","pad":")";
    // The filler ends 10 bytes before the limit and the 7 bytes up to the id's colon follow, so
    // just "123" of 1234567 lies inside. Returning 123 would answer a different call, so no id may
    // be found.
    cut += std::string(CALL_ID_SCAN_BYTES - cut.size() - 10, 'p') + R"(","id":1234567,"cmd":)";
    ASSERT_EQ(cut.substr(CALL_ID_SCAN_BYTES - 3, 3), "123");
    struct Case {
        std::string message;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"kind":"invoke","id":12,"cmd":"x","args":{"a":)", "12"},
        {R"( { "id" : -3.5e2 , "kind" : "invoke", "args": [)", "-3.5e2"},
        {R"({"kind":"invoke","id":12)", "12"},
        {R"({"id":1,"kind":"invoke","id":2,"args":)", "2"},
        {R"({"kind":"invoke","id":1,"id":"2","args":)", std::nullopt},
        {R"({"kind":"invoke","id":1,"kind":"ready","args":)", std::nullopt},
        {R"({"kind":"ready","id":12,"args":)", std::nullopt},
        {R"({"id":12,"args":)", std::nullopt},
        {R"({"kind":"invoke","id":"12","args":)", std::nullopt},
        {R"({"kind":"invoke","id":12 13})", "12"},
        {R"({"kind":"invoke","args":{},"id":)", std::nullopt},
        {R"(["invoke",12,"x",)", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {R"({"kind":"invoke","pad":")" + pad + R"(","id":12,)", std::nullopt},
        {cut, std::nullopt},
    };
    // Of repeated keys the last one counts, even when it makes the id unusable, and only a numeric
    // id of an "invoke" message is taken. A number that ends with the message itself is accepted,
    // unlike one cut by the search limit.
    for (const Case& c : cases) {
        auto id = readable_call_id(c.message);
        EXPECT_EQ(id ? std::optional(id->text()) : std::nullopt, c.id) << c.message.substr(0, 80);
    }
}

}  // namespace
}  // namespace kelm::shell::bridge
