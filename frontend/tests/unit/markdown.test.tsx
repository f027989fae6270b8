import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { toast } from "sonner";
import { installHost } from "./fakes";
import { Markdown } from "@/ui/Markdown";
import { LINK_NOT_OPENED, openOutside, outsideLinkTarget } from "@/ui/outsideLink";

vi.mock("sonner", () => ({ toast: { error: vi.fn() } }));

describe("markdown", () => {
  it("renders the common extensions and never raw HTML", () => {
    const { container } = render(
      <Markdown>
        {
          "## Plan\n\n- [x] **done** ~~old~~\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n<img src=x onerror=alert(1)><script>bad()</script>\n\nsee https://example.org"
        }
      </Markdown>,
    );
    expect(container.querySelector("h2")?.textContent).toBe("Plan");
    expect(container.querySelector("input[type=checkbox]")).not.toBeNull();
    expect(container.querySelector("del")?.textContent).toBe("old");
    expect(container.querySelectorAll("td")).toHaveLength(2);
    expect(container.querySelector("img, script")).toBeNull();
    expect(screen.getByRole("link", { name: "https://example.org" })).toBeTruthy();
  });

  it.each([
    ["[site](https://example.org/a)", "https://example.org/a"],
    ["[mail](mailto:a@b.co)", "mailto:a@b.co"],
    ["[here](/terms)", null],
    ["[frag](#top)", null],
    ["[js](javascript:alert(1))", null],
    ["[file](file:///etc/passwd)", null],
  ])("a click on %s opens %s outside and never navigates the page", (source, opened) => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const before = window.location.href;
    const { container } = render(<Markdown>{source}</Markdown>);
    const link = container.querySelector("a")!;
    const notPrevented = fireEvent.click(link);
    expect(notPrevented).toBe(false);
    expect(window.location.href).toBe(before);
    expect(link.getAttribute("target")).toBe("_blank");
    if (opened) expect(open).toHaveBeenCalledWith(opened, "_blank", "noopener,noreferrer");
    else expect(open).not.toHaveBeenCalled();
  });

  it("in the shell hands a link to the system's opener and shows its failure; a browser opens it", async () => {
    const opened = vi.spyOn(window, "open").mockReturnValue(null);
    openOutside("https://kelm.example/terms");
    expect(opened).toHaveBeenCalledWith("https://kelm.example/terms", "_blank", "noopener,noreferrer");
    opened.mockClear();

    const host = installHost((cmd) =>
      cmd === "plugin:opener|open_url"
        ? new Error("The system's opener (xdg-open) could not open https://kelm.example/terms: it ended with status 3")
        : undefined,
    );
    try {
      openOutside("https://kelm.example/terms");
      await vi.waitFor(() => expect(toast.error).toHaveBeenCalled());
      expect(host.posted.map((m) => [m.cmd, m.args])).toEqual([
        ["plugin:opener|open_url", { url: "https://kelm.example/terms" }],
      ]);
      expect(toast.error).toHaveBeenCalledWith(LINK_NOT_OPENED, {
        description: "The system's opener (xdg-open) could not open https://kelm.example/terms: it ended with status 3",
      });
      expect(opened).not.toHaveBeenCalled();
    } finally {
      delete window.__KELM_HOST__;
      opened.mockRestore();
    }
  });

  it("accepts only absolute outside addresses", () => {
    expect([
      outsideLinkTarget("tel:+6491234"),
      outsideLinkTarget("HTTPS://X.ORG"),
      outsideLinkTarget(""),
      outsideLinkTarget("data:text/html,x"),
    ]).toStrictEqual(["tel:+6491234", "https://x.org/", null, null]);
  });
});
