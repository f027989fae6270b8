import { later } from "@/chunks/later";

export const AppointmentsListView = later("The appointments list", () =>
  import("./AppointmentsListView").then((m) => m.AppointmentsListView),
);
export const AppointmentDetailView = later("The appointment's details", () =>
  import("./AppointmentDetailView").then((m) => m.AppointmentDetailView),
);
export const RenameAppointmentDialog = later("The rename dialog", () =>
  import("./RenameAppointmentDialog").then((m) => m.RenameAppointmentDialog),
);
