// The main screen's pieces it is first drawn without (its dialogs, the appointment menu), each
// fetched as a chunk of its own. Apart from laterScreens.ts: the main screen imports these.

import { later } from "@/chunks/later";

export const AppointmentMenu = later("The appointment's menu", () =>
  import("./AppointmentMenu").then((m) => m.AppointmentMenu),
);
export const DeleteAppointmentDialog = later("The delete confirmation", () =>
  import("./DeleteAppointmentDialog").then((m) => m.DeleteAppointmentDialog),
);
export const LeaveSessionDialog = later("The leave confirmation", () =>
  import("./LeaveSessionDialog").then((m) => m.LeaveSessionDialog),
);
export const DiscardChangesDialog = later("The discard confirmation", () =>
  import("@/ui/DiscardChangesDialog").then((m) => m.DiscardChangesDialog),
);
