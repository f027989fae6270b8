import type { HintProps } from "./Hint";
import { Tooltip, TooltipContent, TooltipTrigger } from "./Tooltip";

export function HintTip({ text, children, side, align, hidden }: HintProps) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent side={side} align={align} hidden={hidden}>
        {text}
      </TooltipContent>
    </Tooltip>
  );
}
