import { cn } from "@/ui/cn";

export interface PromptOptionsProps {
  options: string[];
  onSelect(option: string): void;
  disabled?: boolean;
}

export function PromptOptions({ options, onSelect, disabled = false }: PromptOptionsProps) {
  return (
    <div className="flex flex-wrap gap-2" data-prompt-options="">
      {options.map((option, index) => (
        <button
          key={`${index}-${option}`}
          type="button"
          disabled={disabled}
          onClick={() => onSelect(option)}
          className={cn(
            "rounded-full border bg-white px-3 py-1 text-sm shadow-xs transition-colors hover:bg-accent",
            "disabled:pointer-events-none disabled:opacity-50",
          )}
        >
          {option}
        </button>
      ))}
    </div>
  );
}
