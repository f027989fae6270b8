// The main folder's screen fetched as a chunk of its own: the application past the onboarding.

import { later } from "@/chunks/later";

export const MainApp = later("The main screen", () => import("./MainApp").then((m) => m.MainApp));
