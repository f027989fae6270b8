// Markdown with the common extensions (tables, strike-through, task lists, bare links).
// Raw HTML in the text is never rendered, and a link never navigates the page itself:
// http(s), mailto and tel links open outside the page, anything else does nothing.

import type { ComponentProps, MouseEvent } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { toast } from "sonner";
import { invoke, isInDesktopShell } from "@/bridge/bridge";
import { errorText } from "@/errors";
import { cn } from "./cn";

const OUTSIDE_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

/** The address when it may be opened outside the page, else null. */
export function outsideLinkTarget(href: string | undefined | null): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return OUTSIDE_SCHEMES.has(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

export const LINK_NOT_OPENED = "Could not open the link";

/**
 * In the desktop shell the system's opener takes the address and says whether it could open
 * it: a failure is shown, not dropped. In a browser the browser opens it.
 */
export function openOutside(href: string | undefined | null): void {
  const target = outsideLinkTarget(href);
  if (!target) return;
  if (!isInDesktopShell()) {
    window.open(target, "_blank", "noopener,noreferrer");
    return;
  }
  invoke("plugin:opener|open_url", { url: target }).catch((failure) =>
    toast.error(LINK_NOT_OPENED, { description: errorText(failure) }),
  );
}

function SafeLink({ href, children, node: _node, ...props }: ComponentProps<"a"> & { node?: unknown }) {
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openOutside(href);
  };
  return (
    <a
      {...props}
      href={outsideLinkTarget(href) ?? undefined}
      target="_blank"
      rel="noopener noreferrer"
      onClick={onClick}
      onAuxClick={onClick}
    >
      {children}
    </a>
  );
}

export interface MarkdownProps {
  children: string;
  className?: string;
  components?: Components;
}

export function Markdown({ children, className, components }: MarkdownProps) {
  return (
    <div
      data-slot="markdown"
      className={cn(
        "text-sm leading-relaxed break-words",
        "[&_h1]:mt-4 [&_h1]:text-xl [&_h1]:font-semibold [&_h2]:mt-3 [&_h2]:text-base [&_h2]:font-semibold [&_h3]:mt-2 [&_h3]:text-sm [&_h3]:font-semibold",
        "[&_p]:my-1 [&_ul]:my-1 [&_ol]:my-1 [&_ul]:list-disc [&_ol]:list-decimal [&_ul]:pl-6 [&_ol]:pl-6 [&_strong]:font-semibold",
        "[&_a]:text-blue-600 [&_a:hover]:underline [&_code]:rounded [&_code]:bg-muted [&_code]:px-1 [&_code]:text-[85%]",
        "[&_pre]:my-2 [&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:bg-muted [&_pre]:p-3 [&_pre]:text-xs [&_pre_code]:bg-transparent [&_pre_code]:p-0",
        "[&_blockquote]:border-l-2 [&_blockquote]:pl-3 [&_blockquote]:text-muted-foreground [&_hr]:my-4",
        "[&_table]:my-2 [&_table]:w-full [&_table]:border-collapse [&_table]:text-xs [&_td]:border [&_td]:px-2 [&_td]:py-1 [&_td]:text-left [&_th]:border [&_th]:px-2 [&_th]:py-1 [&_th]:text-left",
        className,
      )}
    >
      <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml components={{ ...components, a: SafeLink }}>
        {children}
      </ReactMarkdown>
    </div>
  );
}
