import { Button } from "@/ui/Button";
import { NewNoteDrawing, SidebarToggleDrawing } from "@/ui/Icons";
import { useSidebar } from "@/ui/Sidebar";

export function CollapsedSidebarToolbar({ onNewChat }: { onNewChat: () => void }) {
  const { state, isMobile, openMobile, toggleSidebar } = useSidebar();
  const collapsed = isMobile ? !openMobile : state === "collapsed";
  if (!collapsed) return null;
  return (
    <div
      data-part="collapsed-toolbar"
      className="absolute top-3 left-3 z-20 flex items-center gap-1 rounded-lg border bg-white p-1 shadow-sm"
    >
      <Button variant="ghost" size="icon-sm" aria-label="Open sidebar" onClick={toggleSidebar}>
        <SidebarToggleDrawing className="text-[#A8A29E]" />
      </Button>
      <Button variant="ghost" size="icon-sm" aria-label="New chat" onClick={onNewChat}>
        <NewNoteDrawing className="text-[#A8A29E]" />
      </Button>
    </div>
  );
}
