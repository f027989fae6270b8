import type { MouseEvent } from "react";
import { settings } from "@/config";
import { Button } from "@/ui/Button";
import { openOutside } from "@/ui/outsideLink";
import { pictures } from "@/ui/pictures";

function SiteLink({ path, children }: { path: string; children: string }) {
  const href = `${settings.websiteOrigin}${path}`;
  // Opens outside the page, as every outside link of the page does.
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openOutside(href);
  };
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" onClick={onClick} className="underline">
      {children}
    </a>
  );
}

export function WelcomeStep({ onGetStarted }: { onGetStarted: () => void }) {
  return (
    <div data-screen="welcome" className="relative flex h-svh w-full items-center justify-center overflow-hidden">
      <img src={pictures.maze} alt="Maze background" className="absolute inset-0 size-full object-cover" />
      <div className="absolute inset-0 bg-gradient-to-t from-black/80 via-black/30 to-transparent" />
      <div className="relative flex flex-col items-center gap-5 px-6 text-center text-white">
        <img src={pictures.whiteWordmark} alt="Kelm" className="h-12 w-auto" />
        <h1 className="text-4xl font-semibold">Welcome to Kelm</h1>
        <p className="max-w-md text-lg text-white/90">
          Your digital assistant that can listen and takeover your mundane admin.
        </p>
        <Button size="lg" className="px-8 text-base" onClick={onGetStarted}>
          Get Started
        </Button>
      </div>
      <p className="absolute bottom-6 left-1/2 -translate-x-1/2 text-xs whitespace-nowrap text-white/60">
        By using Kelm, you agree to our <SiteLink path="/terms">Terms</SiteLink> and have read our{" "}
        <SiteLink path="/privacy-policy">Privacy Policy</SiteLink>
      </p>
    </div>
  );
}
