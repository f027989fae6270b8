import type { LowerTopLocation, UpperTopLocation, UserSettingsChange } from "@/cloud/settings";
import { cn } from "@/ui/cn";
import { CheckIcon } from "@/ui/Icons";

interface Choice<V extends string> {
  value: V;
  top: string;
  bottom: string;
  caption: string;
}

export const UPPER_JAW_CHOICES: readonly Choice<UpperTopLocation>[] = [
  { value: "buccal", top: "Buccal", bottom: "Palatal", caption: "Cheek-side on top" },
  { value: "palatal", top: "Palatal", bottom: "Buccal", caption: "Roof-side on top" },
];

export const LOWER_JAW_CHOICES: readonly Choice<LowerTopLocation>[] = [
  { value: "lingual", top: "Lingual", bottom: "Buccal", caption: "Tongue-side on top" },
  { value: "buccal", top: "Buccal", bottom: "Lingual", caption: "Cheek-side on top" },
];

function JawSection<V extends string>({
  jaw,
  title,
  line,
  choices,
  value,
  disabled,
  onPick,
}: {
  jaw: "upper" | "lower";
  title: string;
  line: string;
  choices: readonly Choice<V>[];
  value: V;
  disabled: boolean;
  onPick: (value: V) => void;
}) {
  return (
    <section data-jaw={jaw} className="flex flex-col gap-3">
      <div>
        <h3 className="text-sm font-semibold text-foreground">{title}</h3>
        <p className="text-sm text-muted-foreground">{line}</p>
      </div>
      <div className="grid grid-cols-2 gap-3">
        {choices.map((choice) => {
          const current = choice.value === value;
          return (
            <button
              key={choice.value}
              type="button"
              data-value={choice.value}
              aria-pressed={current}
              disabled={disabled}
              onClick={() => onPick(choice.value)}
              className={cn(
                "relative flex flex-col gap-2 rounded-xl border p-3 text-left transition-colors disabled:cursor-not-allowed disabled:opacity-60",
                current ? "border-blue-500 bg-blue-50/60 ring-1 ring-blue-500" : "hover:bg-accent",
              )}
            >
              {current && (
                <span className="absolute top-2 right-2 flex size-5 items-center justify-center rounded-full bg-blue-500 text-white">
                  <CheckIcon className="size-3" />
                </span>
              )}
              <div className="flex flex-col gap-1 text-xs">
                <div className="flex items-center gap-2 rounded-md bg-muted px-2 py-1">
                  <span className="w-12 text-muted-foreground">Top</span>
                  <span className="font-medium text-foreground">{choice.top}</span>
                </div>
                <div className="flex items-center gap-2 rounded-md bg-muted px-2 py-1">
                  <span className="w-12 text-muted-foreground">Bottom</span>
                  <span className="font-medium text-foreground">{choice.bottom}</span>
                </div>
              </div>
              <span className="text-xs text-muted-foreground">{choice.caption}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

export interface PerioLayoutPickerProps {
  upper: UpperTopLocation;
  lower: LowerTopLocation;
  onChange: (change: UserSettingsChange) => void;
  disabled?: boolean;
}

/** The two jaw choices; every click, the current choice's too, is handed on. */
export function PerioLayoutPicker({ upper, lower, onChange, disabled = false }: PerioLayoutPickerProps) {
  return (
    <div data-slot="perio-layout-picker" className="flex flex-col gap-6">
      <JawSection
        jaw="upper"
        title="Upper Jaw"
        line="How are the two rows arranged in EXACT for the upper teeth?"
        choices={UPPER_JAW_CHOICES}
        value={upper}
        disabled={disabled}
        onPick={(value) => onChange({ perioUpperTopLocation: value })}
      />
      <JawSection
        jaw="lower"
        title="Lower Jaw"
        line="How are the two rows arranged in EXACT for the lower teeth?"
        choices={LOWER_JAW_CHOICES}
        value={lower}
        disabled={disabled}
        onPick={(value) => onChange({ perioLowerTopLocation: value })}
      />
    </div>
  );
}
