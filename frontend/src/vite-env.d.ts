/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_KELM_API_ORIGIN?: string;
  readonly VITE_KELM_RELAY_ORIGIN?: string;
  readonly VITE_KELM_SPEECH_ORIGIN?: string;
  readonly VITE_KELM_WEBSITE_ORIGIN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
