// The agent's commands: task control (agent_task), the step loop and its actions (agent_loop)
// and their records on the wire (agent_records).
#pragma once

#include "commands/agent_loop.hpp"
#include "commands/agent_records.hpp"
#include "commands/agent_task.hpp"
