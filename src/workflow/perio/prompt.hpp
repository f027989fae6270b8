// The prompts of the transcript parser. The system prompt teaches the model the dictation
// conventions and the output form; its wording shapes every chart the program types.
#pragma once

#include <string>
#include <string_view>

namespace kelm::workflow::perio {

// Markdown, UTF-8, every line ended by CR LF.
extern const std::string_view PERIO_SYSTEM_PROMPT;

// The user prompt around an already trimmed transcript; lines end with LF, no LF at the end.
std::string perio_user_prompt(std::string_view transcript);

}  // namespace kelm::workflow::perio
