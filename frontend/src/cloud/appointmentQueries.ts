// The appointment data of the screens, as queries of the shared cache under their keys.

import { useQuery } from "@tanstack/react-query";
import { useHasSession } from "./client";
import {
  fetchNoteText,
  getAppointment,
  getAppointmentExtractionUrl,
  listAppointments,
  readAppointmentTranscript,
} from "./endpoints";
import { queryKeys } from "./queryKeys";
import type { Appointment } from "./records";
import { PERIO_WORKFLOW_ID } from "@/bridge/native";

export const DETAIL_POLL_MS = 3000;
export const NOTE_STALE_MS = 300_000;
export const EXTRACTION_STALE_MS = 30_000;

export function useAppointments() {
  const enabled = useHasSession();
  return useQuery<Appointment[]>({
    queryKey: queryKeys.appointments,
    queryFn: listAppointments,
    enabled,
    refetchOnWindowFocus: true,
  });
}

/** The detail polls while its note is being written or one of its runs is pending. */
export function needsPolling(appointment: Appointment | undefined): boolean {
  if (!appointment) return false;
  const generating = appointment.notesStatus === "generating" || appointment.notesStatus == null;
  return generating || appointment.workflowRuns.some((run) => run.status === "pending");
}

export function useAppointment(id: string) {
  return useQuery<Appointment>({
    queryKey: queryKeys.appointment(id),
    queryFn: () => getAppointment(id),
    refetchOnWindowFocus: true,
    refetchInterval: (query) => (needsPolling(query.state.data) ? DETAIL_POLL_MS : false),
  });
}

export function hasReadyNote(appointment: Appointment | undefined): appointment is Appointment & { noteUrl: string } {
  return Boolean(appointment && appointment.notesStatus === "ready" && appointment.noteUrl);
}

export function useAppointmentNote(id: string, appointment: Appointment | undefined) {
  const url = hasReadyNote(appointment) ? appointment.noteUrl : null;
  return useQuery<string>({
    queryKey: queryKeys.appointmentNote(id),
    queryFn: () => fetchNoteText(url!),
    enabled: url !== null,
    staleTime: NOTE_STALE_MS,
  });
}

export function usePerioExtraction(id: string) {
  return useQuery({
    queryKey: queryKeys.appointmentPerioExtraction(id),
    queryFn: async () => (await getAppointmentExtractionUrl(id, "perio")) ?? null,
    staleTime: EXTRACTION_STALE_MS,
  });
}

export function usePerioTranscript(id: string) {
  return useQuery<string>({
    queryKey: queryKeys.appointmentPerioTranscript(id),
    queryFn: () => readAppointmentTranscript(id, "perio"),
    staleTime: NOTE_STALE_MS,
  });
}

export function perioRunOf(appointment: Appointment | undefined) {
  return appointment?.workflowRuns.find((run) => run.workflowId === PERIO_WORKFLOW_ID) ?? null;
}
