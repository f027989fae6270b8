import { describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { act, renderHook, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { installFetch, json } from "./fakes";

vi.mock("sonner", () => {
  const toast = Object.assign(vi.fn(), { error: vi.fn() });
  return { toast };
});

async function load(cached?: string) {
  vi.resetModules();
  localStorage.setItem("kelm_access_token", "tok");
  if (cached !== undefined) localStorage.setItem("kelm_user_settings", cached);
  const settings = await import("@/cloud/settings");
  const { queryClient } = await import("@/cloud/client");
  const { toast } = await import("sonner");
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
  );
  return { ...settings, queryClient, toast: vi.mocked(toast), wrapper };
}

const stored = () => JSON.parse(localStorage.getItem("kelm_user_settings") ?? "null");

describe("reading settings", () => {
  it.each([
    [
      '{"perioUpperTopLocation":"palatal"}',
      { perioUpperTopLocation: "palatal", perioLowerTopLocation: "buccal", schemaVersion: 1 },
    ],
    [
      '{"perioUpperTopLocation":"lingual","perioLowerTopLocation":"palatal","schemaVersion":"2"}',
      { perioUpperTopLocation: "buccal", perioLowerTopLocation: "buccal", schemaVersion: 1 },
    ],
    [
      '{"perioLowerTopLocation":"lingual","schemaVersion":3,"extra":true}',
      { perioUpperTopLocation: "buccal", perioLowerTopLocation: "lingual", schemaVersion: 3 },
    ],
    [
      '{"perioUpperTopLocation":null,"perioLowerTopLocation":{"x":1}}',
      { perioUpperTopLocation: "buccal", perioLowerTopLocation: "buccal", schemaVersion: 1 },
    ],
    ["", null],
    ["{not json", null],
    ["[1,2]", null],
    ["null", null],
    ['"palatal"', null],
  ])("a cached copy %s reads as %j", async (text, expected) => {
    const { readCachedUserSettings } = await load(text);
    expect(readCachedUserSettings()).toStrictEqual(expected);
  });

  it("gives the layout of the cached copy to a perio run, the defaults without one", async () => {
    let settings = await load('{"perioUpperTopLocation":"palatal","perioLowerTopLocation":"lingual"}');
    expect(settings.perioLayoutFromSettings()).toStrictEqual({ upperTop: "palatal", lowerTop: "lingual" });
    settings = await load('{"perioUpperTopLocation":"PALATAL"}');
    expect(settings.perioLayoutFromSettings()).toStrictEqual({ upperTop: "buccal", lowerTop: "buccal" });
    localStorage.removeItem("kelm_user_settings");
    expect(settings.perioLayoutFromSettings()).toStrictEqual({ upperTop: "buccal", lowerTop: "buccal" });
  });

  it("validates what the service answers before caching it", async () => {
    const { useUserSettings, wrapper } = await load();
    installFetch(() => json(200, { perioUpperTopLocation: "palatal", perioLowerTopLocation: "top", schemaVersion: 1 }));
    const { result } = renderHook(() => useUserSettings(), { wrapper });
    await waitFor(() => expect(result.current.isFetched).toBe(true));
    expect(result.current.data).toStrictEqual({
      perioUpperTopLocation: "palatal",
      perioLowerTopLocation: "buccal",
      schemaVersion: 1,
    });
    expect(stored()).toStrictEqual(result.current.data);
  });
});

describe("saving a change", () => {
  it("takes effect at once, sends only the change and keeps the service's answer", async () => {
    const { useUserSettings, useUpdateUserSettings, getUserSettingsSnapshot, wrapper, toast } = await load(
      '{"perioUpperTopLocation":"buccal","perioLowerTopLocation":"buccal","schemaVersion":1}',
    );
    let answer!: (response: Response) => void;
    const requests = installFetch(() => new Promise<Response>((resolve) => (answer = resolve)));
    const { result } = renderHook(() => ({ query: useUserSettings(), update: useUpdateUserSettings() }), { wrapper });
    act(() => result.current.update.mutate({ perioLowerTopLocation: "lingual" }));
    await waitFor(() => expect(result.current.query.data?.perioLowerTopLocation).toBe("lingual"));
    expect(getUserSettingsSnapshot().perioLowerTopLocation).toBe("lingual");
    await waitFor(() => expect(requests).toHaveLength(1));
    expect([requests[0].method, requests[0].path, requests[0].rawBody]).toStrictEqual([
      "PATCH",
      "/api/user/settings",
      '{"perioLowerTopLocation":"lingual"}',
    ]);
    answer(json(200, { perioUpperTopLocation: "palatal", perioLowerTopLocation: "lingual", schemaVersion: 2 }));
    await waitFor(() => expect(result.current.update.isSuccess).toBe(true));
    expect(result.current.query.data).toStrictEqual({
      perioUpperTopLocation: "palatal",
      perioLowerTopLocation: "lingual",
      schemaVersion: 2,
    });
    expect(stored()).toStrictEqual(result.current.query.data);
    expect(toast).toHaveBeenCalledWith("Layout saved");
  });

  it.each([
    ["an empty 204", () => json(204)],
    ["an empty 200", () => new Response("", { status: 200 })],
  ])("a save answered with %s keeps the change for the next perio run", async (_name, answer) => {
    const { useUserSettings, useUpdateUserSettings, getUserSettingsSnapshot, perioLayoutFromSettings, wrapper, toast } =
      await load('{"perioUpperTopLocation":"buccal","perioLowerTopLocation":"buccal","schemaVersion":1}');
    installFetch(answer);
    const { result } = renderHook(() => ({ query: useUserSettings(), update: useUpdateUserSettings() }), { wrapper });
    act(() => result.current.update.mutate({ perioUpperTopLocation: "palatal", perioLowerTopLocation: "lingual" }));
    await waitFor(() => expect(result.current.update.isSuccess).toBe(true));
    expect(result.current.query.data).toStrictEqual({
      perioUpperTopLocation: "palatal",
      perioLowerTopLocation: "lingual",
      schemaVersion: 1,
    });
    expect(getUserSettingsSnapshot().perioUpperTopLocation).toBe("palatal");
    expect(perioLayoutFromSettings()).toStrictEqual({ upperTop: "palatal", lowerTop: "lingual" });
    expect(toast).toHaveBeenCalledWith("Layout saved");
  });

  it.each([
    [
      "with data held, rolls back to it",
      '{"perioUpperTopLocation":"palatal","perioLowerTopLocation":"buccal","schemaVersion":1}',
      "palatal",
    ],
    ["with no data held, keeps the chosen value", undefined, "buccal"],
  ])("a failed save %s and shows the failure", async (_name, cached, after) => {
    const { useUserSettings, useUpdateUserSettings, wrapper, toast, queryClient } = await load(cached);
    if (cached === undefined) localStorage.removeItem("kelm_access_token");
    installFetch(() => json(500, { error: "Settings store unavailable" }));
    const { result } = renderHook(() => ({ query: useUserSettings(), update: useUpdateUserSettings() }), { wrapper });
    act(() => result.current.update.mutate({ perioUpperTopLocation: cached ? "buccal" : "palatal" }));
    await waitFor(() => expect(result.current.update.isError).toBe(true));
    const expected = cached ? after : "palatal";
    expect(
      queryClient.getQueryData<{ perioUpperTopLocation: string }>(["user", "settings"])?.perioUpperTopLocation,
    ).toBe(expected);
    expect(stored().perioUpperTopLocation).toBe(expected);
    expect(toast.error).toHaveBeenCalledWith("Settings store unavailable");
  });
});

describe("speech cost", () => {
  it.each([
    ["nova-3-medical", 60_000, 4800],
    ["nova-3-medical", 90_000, 7200],
    ["nova-3-medical", 10, 1],
    ["nova-3-medical", 6, 0],
    ["nova-3-medical", 0, 0],
    ["nova-3-medical", -5000, 0],
    ["nova-3-medical", Number.NaN, 0],
    ["nova-3-medical", Number.POSITIVE_INFINITY, 0],
    ["nova-2", 60_000, 0],
  ])("%s for %d ms costs %d micro-dollars", async (model, ms, cost) => {
    const { estimateSttCostMicroUsd } = await load();
    expect(estimateSttCostMicroUsd(model, ms)).toBe(cost);
  });
});
