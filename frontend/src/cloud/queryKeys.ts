// Keys of the shared query cache; screens refresh by marking a key (or a prefix) stale.
export const queryKeys = {
  user: ["user"] as const,
  me: ["user", "me"] as const,
  userSettings: ["user", "settings"] as const,
  appointments: ["appointments"] as const,
  appointment: (id: string) => ["appointment", id] as const,
  appointmentNote: (id: string) => ["appointment-note", id] as const,
  appointmentPerioExtraction: (id: string) => ["appointment-perio-extraction", id] as const,
  appointmentPerioTranscript: (id: string) => ["appointment-perio-transcript", id] as const,
  appUpdate: ["app-update"] as const,
  appUpdateNotInstalled: ["app-update", "not-installed"] as const,
};
