// Test pages, chosen by the address's hash: #kit, #sidebar, #renewal, #settings, #templates, #chat,
// #perio, #session, #appointment; an address with ?overlay is the progress overlay.
import { StrictMode, useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider, useQueries } from "@tanstack/react-query";
import { toast } from "sonner";
import { apiFetch, queryClient } from "@/cloud/client";
import { SettingsDialog } from "@/screens/settings/SettingsDialog";
import { NoteTemplateEditor } from "@/screens/templates/NoteTemplateEditor";
import { NoteTemplatesListView } from "@/screens/templates/NoteTemplatesListView";
import { Badge } from "@/ui/Badge";
import { Button } from "@/ui/Button";
import { Card, CardAction, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from "@/ui/Card";
import {
  Dialog,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
} from "@/ui/Dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/ui/DropdownMenu";
import * as Icons from "@/ui/Icons";
import { Input } from "@/ui/Input";
import { Label } from "@/ui/Label";
import { Markdown } from "@/ui/Markdown";
import { pictures } from "@/ui/pictures";
import { QrCodeView } from "@/ui/QrCode";
import { ScrollArea } from "@/ui/ScrollArea";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/ui/Select";
import { Separator } from "@/ui/Separator";
import {
  Sidebar,
  SidebarContent,
  SidebarFooter,
  SidebarGroup,
  SidebarGroupContent,
  SidebarGroupLabel,
  SidebarHeader,
  SidebarInset,
  SidebarMenu,
  SidebarMenuButton,
  SidebarMenuItem,
  SidebarProvider,
  SidebarTrigger,
  useSidebar,
} from "@/ui/Sidebar";
import { Skeleton } from "@/ui/Skeleton";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/ui/Tabs";
import { Textarea } from "@/ui/Textarea";
import { Toaster } from "@/ui/Toaster";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/Tooltip";
import { ChatPage, PerioPage } from "./flow-pages";
import { AppointmentPage, SessionPage } from "./session-page";
import { ProgressOverlay } from "@/screens/overlay/ProgressOverlay";
import "./harness.css";

function Section({ name, children }: { name: string; children: ReactNode }) {
  return (
    <section data-kit={name} className="flex flex-col gap-3 rounded-xl border bg-white p-4">
      <h2 className="text-sm font-semibold text-muted-foreground">{name}</h2>
      <div className="flex flex-wrap items-center gap-3">{children}</div>
    </section>
  );
}

const BUTTON_VARIANTS = ["default", "destructive", "outline", "secondary", "ghost", "link"] as const;
const BUTTON_SIZES = ["default", "sm", "lg", "icon", "icon-sm", "icon-lg"] as const;
const BADGE_VARIANTS = ["default", "secondary", "destructive", "outline", "ghost", "link"] as const;
const ICON_NAMES = Object.keys(Icons).filter((name) => name.endsWith("Icon")) as (keyof typeof Icons)[];
const DRAWINGS = [Icons.HomeDrawing, Icons.AppointmentNotesDrawing, Icons.SidebarToggleDrawing, Icons.NewNoteDrawing];

function KitGallery() {
  return (
    <div className="grid grid-cols-2 gap-4 bg-[#F5F5F5] p-6">
      <Section name="button">
        {BUTTON_VARIANTS.map((variant) => (
          <Button key={variant} variant={variant}>
            {variant}
          </Button>
        ))}
        {BUTTON_SIZES.map((size) => (
          <Button key={size} size={size} variant="outline" aria-label={`size ${size}`}>
            {size.startsWith("icon") ? <Icons.GearIcon /> : size}
          </Button>
        ))}
        <Button disabled>disabled</Button>
        <Button asChild variant="secondary">
          <a href="#kit">as link</a>
        </Button>
      </Section>
      <Section name="fields">
        <div className="flex w-56 flex-col gap-2">
          <Label htmlFor="kit-name">Name</Label>
          <Input id="kit-name" placeholder="Type here" />
        </div>
        <div className="flex w-56 flex-col gap-2">
          <Label htmlFor="kit-invalid">Invalid</Label>
          <Input id="kit-invalid" aria-invalid defaultValue="not an address" data-testid="invalid-input" />
        </div>
        <Input className="w-40" disabled placeholder="Disabled" />
        <Textarea className="w-64" placeholder="A text area grows with its content" />
      </Section>
      <Section name="card">
        <Card className="w-80">
          <CardHeader>
            <CardTitle>Card title</CardTitle>
            <CardDescription>Card description</CardDescription>
            <CardAction>
              <Badge variant="outline">Action</Badge>
            </CardAction>
          </CardHeader>
          <CardContent>Content</CardContent>
          <CardFooter>
            <Button size="sm">Footer</Button>
          </CardFooter>
        </Card>
      </Section>
      <Section name="badge">
        {BADGE_VARIANTS.map((variant) => (
          <Badge key={variant} variant={variant}>
            {variant}
          </Badge>
        ))}
      </Section>
      <Section name="popups">
        <Dialog>
          <DialogTrigger asChild>
            <Button variant="outline">Open dialog</Button>
          </DialogTrigger>
          <DialogContent>
            <DialogHeader>
              <DialogTitle>Dialog title</DialogTitle>
              <DialogDescription>Dialog description</DialogDescription>
            </DialogHeader>
            <DialogFooter>
              <DialogClose asChild>
                <Button variant="outline">Cancel</Button>
              </DialogClose>
              <Button variant="destructive">Delete</Button>
            </DialogFooter>
          </DialogContent>
        </Dialog>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="outline" aria-label="Open menu">
              <Icons.EllipsisIcon />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuItem>
              <Icons.PencilIcon />
              Rename
            </DropdownMenuItem>
            <DropdownMenuItem variant="destructive">
              <Icons.TrashIcon />
              Delete
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
        <Select defaultValue="Dentist">
          <SelectTrigger aria-label="Role">
            <SelectValue placeholder="Select a role" />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="Dentist">Dentist</SelectItem>
            <SelectItem value="Hygienist">Hygienist</SelectItem>
          </SelectContent>
        </Select>
        <Select>
          <SelectTrigger size="sm" aria-label="System">
            <SelectValue placeholder="Select a system" />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="Exact">ExACT</SelectItem>
          </SelectContent>
        </Select>
        <Tooltip>
          <TooltipTrigger asChild>
            <Button variant="ghost">Hover me</Button>
          </TooltipTrigger>
          <TooltipContent>Tooltip text</TooltipContent>
        </Tooltip>
      </Section>
      <Section name="tabs">
        <Tabs defaultValue="summary" className="w-80">
          <TabsList>
            <TabsTrigger value="summary">Summary</TabsTrigger>
            <TabsTrigger value="transcript">Transcript</TabsTrigger>
          </TabsList>
          <TabsContent value="summary">Summary panel</TabsContent>
          <TabsContent value="transcript">Transcript panel</TabsContent>
        </Tabs>
      </Section>
      <Section name="scroll">
        <ScrollArea className="h-24 w-56 rounded-md border">
          <div className="p-2 text-sm">
            {Array.from({ length: 20 }, (_, i) => (
              <div key={i}>Line {i + 1}</div>
            ))}
          </div>
        </ScrollArea>
        <div className="flex w-40 flex-col gap-2">
          <Skeleton className="h-4 w-full" />
          <Skeleton className="h-4 w-2/3" />
        </div>
        <Separator orientation="vertical" className="h-10" />
        <span className="shimmer text-sm font-medium">Shimmering text</span>
        <span className="fade-in text-sm">Faded in</span>
        <span className="pulse-dot size-2 rounded-full bg-emerald-500" />
      </Section>
      <Section name="icons">
        {ICON_NAMES.map((name) => {
          const Icon = Icons[name] as typeof Icons.CheckIcon;
          return <Icon key={name} aria-label={name} />;
        })}
        <Icons.Spinner />
        {DRAWINGS.map((Drawing, i) => (
          <Drawing key={i} className="text-[#A8A29E]" />
        ))}
      </Section>
      <Section name="pictures">
        <img src={pictures.darkWordmark} alt="Kelm" className="h-6" />
        <div className="rounded bg-stone-800 p-2">
          <img src={pictures.whiteWordmark} alt="Kelm" className="h-6" />
        </div>
        <img src={pictures.emblem} alt="Agent" className="size-6" />
        <img src={pictures.star} alt="" className="size-6" />
        <img src={pictures.check} alt="Setup complete" className="size-8" />
        <img src={pictures.maze} alt="Maze background" className="h-12" />
        <img src={pictures.mic} alt="Microphone usage illustration" className="h-12" />
        <img src={pictures.logoMono} alt="" className="size-8" />
      </Section>
      <Section name="markdown">
        <Markdown className="w-full">
          {
            "## Note\n\n- **Bold** item and ~~old~~ text\n- [x] task\n\n| Tooth | Depth |\n|---|---|\n| 16 | 3 |\n\nSee https://example.org"
          }
        </Markdown>
      </Section>
      <Section name="qr">
        <QrCodeView data="https://relay.example/phone/session" size={120} />
      </Section>
      <Section name="toasts">
        <Button variant="outline" onClick={() => toast("Template saved")}>
          Plain toast
        </Button>
        <Button variant="outline" onClick={() => toast.error("Save failed", { description: "HTTP 500" })}>
          Error toast
        </Button>
      </Section>
    </div>
  );
}

function SidebarState() {
  const { state, isMobile, openMobile } = useSidebar();
  return (
    <div
      data-testid="sidebar-state"
      data-state={state}
      data-mobile={String(isMobile)}
      data-open-mobile={String(openMobile)}
    >
      {state}
    </div>
  );
}

function SidebarDemo() {
  const [active, setActive] = useState("home");
  return (
    <SidebarProvider className="bg-[#F5F5F5]">
      <Sidebar variant="floating" collapsible="offcanvas">
        <SidebarHeader>
          <img src={pictures.darkWordmark} alt="Kelm" className="h-6 w-auto self-start" />
        </SidebarHeader>
        <SidebarContent>
          <SidebarGroup>
            <SidebarGroupLabel>Navigation</SidebarGroupLabel>
            <SidebarGroupContent>
              <SidebarMenu>
                {[
                  ["home", "Home", Icons.HomeDrawing],
                  ["notes", "Appointment Notes", Icons.AppointmentNotesDrawing],
                ].map(([key, label, Drawing]) => {
                  const Icon = Drawing as typeof Icons.HomeDrawing;
                  return (
                    <SidebarMenuItem key={key as string}>
                      <SidebarMenuButton
                        isActive={active === key}
                        tooltip={label as string}
                        onClick={() => setActive(key as string)}
                      >
                        <Icon className="text-[#A8A29E]" />
                        <span>{label as string}</span>
                      </SidebarMenuButton>
                    </SidebarMenuItem>
                  );
                })}
                <SidebarMenuItem>
                  <SidebarMenuButton variant="outline" size="sm">
                    Outline small
                  </SidebarMenuButton>
                </SidebarMenuItem>
              </SidebarMenu>
            </SidebarGroupContent>
          </SidebarGroup>
        </SidebarContent>
        <SidebarFooter>
          <SidebarMenuButton size="lg">
            <Icons.GearIcon />
            <span>Settings</span>
          </SidebarMenuButton>
        </SidebarFooter>
      </Sidebar>
      <SidebarInset className="bg-[#F5F5F5] p-4">
        <SidebarTrigger />
        <SidebarState />
      </SidebarInset>
    </SidebarProvider>
  );
}

const PROBE_PATHS = ["/user/me", "/user/settings", "/appointments"];

function RenewalProbe() {
  const results = useQueries({
    queries: PROBE_PATHS.map((path) => ({ queryKey: ["probe", path], queryFn: () => apiFetch(path), retry: false })),
  });
  return (
    <ul>
      {results.map((result, i) => (
        <li
          key={PROBE_PATHS[i]}
          data-path={PROBE_PATHS[i]}
          data-status={result.status}
          data-error={result.error?.message ?? ""}
        >
          {PROBE_PATHS[i]}: {result.status}
        </li>
      ))}
    </ul>
  );
}

function SettingsPage() {
  const [open, setOpen] = useState(true);
  return (
    <div className="min-h-svh bg-[#F5F5F5] p-4">
      <Button onClick={() => setOpen(true)}>Settings</Button>
      <SettingsDialog open={open} onOpenChange={setOpen} initialTab="charting" />
    </div>
  );
}

function TemplatesPage() {
  const [openId, setOpenId] = useState<string | null>(null);
  return (
    <div className="min-h-svh bg-[#F5F5F5]">
      {openId ? (
        <NoteTemplateEditor templateId={openId} onBack={() => setOpenId(null)} />
      ) : (
        <NoteTemplatesListView onOpenTemplate={setOpenId} />
      )}
    </div>
  );
}

const PAGES: Record<string, () => ReactNode> = {
  kit: KitGallery,
  sidebar: SidebarDemo,
  renewal: RenewalProbe,
  settings: SettingsPage,
  templates: TemplatesPage,
  chat: ChatPage,
  perio: PerioPage,
  session: SessionPage,
  appointment: AppointmentPage,
};

// The overlay window's address, as the native side opens it, gets the overlay card.
const Page = new URLSearchParams(window.location.search).has("overlay")
  ? ProgressOverlay
  : (PAGES[window.location.hash.slice(1)] ?? KitGallery);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <Page />
      <Toaster />
    </QueryClientProvider>
  </StrictMode>,
);
