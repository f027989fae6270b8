import { DEFAULT_USER_SETTINGS, useUpdateUserSettings, useUserSettings } from "@/cloud/settings";
import { PerioLayoutPicker } from "@/screens/settings/PerioLayoutPicker";
import { Button } from "@/ui/Button";

export function ChartingStep({ onNext }: { onBack?: () => void; onNext: () => void }) {
  const settings = useUserSettings();
  const update = useUpdateUserSettings();
  const current = settings.data ?? DEFAULT_USER_SETTINGS;
  return (
    <div data-screen="charting" className="flex flex-col gap-6">
      <div className="flex flex-col gap-2">
        <h1 className="text-2xl font-semibold text-foreground">Configure your perio layout</h1>
        <p className="text-sm text-muted-foreground">
          Pick the row order that matches your charting screen so Kelm fills the correct rows. Editable later in
          Settings.
        </p>
      </div>
      <PerioLayoutPicker
        upper={current.perioUpperTopLocation}
        lower={current.perioLowerTopLocation}
        disabled={update.isPending}
        onChange={(change) => update.mutate(change)}
      />
      <Button className="w-full" onClick={onNext}>
        Next
      </Button>
    </div>
  );
}
