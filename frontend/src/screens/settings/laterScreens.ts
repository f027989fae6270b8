import { later } from "@/chunks/later";

export const SettingsDialog = later("Settings", () => import("./SettingsDialog").then((m) => m.SettingsDialog));
