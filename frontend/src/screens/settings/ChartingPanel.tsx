import { DEFAULT_USER_SETTINGS, useUpdateUserSettings, useUserSettings } from "@/cloud/settings";
import { InfoIcon } from "@/ui/Icons";
import { PerioLayoutPicker } from "./PerioLayoutPicker";

export function ChartingPanel() {
  const settings = useUserSettings();
  const update = useUpdateUserSettings();
  const current = settings.data ?? DEFAULT_USER_SETTINGS;
  return (
    <div data-panel="charting" className="flex flex-col gap-5">
      <div>
        <h2 className="text-lg font-semibold text-foreground">Perio jaw layout</h2>
        <p className="text-sm text-muted-foreground">
          Pick the row order that matches your charting screen so Kelm fills the correct rows.
        </p>
      </div>
      <div className="flex items-start gap-2 rounded-lg border border-sky-200 bg-sky-50 p-3 text-sm text-sky-900">
        <InfoIcon className="mt-0.5 size-4 shrink-0" />
        <span>Selecting an option saves instantly. Open your charting screen side-by-side to compare.</span>
      </div>
      <PerioLayoutPicker
        upper={current.perioUpperTopLocation}
        lower={current.perioLowerTopLocation}
        disabled={update.isPending}
        onChange={(change) => update.mutate(change)}
      />
    </div>
  );
}
