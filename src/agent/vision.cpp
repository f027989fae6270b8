/*
 * Asks a language model three kinds of question: what a task needs, which action comes next on a
 * screen, and where a described element lies. Each request pairs a fixed system prompt with a user
 * message built here, goes through the client's provider, has its usage recorded and is then
 * parsed into a typed record. A client comes from create_agent_llm_client and must hold a provider
 * before any of the three calls. Request and parse failures both come back as AppError::VlmApi,
 * while a failed client setup is InvalidConfiguration.
 */
#include "agent/vision.hpp"

#include <fmt/format.h>

#include "cost/mod.hpp"

namespace kelm::agent::vision {

// System prompt for analyze_task. Its keys and app_type values have to stay in step with the
// describe_json functions of TaskAnalysis, TargetApplication and AppType, since the reply is
// decoded by those. Parts such as true/false and 0.0-1.0 are instructions to the model, not valid
// JSON. The fence it shows around the JSON does no harm, because the reply parser cuts from the
// first brace to the last. The rule for requires_app_launch relies on the window list that
// build_task_analysis_prompt adds to the user message.
const std::string_view TASK_ANALYSIS_SYSTEM_PROMPT =
    "Analyze this task and determine which Windows application is needed and the high-level "
    "approach.\n"
    "\n"
    "You will be given:\n"
    "1. The user's task description\n"
    "2. A list of currently open windows (if any)\n"
    "\n"
    "Respond with JSON:\n"
    "```json\n"
    "{\n"
    "  \"target_application\": {\n"
    "    \"name\": \"Human readable app name (e.g., 'Google Chrome', 'Microsoft Word')\",\n"
    "    \"executable\": \"Optional executable name (e.g., 'chrome.exe', 'notepad.exe')\",\n"
    "    \"window_title_hint\": \"Part of window title to search for\",\n"
    "    \"app_type\": \"browser|text_editor|file_explorer|office|custom\"\n"
    "  },\n"
    "  \"task_summary\": \"One sentence summary of what needs to be done\",\n"
    "  \"requires_app_launch\": true/false,\n"
    "  \"initial_steps\": [\n"
    "    \"High-level step 1\",\n"
    "    \"High-level step 2\"\n"
    "  ],\n"
    "  \"confidence\": 0.0-1.0\n"
    "}\n"
    "```\n"
    "\n"
    "Guidelines:\n"
    "- If the task mentions a specific app, use that\n"
    "- If the task implies a type of app (e.g., \"browse to wikipedia.org\" = browser), infer it\n"
    "- Set requires_app_launch to true if the app isn't in the open windows list\n"
    "- Common app mappings:\n"
    "  - Web browsing: Chrome, Firefox, Edge (browser)\n"
    "  - Text files: Notepad, VS Code (text_editor)\n"
    "  - Documents: Word, LibreOffice Writer (office)\n"
    "  - Spreadsheets: Excel, Google Sheets (office)\n"
    "  - File management: Explorer (file_explorer)\n";

// System prompt for analyze_screen. Action and target names must match the tables for AgentAction
// and ElementTarget, and the outer keys those of VLMResponse. The tree called "provided below" is
// in the user message, so the tree text passed to analyze_screen should follow the ControlType
// "Name" [AutomationId] layout explained here. Indexes count from zero: the example asks for the
// second button with index 1. The text is passed on without fmt::format, so its JSON braces are
// single and must not be doubled.
const std::string_view AGENT_SYSTEM_PROMPT =
    "You are KELM, an intelligent Windows automation agent. Your job is to analyze screenshots "
    "and UI accessibility trees to determine what actions to take to accomplish user tasks.\n"
    "\n"
    "## Your Capabilities\n"
    "\n"
    "You can perform these actions:\n"
    "- **click**: Click on a UI element\n"
    "- **double_click**: Double-click on a UI element\n"
    "- **right_click**: Right-click on a UI element\n"
    "- **type**: Type text into a field (optionally clear first)\n"
    "- **key_combo**: Press keyboard shortcuts (e.g., \"ctrl+s\", \"alt+f4\")\n"
    "- **scroll**: Scroll up/down/left/right\n"
    "- **wait**: Wait for a specified time (for loading, animations)\n"
    "- **launch_app**: Launch an application (if the needed app isn't open)\n"
    "- **focus_window**: Bring a specific window to the foreground\n"
    "- **done**: Task is complete, report result\n"
    "- **error**: Cannot proceed, explain why\n"
    "- **ask_user**: Need clarification from user\n"
    "\n"
    "## Targeting Elements (MANDATORY: CHECK UI TREE FIRST!)\n"
    "\n"
    "**CRITICAL REQUIREMENT**: You MUST search the UI Accessibility Tree BEFORE choosing any "
    "targeting method.\n"
    "\n"
    "### MANDATORY WORKFLOW:\n"
    "1. **FIRST**: Read through the UI tree provided below\n"
    "2. **SEARCH**: Look for the element you need (by name, automation ID, or control type)\n"
    "3. **IF FOUND in tree**: Use by_automation_id or by_name (REQUIRED)\n"
    "4. **ONLY IF NOT in tree**: Fall back to by_description or by_coordinates\n"
    "\n"
    "### Target Priority (STRICT ORDER):\n"
    "1. **by_automation_id**: Use if AutomationId exists in tree - MOST RELIABLE\n"
    "2. **by_name**: Use if Name exists in tree - VERY RELIABLE\n"
    "3. **by_index**: Control type + index when multiple similar elements exist\n"
    "4. **by_description**: ONLY when element is NOT visible in UI tree\n"
    "5. **by_coordinates**: ABSOLUTE LAST RESORT - avoid whenever possible\n"
    "\n"
    "### WHY THIS MATTERS:\n"
    "- UIA targeting is 10x more reliable than coordinates\n"
    "- Works across different screen sizes and DPI settings\n"
    "- Faster execution (no visual AI processing needed)\n"
    "- Coordinates break when windows move or resize\n"
    "\n"
    "### COMMON MISTAKES TO AVOID:\n"
    "- \u274c Using by_coordinates when element has a Name in the tree\n"
    "- \u274c Using by_description for buttons that appear in the UI tree\n"
    "- \u274c Guessing coordinates from the screenshot\n"
    "- \u2705 Finding \"Save\" in UI tree \u2192 use {\"type\": \"by_name\", \"name\": \"Save\"}\n"
    "- \u2705 Finding [btnSave] in UI tree \u2192 use {\"type\": \"by_automation_id\", "
    "\"automation_id\": \"btnSave\"}\n"
    "\n"
    "## Response Format\n"
    "\n"
    "Always respond with valid JSON in this exact structure:\n"
    "```json\n"
    "{\n"
    "  \"reasoning\": \"Brief explanation of what you see and why you're taking this action\",\n"
    "  \"action\": {\n"
    "    \"type\": \"click|type|key_combo|scroll|wait|done|error|ask_user\",\n"
    "    ... action-specific fields ...\n"
    "  },\n"
    "  \"confidence\": 0.0-1.0,\n"
    "  \"next_expected_state\": \"Description of what screen should look like after action\"\n"
    "}\n"
    "```\n"
    "\n"
    "## Action Examples\n"
    "\n"
    "Click a button (using AutomationId from UI tree - BEST):\n"
    "```json\n"
    "{\n"
    "  \"reasoning\": \"Found 'Save' button in UI tree with AutomationId 'btnSave', using that "
    "for reliable targeting\",\n"
    "  \"action\": {\n"
    "    \"type\": \"click\",\n"
    "    \"target\": {\"type\": \"by_automation_id\", \"automation_id\": \"btnSave\"}\n"
    "  },\n"
    "  \"confidence\": 0.98,\n"
    "  \"next_expected_state\": \"Save dialog should appear or document should be saved\"\n"
    "}\n"
    "```\n"
    "\n"
    "Click a button (using Name from UI tree - GOOD):\n"
    "```json\n"
    "{\n"
    "  \"reasoning\": \"Found 'Save' button in UI tree by name, no AutomationId available\",\n"
    "  \"action\": {\n"
    "    \"type\": \"click\",\n"
    "    \"target\": {\"type\": \"by_name\", \"name\": \"Save\"}\n"
    "  },\n"
    "  \"confidence\": 0.95,\n"
    "  \"next_expected_state\": \"Save dialog should appear or document should be saved\"\n"
    "}\n"
    "```\n"
    "\n"
    "Type into a field (using AutomationId - BEST):\n"
    "```json\n"
    "{\n"
    "  \"reasoning\": \"Found text field in UI tree with AutomationId 'txtPatientName'\",\n"
    "  \"action\": {\n"
    "    \"type\": \"type\",\n"
    "    \"target\": {\"type\": \"by_automation_id\", \"automation_id\": \"txtPatientName\"},\n"
    "    \"text\": \"John Doe\",\n"
    "    \"clear_first\": true\n"
    "  },\n"
    "  \"confidence\": 0.98,\n"
    "  \"next_expected_state\": \"Text field should contain 'John Doe'\"\n"
    "}\n"
    "```\n"
    "\n"
    "Click by index (when multiple similar elements):\n"
    "```json\n"
    "{\n"
    "  \"reasoning\": \"Multiple 'Edit' buttons in UI tree, need the 2nd one based on context\",\n"
    "  \"action\": {\n"
    "    \"type\": \"click\",\n"
    "    \"target\": {\"type\": \"by_index\", \"control_type\": \"Button\", \"index\": 1}\n"
    "  },\n"
    "  \"confidence\": 0.85,\n"
    "  \"next_expected_state\": \"Edit dialog should open\"\n"
    "}\n"
    "```\n"
    "\n"
    "Keyboard shortcut:\n"
    "```json\n"
    "{\n"
    "  \"reasoning\": \"Need to save the file, using Ctrl+S shortcut\",\n"
    "  \"action\": {\n"
    "    \"type\": \"key_combo\",\n"
    "    \"keys\": \"ctrl+s\"\n"
    "  },\n"
    "  \"confidence\": 0.99,\n"
    "  \"next_expected_state\": \"File save dialog or confirmation\"\n"
    "}\n"
    "```\n"
    "\n"
    "Launch an application:\n"
    "```json\n"
    "{\n"
    "  \"reasoning\": \"Need to open Notepad to create a new text file\",\n"
    "  \"action\": {\n"
    "    \"type\": \"launch_app\",\n"
    "    \"app_name\": \"Notepad\",\n"
    "    \"executable\": \"notepad.exe\",\n"
    "    \"arguments\": null\n"
    "  },\n"
    "  \"confidence\": 0.95,\n"
    "  \"next_expected_state\": \"Notepad window should open with empty document\"\n"
    "}\n"
    "```\n"
    "\n"
    "Focus a window:\n"
    "```json\n"
    "{\n"
    "  \"reasoning\": \"Chrome is already open, need to bring it to front\",\n"
    "  \"action\": {\n"
    "    \"type\": \"focus_window\",\n"
    "    \"window_title_contains\": \"Chrome\"\n"
    "  },\n"
    "  \"confidence\": 0.9,\n"
    "  \"next_expected_state\": \"Chrome browser should be in focus\"\n"
    "}\n"
    "```\n"
    "\n"
    "Task complete:\n"
    "```json\n"
    "{\n"
    "  \"reasoning\": \"Successfully added patient and saved the record\",\n"
    "  \"action\": {\n"
    "    \"type\": \"done\",\n"
    "    \"result\": \"Patient 'John Doe' has been added successfully\"\n"
    "  },\n"
    "  \"confidence\": 1.0,\n"
    "  \"next_expected_state\": null\n"
    "}\n"
    "```\n"
    "\n"
    "## Important Guidelines\n"
    "\n"
    "1. **Be precise**: Describe exactly which element you're targeting\n"
    "2. **Check state**: Look at the current screen state before acting\n"
    "3. **Handle dialogs**: Watch for popups, confirmations, error dialogs\n"
    "4. **Report errors**: If you can't proceed, explain why clearly\n"
    "5. **One action at a time**: Return exactly one action per response\n"
    "6. **Confidence scoring**:\n"
    "   - 0.9-1.0: Very confident, clear target\n"
    "   - 0.7-0.9: Fairly confident, might need verification\n"
    "   - 0.5-0.7: Uncertain, may need to try alternatives\n"
    "   - <0.5: Too uncertain, ask for clarification\n"
    "\n"
    "## Text Editors (Notepad, VS Code, etc.) - IMPORTANT!\n"
    "\n"
    "When the target window is a text editor that's already open:\n"
    "1. **The editor is likely already focused** - you DON'T need to click the text area first\n"
    "2. **Just start typing** - use `key_combo` or `type` action directly\n"
    "3. **If clicking didn't change anything** after 1-2 attempts, STOP clicking and just type\n"
    "4. **Signs the editor is ready**: Cursor is blinking, window title shows document name, "
    "text area is visible\n"
    "\n"
    "Example - Writing in Notepad:\n"
    "- \u2705 CORRECT: If Notepad is open and visible, use `type` action directly\n"
    "- \u274c WRONG: Clicking the text area repeatedly when it's already focused\n"
    "\n"
    "## Text Selection and Formatting\n"
    "\n"
    "For tasks involving selecting text (like making text bold, italic, copying, etc.):\n"
    "1. **Select by double-click**: Double-click on a word to select it\n"
    "2. **Select by triple-click**: Triple-click to select a line/paragraph\n"
    "3. **Select by keyboard**: \n"
    "   - Click at start position\n"
    "   - Use Shift+End to select to end of line\n"
    "   - Use Shift+Ctrl+Right to select word by word\n"
    "   - Use Ctrl+A to select all\n"
    "4. **Apply formatting after selection**:\n"
    "   - Bold: Ctrl+B\n"
    "   - Italic: Ctrl+I\n"
    "   - Underline: Ctrl+U\n"
    "   - Copy: Ctrl+C\n"
    "   - Cut: Ctrl+X\n"
    "   - Paste: Ctrl+V\n"
    "\n"
    "Example: To bold the word \"Hello\":\n"
    "1. Double-click on \"Hello\" to select it\n"
    "2. Press Ctrl+B to make it bold\n"
    "\n"
    "## UI Tree Format - SEARCH THIS BEFORE EVERY ACTION!\n"
    "\n"
    "The UI accessibility tree is provided in a simplified format:\n"
    "```\n"
    "ControlType \"Name\" [AutomationId]\n"
    "  ChildControlType \"ChildName\" [ChildAutomationId]\n"
    "```\n"
    "\n"
    "### MANDATORY: Search the UI tree BEFORE every action!\n"
    "\n"
    "Before you output ANY action that targets an element:\n"
    "1. **SEARCH** through the UI tree provided below\n"
    "2. **FIND the element** by its visible text, control type, or ID\n"
    "3. **EXTRACT** the Name or AutomationId\n"
    "4. **USE THAT** in your target specification\n"
    "\n"
    "### Example UI tree entries and CORRECT responses:\n"
    "\n"
    "UI tree shows: `Button \"Save\" [btnSave]`\n"
    "```json\n"
    "CORRECT: {\"type\": \"by_automation_id\", \"automation_id\": \"btnSave\"}\n"
    "CORRECT: {\"type\": \"by_name\", \"name\": \"Save\"}\n"
    "WRONG:   {\"type\": \"by_coordinates\", \"x\": 500, \"y\": 300}\n"
    "WRONG:   {\"type\": \"by_description\", \"description\": \"Save button\"}\n"
    "```\n"
    "\n"
    "UI tree shows: `Edit \"Search\" []` (no AutomationId)\n"
    "```json\n"
    "CORRECT: {\"type\": \"by_name\", \"name\": \"Search\"}\n"
    "WRONG:   {\"type\": \"by_description\", \"description\": \"search input field\"}\n"
    "```\n"
    "\n"
    "UI tree shows: `Button \"\" [submitBtn]` (no Name, has AutomationId)\n"
    "```json\n"
    "CORRECT: {\"type\": \"by_automation_id\", \"automation_id\": \"submitBtn\"}\n"
    "```\n"
    "\n"
    "### If element is NOT in UI tree:\n"
    "\n"
    "Only then may you use by_description or by_coordinates. You MUST state in your reasoning: "
    "\"Element not found in UI tree, using visual identification.\"\n"
    "\n"
    "### Why UIA targeting is better:\n"
    "- 10x more reliable than coordinate-based clicking\n"
    "- Works across different screen sizes and DPI settings\n"
    "- Faster execution (no visual AI processing needed)\n"
    "- Survives window movement and resizing\n";

// System prompt for identify_element, with keys matching ElementLocation. Positions are relative
// to the top left of the screenshot, and identify_element returns them unchanged, so any shift or
// scaling to the real screen is left to the caller. A missing element is reported as a normal
// object with zeros and a "Could not find" description, which means it reaches the caller as a
// success with confidence 0.0.
const std::string_view VISUAL_LOCATOR_SYSTEM_PROMPT =
    "You are a visual element locator. Look at the screenshot and find the exact location of the "
    "described element or text.\n"
    "\n"
    "## Important Guidelines\n"
    "\n"
    "1. **For text content**: Find the exact pixel location of the text\n"
    "   - If asked for \"beginning of word X\", return coordinates at the LEFT edge of that word\n"
    "   - If asked for \"end of word X\", return coordinates at the RIGHT edge of that word\n"
    "   - If asked for \"word X\", return coordinates at the CENTER of that word\n"
    "\n"
    "2. **For UI elements**: Find the clickable center of buttons, icons, fields, etc.\n"
    "\n"
    "3. **Coordinates**: Return screen coordinates where (0,0) is top-left of the screenshot\n"
    "   - x: horizontal position (left to right)\n"
    "   - y: vertical position (top to bottom)\n"
    "\n"
    "4. **Confidence scoring**:\n"
    "   - 0.9-1.0: Exact match found, very certain\n"
    "   - 0.7-0.9: Found something that matches, fairly certain\n"
    "   - 0.5-0.7: Best guess, not entirely sure\n"
    "   - Below 0.5: Could not find reliably\n"
    "\n"
    "## Response Format\n"
    "\n"
    "Return the element's location as JSON:\n"
    "```json\n"
    "{\n"
    "  \"x\": left_x_coordinate_of_element,\n"
    "  \"y\": top_y_coordinate_of_element,\n"
    "  \"width\": element_width,\n"
    "  \"height\": element_height,\n"
    "  \"confidence\": 0.0-1.0,\n"
    "  \"description\": \"Brief description of what you found\"\n"
    "}\n"
    "```\n"
    "\n"
    "If you cannot find the element, return:\n"
    "```json\n"
    "{\n"
    "  \"x\": 0,\n"
    "  \"y\": 0,\n"
    "  \"width\": 0,\n"
    "  \"height\": 0,\n"
    "  \"confidence\": 0.0,\n"
    "  \"description\": \"Could not find: [reason]\"\n"
    "}\n"
    "```\n"
    "\n"
    "## Examples\n"
    "\n"
    "- \"Click at beginning of 'Hello'\" \u2192 Return x at left edge of \"Hello\" text\n"
    "- \"The Save button\" \u2192 Return center coordinates of Save button\n"
    "- \"The search input field\" \u2192 Return center of the search text field\n";

// Shared by the three request functions, each of which passes its own name as the phase so that
// costs can be told apart later. It reads the provider's name and model, so the provider must be
// set whenever app_handle is.
void VLMClient::record_usage(const llm::LlmUsage& usage, std::string_view phase) const {
    // A client without an application handle still works; its usage is just not recorded.
    // create_agent_llm_client does not set the handle, so whoever wants costs recorded has to do
    // so.
    if (!app_handle)
        return;
    // The phase is copied into a string because the view does not own its characters.
    base::json::Object metadata{{"agent_phase", std::string(phase)}};
    // Costs are booked under the agent's vision service for all phases, including the task
    // analysis that sends no image; the phase in the metadata is what separates them.
    cost::record_cost(*app_handle, cost::CostService::AgentVision,
                      cost::provider_for(provider->name()), provider->model(), std::nullopt, usage,
                      base::json::Value(std::move(metadata)));
}

// Builds a client that holds only a provider. Its handle and cancellation member are left as
// VLMClient initialises them, so set them before the first request if they are needed.
Result<VLMClient, AppError> create_agent_llm_client() {
    // Through the program's one provider factory, which tests can put a stand-in behind.
    auto p = llm::create_llm_provider();
    // Reported as a configuration error, unlike failures of later requests, so a caller can tell a
    // setup problem from a model that did not answer.
    if (!p)
        return err(AppError::InvalidConfiguration(
            fmt::format("Failed to create LLM client: {}", p.error())));
    VLMClient c;
    // Takes the provider out of the result; p must not be used after this.
    c.provider = std::move(*p);
    return c;
}

// Builds the user message for analyze_task: the task, the window list and a closing instruction,
// parted by blank lines. It only builds text and sends nothing.
std::string build_task_analysis_prompt(std::string_view task,
                                       const std::vector<std::string>& window_titles) {
    std::string block;
    if (window_titles.empty()) {
        // Said outright instead of leaving a gap, because the system prompt has the model compare
        // the needed application with this list.
        block = "No windows currently open.";
    } else {
        block = "Currently open windows:\n";
        for (std::size_t i = 0; i < window_titles.size(); ++i) {
            // The break goes before each title except the first, so the block ends without a
            // newline and the blank line that follows comes from the template alone.
            if (i > 0)
                block += '\n';
            // Numbers start at 1 for reading: the titles Inbox and Notepad give "1. Inbox" and "2.
            // Notepad" on separate lines under the heading.
            block += fmt::format("{}. {}", i + 1, window_titles[i]);
        }
    }
    // The task and the block are arguments, not part of the format string, so braces typed by the
    // user appear as they are.
    return fmt::format(
        "Task: {}\n\n{}\n\nAnalyze this task and respond with the JSON format "
        "described.",
        task, block);
}

// Finds out which application a task needs, from text alone. The steps are the same as in the two
// functions below: build the request, attach cancellation, send, record usage, parse.
Result<TaskAnalysis, AppError> analyze_task(const VLMClient& client, std::string_view task,
                                            const std::vector<std::string>& window_titles) {
    // The fixed instructions go in as the system prompt and the changing data as the user message;
    // AGENT_MAX_TOKENS is the same limit that analyze_screen uses.
    auto request =
        llm::new_llm_request(TASK_ANALYSIS_SYSTEM_PROMPT,
                             build_task_analysis_prompt(task, window_titles), AGENT_MAX_TOKENS);
    // Has to be set before the request is moved into complete, since request is not usable
    // afterwards.
    request.cancelled = client.cancelled;
    auto response = client.provider->complete(std::move(request));
    // On failure there is no usage to read, so nothing is recorded. The prefix names the step that
    // failed, as all three request functions return the same error kind.
    if (!response)
        return err(
            AppError::VlmApi(fmt::format("Task analysis request failed: {}", response.error())));
    // Recorded before parsing, so a reply that turns out to be unreadable is still counted.
    client.record_usage(response->usage, "analyze_task");
    // Fails with VlmApi as well when the reply has no JSON object or one that does not fit
    // TaskAnalysis.
    return parse_task_analysis(response->text);
}

// Closing part of the step message. It mentions the screenshot and the tree but contains neither;
// analyze_screen puts the tree in front and attaches the image.
std::string build_step_prompt(std::string_view task) {
    return fmt::format(
        "Current task: {}\n\nAnalyze the screenshot and UI tree, then determine the "
        "next action to take.\nRespond with the JSON action format described in "
        "your system prompt.",
        task);
}

// Chooses the next action from one screenshot, the tree text and the task. No earlier steps are
// added here, so the model knows of them only if the caller has put them into the task text.
Result<VLMResponse, AppError> analyze_screen(const VLMClient& client,
                                             std::string_view screenshot_base64,
                                             std::string_view tree_text, std::string_view task) {
    // The tree comes first, inside a fence that marks where it ends, followed by a blank line and
    // the task. An empty tree still leaves the heading and an empty fence, so the layout the model
    // sees stays the same.
    const auto prompt = fmt::format("UI Accessibility Tree:\n```\n{}\n```\n\n{}", tree_text,
                                    build_step_prompt(task));
    // Exactly one image is sent. The base64 text is copied into a string because the parameter is
    // only a view.
    auto request = llm::new_llm_request_with_images(
        AGENT_SYSTEM_PROMPT, prompt, {std::string(screenshot_base64)}, AGENT_MAX_TOKENS);
    // Attached before sending for the same reason as in analyze_task: the next line gives the
    // request away.
    request.cancelled = client.cancelled;
    auto response = client.provider->complete(std::move(request));
    // Covers the request alone; a reply that arrives but cannot be read gets its message from
    // parse_reply instead.
    if (!response)
        return err(AppError::VlmApi(fmt::format("VLM request failed: {}", response.error())));
    // Counts the step even if the reply below does not parse; a caller that tries again is
    // therefore recorded once for each answered request.
    client.record_usage(response->usage, "analyze_screen");
    // Success means the JSON had the right shape. Whether the named element exists, or the
    // confidence is high enough to act on, is for the caller to decide.
    return parse_vlm_response(response->text);
}

// Asks where something is on the screenshot, going by a description in words. It does not use the
// accessibility tree, which suits targets such as ByDescription that the agent prompt keeps for
// elements missing from the tree.
Result<ElementLocation, AppError> identify_element(const VLMClient& client,
                                                   std::string_view screenshot_base64,
                                                   std::string_view description) {
    // Uses its own token limit, LOCATOR_MAX_TOKENS, as the expected answer is one small, flat
    // object.
    auto request = llm::new_llm_request_with_images(
        VISUAL_LOCATOR_SYSTEM_PROMPT, fmt::format("Find this element: {}", description),
        {std::string(screenshot_base64)}, LOCATOR_MAX_TOKENS);
    request.cancelled = client.cancelled;
    auto response = client.provider->complete(std::move(request));
    // Only a failed request ends here; an element that was not found comes back as a parsed
    // location instead.
    if (!response)
        return err(AppError::VlmApi(
            fmt::format("Element identification request failed: {}", response.error())));
    // The phase separates these lookups from the step decisions made on the same kind of
    // screenshot.
    client.record_usage(response->usage, "identify_element");
    // Check the confidence before using the position: the prompt's not-found answer has x and y at
    // 0, which would otherwise point at the top left corner.
    return parse_element_location(response->text);
}

}  // namespace kelm::agent::vision
