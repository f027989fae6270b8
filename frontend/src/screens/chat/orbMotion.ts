// The audio orb's particles and its response to the microphone level.

export interface OrbParticle {
  z: number;
  y: number;
  color: string;
}

function fraction(i: number, k: number): number {
  const value = Math.sin(i * 12.9898 + k * 78.233 + k) * 43758.5453;
  return value - Math.floor(value);
}

const CALM: [number[], number[]] = [
  [0x60, 0xa5, 0xfa],
  [0x38, 0xbd, 0xf8],
];
const MUTED: [number[], number[]] = [
  [0xe1, 0x1d, 0x48],
  [0xf4, 0x3f, 0x5e],
];

export function orbParticles(count: number, muted: boolean): OrbParticle[] {
  const [from, to] = muted ? MUTED : CALM;
  const particles: OrbParticle[] = [];
  for (let i = 0; i < count; i += 1) {
    const t = fraction(i, 3);
    const [r, g, b] = from.map((channel, c) => Math.round(channel + (to[c] - channel) * t));
    particles.push({ z: fraction(i, 1) * 360, y: fraction(i, 2) * 360, color: `rgb(${r} ${g} ${b})` });
  }
  return particles;
}

const QUIET = 0.011;

/** The root mean square of time-domain bytes around 128. */
export function levelOf(bytes: Uint8Array): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (const byte of bytes) {
    const v = (byte - 128) / 128;
    sum += v * v;
  }
  return Math.sqrt(sum / bytes.length);
}

/** One animation frame: the scale moves towards the level's target. */
export function nextOrbScale(current: number, level: number): number {
  const target = level <= QUIET ? 1 : 1 + 0.2 * Math.pow(Math.min(1, (level - QUIET) / 0.092), 0.52);
  const step = level > QUIET ? 0.42 : 0.48;
  return current + (target - current) * step;
}
