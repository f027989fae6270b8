// Which workflow runs the controller follows, and the events that wait for a run's id.
//
// The controller follows at most one chat run and one perio run. The native side sends a
// run's first events before `start_workflow` answers with its id, so while a start is
// outstanding, events of unknown runs are held; when the id arrives, that run's held
// events are replayed in order. Events of any other run are dropped: an old run's end or
// question must never land in a newer request.

export type RunRole = "chat" | "perio";

export interface RunEvent {
  apply(): void;
  executionId: string | null;
}

export class RunFollower {
  private readonly slots: Record<RunRole, string | null> = { chat: null, perio: null };
  private outstandingStarts = 0;
  private held: RunEvent[] = [];

  roleOf(executionId: string | null | undefined): RunRole | null {
    if (!executionId) return null;
    if (this.slots.chat === executionId) return "chat";
    if (this.slots.perio === executionId) return "perio";
    return null;
  }

  current(role: RunRole): string | null {
    return this.slots[role];
  }

  /** Call before `start_workflow`; settle it exactly once with `started` or `failed`. */
  beginStart(): void {
    this.outstandingStarts += 1;
  }

  /**
   * The start answered: the run is followed in its role, `onKnown` runs (the controller
   * marks the run as executing), then the run's held events are applied.
   */
  started(executionId: string, role: RunRole, onKnown: () => void): void {
    this.slots[role] = executionId;
    this.endStart();
    const mine = this.held.filter((event) => event.executionId === executionId);
    this.held = this.held.filter((event) => event.executionId !== executionId);
    if (this.outstandingStarts === 0) this.held = [];
    onKnown();
    for (const event of mine) {
      if (this.roleOf(executionId)) event.apply();
    }
  }

  /** The start failed, or its answer is no longer wanted. */
  failed(): void {
    this.endStart();
    if (this.outstandingStarts === 0) this.held = [];
  }

  private endStart(): void {
    this.outstandingStarts = Math.max(0, this.outstandingStarts - 1);
  }

  forget(role: RunRole): void {
    this.slots[role] = null;
  }

  receive(event: RunEvent): void {
    if (this.roleOf(event.executionId)) event.apply();
    else if (this.outstandingStarts > 0) this.held.push(event);
  }
}
