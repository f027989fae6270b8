// The main screen's controller as a hook: one controller per mount, its state, and the
// operations the screens call.

import { useEffect, useState, useSyncExternalStore } from "react";
import { AppController, type ControllerOptions } from "./controller";
import type { AppState } from "./appState";

export type AppControllerApi = Pick<
  AppController,
  | "submitTask"
  | "provideVariables"
  | "provideInlineVariable"
  | "respondToWorkflowPrompt"
  | "processPerio"
  | "retryPerioFill"
  | "startAppointmentSession"
  | "endAppointmentSession"
  | "leaveAppointmentSession"
  | "reset"
  | "toggleRecording"
  | "setTranscript"
  | "openAppointmentsList"
  | "openAppointmentDetail"
  | "closeAppointmentView"
  | "openNoteTemplates"
  | "openNoteTemplateDetail"
  | "backToNoteTemplateList"
> & { state: AppState };

export function useAppController(options: ControllerOptions = {}): AppControllerApi {
  const [controller] = useState(() => new AppController(options));
  const state = useSyncExternalStore(controller.subscribe, controller.latest, controller.latest);
  useEffect(() => {
    controller.mount();
    return () => controller.unmount();
  }, [controller]);
  return {
    state,
    submitTask: controller.submitTask,
    provideVariables: controller.provideVariables,
    provideInlineVariable: controller.provideInlineVariable,
    respondToWorkflowPrompt: controller.respondToWorkflowPrompt,
    processPerio: controller.processPerio,
    retryPerioFill: controller.retryPerioFill,
    startAppointmentSession: controller.startAppointmentSession,
    endAppointmentSession: controller.endAppointmentSession,
    leaveAppointmentSession: controller.leaveAppointmentSession,
    reset: controller.reset,
    toggleRecording: controller.toggleRecording,
    setTranscript: controller.setTranscript,
    openAppointmentsList: controller.openAppointmentsList,
    openAppointmentDetail: controller.openAppointmentDetail,
    closeAppointmentView: controller.closeAppointmentView,
    openNoteTemplates: controller.openNoteTemplates,
    openNoteTemplateDetail: controller.openNoteTemplateDetail,
    backToNoteTemplateList: controller.backToNoteTemplateList,
  };
}
