// The page's pictures. The SVGs travel inside the script as data addresses; the PNGs
// are assets under /assets/ whose names carry a content hash.

import darkWordmark from "./pictures/dark-wordmark.svg";
import whiteWordmark from "./pictures/white-wordmark.svg";
import emblem from "./pictures/emblem.svg";
import maze from "./pictures/maze.png";
import mic from "./pictures/mic.png";
import check from "./pictures/check.png";
import star from "./pictures/1.png";
import logoMono from "./pictures/logo-mono.png";

export const pictures = {
  /** 216 x 72, the sidebar header ("Kelm"). */
  darkWordmark,
  /** 133 x 50, the welcome and onboarding steps. */
  whiteWordmark,
  /** 128 x 128, the home screen and the assistant's avatar ("Agent"). */
  emblem,
  /** 1068 x 706, the welcome and onboarding background ("Maze background"). */
  maze,
  /** 1308 x 894, the microphone onboarding step ("Microphone usage illustration"). */
  mic,
  /** 180 x 180, the last onboarding step ("Setup complete"). */
  check,
  /** 72 x 72, the home screen's start card. */
  star,
  /** 169 x 169, the centre of the phone-link QR code. */
  logoMono,
} as const;
