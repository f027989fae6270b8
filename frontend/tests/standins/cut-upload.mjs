// An upload cut mid-body, as a sender that goes away (a closed program, a dropped line) leaves
// one: the headers say `size` bytes, `sent` of them go, then the connection is torn down.
import net from "node:net";

/**
 * PUTs to `address` (http) and cuts the upload after `sent` of `size` bytes, once `readyToCut`
 * says so (by default as soon as they are written). The headers ask for "100 Continue", so the
 * body goes only once the server has read them: it holds a request that never ends. The cut is a
 * reset, which reaches the server at once (a close would first hand over what the loopback's
 * buffers still hold).
 * @param {string} address
 * @param {{ size: number, sent: number, readyToCut?: () => Promise<unknown> }} upload
 * @returns {Promise<void>}
 */
export function cutUpload(address, { size, sent, readyToCut }) {
  const url = new URL(address);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(url.port), url.hostname);
    let answered = "";
    socket.on("error", reject);
    socket.on("connect", () => {
      socket.write(
        [
          `PUT ${url.pathname}${url.search} HTTP/1.1`,
          `Host: ${url.host}`,
          "Content-Type: audio/webm",
          "x-amz-server-side-encryption: AES256",
          `Content-Length: ${size}`,
          "Expect: 100-continue",
          "",
          "",
        ].join("\r\n"),
      );
    });
    socket.on("data", (chunk) => {
      if (answered.includes("100 Continue")) return;
      answered += chunk.toString("latin1");
      if (!answered.includes("100 Continue")) return;
      socket.write(Buffer.alloc(sent, 1), async () => {
        try {
          await readyToCut?.();
          socket.resetAndDestroy();
          resolve();
        } catch (failure) {
          socket.destroy();
          reject(failure);
        }
      });
    });
  });
}
