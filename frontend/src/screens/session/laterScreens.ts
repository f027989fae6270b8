import { later } from "@/chunks/later";

export const AppointmentSessionView = later("The appointment screen", () =>
  import("./AppointmentSessionView").then((m) => m.AppointmentSessionView),
);
