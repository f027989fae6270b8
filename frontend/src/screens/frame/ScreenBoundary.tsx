// Where a screen could not be drawn: a chunk that could not be fetched, or a screen that failed
// while drawing. The place says so and offers to try again instead of staying blank.

import { Component, type ReactNode } from "react";
import { errorText } from "@/errors";
import { Button } from "@/ui/Button";
import { cn } from "@/ui/cn";
import { CircleAlertIcon } from "@/ui/Icons";
import { ChunkLoadFailure, retryFailedChunks } from "@/chunks/later";

export interface ScreenBoundaryProps {
  children: ReactNode;
  /** The window as a whole: fills it and offers to reload it too. */
  whole?: boolean;
}

export class ScreenBoundary extends Component<ScreenBoundaryProps, { failure: unknown }> {
  state = { failure: undefined as unknown };

  static getDerivedStateFromError(failure: unknown) {
    return { failure: failure ?? new Error("unknown failure") };
  }

  componentDidCatch(failure: unknown) {
    console.error("a screen could not be drawn:", errorText(failure));
  }

  private readonly tryAgain = () => {
    retryFailedChunks();
    this.setState({ failure: undefined });
  };

  render() {
    const { failure } = this.state;
    if (failure === undefined) return this.props.children;
    const loading = failure instanceof ChunkLoadFailure;
    return (
      <div
        role="alert"
        data-screen-failure={loading ? "load" : "draw"}
        className={cn(
          "flex w-full flex-col items-center justify-center gap-3 p-6 text-center",
          this.props.whole ? "h-svh bg-white" : "h-full",
        )}
      >
        <CircleAlertIcon className="size-8 text-red-500" />
        <p className="text-sm font-semibold">
          {loading ? `${failure.what} could not be loaded.` : "This screen stopped with an error."}
        </p>
        <p className="max-w-sm text-xs text-muted-foreground">
          {loading ? "Part of Kelm did not arrive. Try again; if it keeps failing, restart Kelm." : errorText(failure)}
        </p>
        <div className="flex gap-2">
          <Button onClick={this.tryAgain}>Try again</Button>
          {this.props.whole && (
            <Button variant="outline" onClick={() => window.location.reload()}>
              Reload Kelm
            </Button>
          )}
        </div>
      </div>
    );
  }
}
