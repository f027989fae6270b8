// A QR code drawn as vector graphics with the emblem in its centre. Its library is fetched when a
// code is first drawn (the phone dialog only); the area keeps its size meanwhile.

import { useEffect, useRef } from "react";
import type { Options } from "qr-code-styling";
import { pictures } from "./pictures";

export const QR_CODE_STYLE: Omit<Options, "data" | "width" | "height"> = {
  type: "svg",
  margin: 0,
  qrOptions: { errorCorrectionLevel: "Q" },
  dotsOptions: { type: "dots", color: "#222222" },
  cornersSquareOptions: { type: "extra-rounded", color: "#222222" },
  cornersDotOptions: { type: "dot", color: "#222222" },
  backgroundOptions: { color: "transparent" },
  image: pictures.logoMono,
  imageOptions: { imageSize: 0.5, margin: 8, hideBackgroundDots: true, crossOrigin: "anonymous" },
};

export const loadQrCodeLibrary = () => import("qr-code-styling");

export function QrCodeView({ data, size = 200 }: { data: string; size?: number }) {
  const area = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    let current = true;
    void loadQrCodeLibrary().then(({ default: QRCodeStyling }) => {
      if (!current) return;
      const code = new QRCodeStyling({ ...QR_CODE_STYLE, data, width: size, height: size });
      element.replaceChildren();
      code.append(element);
    });
    return () => {
      current = false;
      element.replaceChildren();
    };
  }, [data, size]);
  return <div data-slot="qr-code" ref={area} style={{ width: size, height: size }} />;
}
