// What the controller's parts share: the state with a synchronous view of its latest
// value, the runs it follows, and the chat generation that "New Chat" moves on.

import type { AppAction, AppState } from "./appState";
import type { RunFollower } from "./runFollower";

export interface ControllerCore {
  dispatch(action: AppAction): void;
  latest(): AppState;
  readonly runs: RunFollower;
  /** Moves on at every "New Chat": work of an older generation stops changing the state. */
  generation(): number;
  /** The run whose question is on screen, if any. */
  promptRun(): string | null;
}
