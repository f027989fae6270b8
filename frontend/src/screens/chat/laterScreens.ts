import { later } from "@/chunks/later";

export const ChatView = later("The chat", () => import("./ChatView").then((m) => m.ChatView));
