// The page's one set of line icons (1rem unless sized), under the names the screens use,
// and the sidebar's own 18 px drawings.

import type { ComponentProps } from "react";
import { LoaderCircle } from "lucide-react";
import { cn } from "./cn";

export {
  Activity as ActivityIcon,
  ArrowLeft as ArrowLeftIcon,
  ArrowUp as ArrowUpIcon,
  Check as CheckIcon,
  ChevronDown as ChevronDownIcon,
  ChevronRight as ChevronRightIcon,
  ChevronUp as ChevronUpIcon,
  CircleAlert as CircleAlertIcon,
  CircleCheck as CircleCheckIcon,
  CircleX as CircleXIcon,
  Clock as ClockIcon,
  Ellipsis as EllipsisIcon,
  FileText as DocumentIcon,
  Info as InfoIcon,
  Mail as MailIcon,
  Mic as MicIcon,
  MicOff as MicOffIcon,
  Pause as PauseIcon,
  Pencil as PencilIcon,
  Play as PlayIcon,
  Plus as PlusIcon,
  Power as PowerIcon,
  RotateCcw as RotateCcwIcon,
  RotateCw as RotateCwIcon,
  Scroll as ScrollIcon,
  Settings as GearIcon,
  Smartphone as SmartphoneIcon,
  Trash2 as TrashIcon,
  TriangleAlert as WarningIcon,
  User as UserIcon,
  X as XIcon,
} from "lucide-react";

/** A circle arc that spins. */
export function Spinner({ className, ...props }: ComponentProps<typeof LoaderCircle>) {
  return (
    <LoaderCircle
      data-slot="spinner"
      role="status"
      aria-label="Loading"
      className={cn("size-4 animate-spin", className)}
      {...props}
    />
  );
}

type DrawingProps = ComponentProps<"svg">;

function Drawing({ className, children, ...props }: DrawingProps) {
  return (
    <svg
      viewBox="0 0 18 18"
      width={18}
      height={18}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={cn("size-[18px] shrink-0", className)}
      {...props}
    >
      {children}
    </svg>
  );
}

export function HomeDrawing(props: DrawingProps) {
  return (
    <Drawing {...props}>
      <path d="M2.75 7.5 9 2.5l6.25 5v7a1 1 0 0 1-1 1h-3v-4.5h-4.5v4.5h-3a1 1 0 0 1-1-1z" />
    </Drawing>
  );
}

export function AppointmentNotesDrawing(props: DrawingProps) {
  return (
    <Drawing {...props}>
      <rect x="3" y="2.75" width="12" height="12.5" rx="2" />
      <path d="M6 6.5h6M6 9h6M6 11.5h3.5" />
    </Drawing>
  );
}

export function SidebarToggleDrawing(props: DrawingProps) {
  return (
    <Drawing {...props}>
      <rect x="2.25" y="3" width="13.5" height="12" rx="2" />
      <path d="M7 3v12" />
    </Drawing>
  );
}

export function NewNoteDrawing(props: DrawingProps) {
  return (
    <Drawing {...props}>
      <rect x="2.75" y="2.75" width="12.5" height="12.5" rx="3" />
      <path d="M9 6v6M6 9h6" />
    </Drawing>
  );
}
