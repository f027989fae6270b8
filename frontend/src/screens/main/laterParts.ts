// The main screen's pieces it is first drawn without (its dialogs, the appointment menu), each
// fetched as a chunk of its own. Apart from laterScreens.ts: the main screen imports these.

import { later } from "@/chunks/later";

export const AppointmentMenu = later("The appointment's menu", () =>
  import("./AppointmentMenu").then((m) => m.AppointmentMenu),
);
export const ConfirmDialog = later("The confirmation", () => import("@/ui/ConfirmDialog").then((m) => m.ConfirmDialog));
export const DiscardChangesDialog = later("The discard confirmation", () =>
  import("@/ui/DiscardChangesDialog").then((m) => m.DiscardChangesDialog),
);
