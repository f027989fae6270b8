import { describe, expect, it, vi } from "vitest";
import type { UserRecord } from "@/cloud/records";
import {
  clinicOf,
  prefillProfile,
  profileToSave,
  systemName,
  validateProfile,
  type ProfileForm,
} from "@/screens/onboarding/ProfileStep";
import { firstOnboardingStep } from "@/state/onboardingStatus";
import { guardFor } from "@/state/navigationGuard";

const empty: ProfileForm = {
  firstName: "",
  lastName: "",
  email: "",
  role: "",
  clinicName: "",
  pmsSystem: "",
  pmsUsername: "",
};

const user = (fields: Partial<UserRecord>): UserRecord => ({
  id: "u1",
  email: "ana@clinic.co",
  firstName: "",
  lastName: "",
  memberships: [],
  ...fields,
});

describe("where the onboarding starts", () => {
  it.each([
    [null, "welcome"],
    [user({}), "profile"],
    [user({ firstName: "Ana" }), "profile"],
    [user({ firstName: "Ana", lastName: "Ruiz" }), "charting"],
  ] as const)("%j starts at %s", (record, step) => {
    expect(firstOnboardingStep(record)).toBe(step);
  });
});

describe("the profile form", () => {
  it("collects every error at once", () => {
    expect(validateProfile({ ...empty, firstName: "  " })).toStrictEqual({
      firstName: "First name is required",
      lastName: "Last name is required",
      email: "Email is required",
      role: "Please select a role",
      pmsSystem: "Please select a patient management system",
    });
  });

  it.each(["jo smith@clinic.co", "jo@cliniccom", "jo@@clinic.co"])("refuses the address %j", (email) => {
    const form = { ...empty, firstName: "A", lastName: "B", email, role: "Dentist", pmsSystem: "Exact" };
    expect(validateProfile(form)).toStrictEqual({ email: "Please enter a valid email address" });
  });

  it("fills only the empty fields, from the user and the first membership", () => {
    const record = user({
      firstName: "Ana",
      lastName: "Ruiz",
      memberships: [
        { role: "Hygienist", clinicId: "c1", companyName: "Smile", pmsSystem: "Exact", pmsUsername: "aruiz" },
        { role: "Dentist", clinicId: "c2", companyName: "Other", pmsSystem: "Dentrix", pmsUsername: null },
      ],
    });
    expect(prefillProfile({ ...empty, firstName: "Anna" }, record)).toStrictEqual({
      firstName: "Anna",
      lastName: "Ruiz",
      email: "ana@clinic.co",
      role: "Hygienist",
      clinicName: "Smile",
      pmsSystem: "Exact",
      pmsUsername: "aruiz",
    });
  });

  it.each([
    [[], { clinicId: "", clinicName: "" }],
    [
      [{ role: "Dentist", clinicId: "c9", companyName: null, pmsSystem: "Exact", pmsUsername: null }],
      { clinicId: "c9", clinicName: "" },
    ],
  ])("the clinic of memberships %j", (memberships, clinic) => {
    expect(clinicOf(user({ memberships }))).toStrictEqual(clinic);
  });

  it("saves trimmed texts with the first membership's clinic id", () => {
    const form = {
      firstName: " Ana ",
      lastName: " Ruiz",
      email: "ana@clinic.co ",
      role: "Dentist",
      clinicName: " Smile ",
      pmsSystem: "Exact",
      pmsUsername: " aruiz ",
    };
    expect(JSON.stringify(profileToSave(form, "c1"))).toBe(
      JSON.stringify({
        firstName: "Ana",
        lastName: "Ruiz",
        email: "ana@clinic.co",
        role: "Dentist",
        clinicId: "c1",
        companyName: "Smile",
        pmsSystem: "Exact",
        pmsUsername: "aruiz",
      }),
    );
  });

  it.each([
    ["Exact", "EXACT"],
    ["Dentrix", "Dentrix"],
  ])("the system %s is named %s", (value, name) => {
    expect(systemName(value)).toBe(name);
  });
});

describe("the navigation guard", () => {
  const action = vi.fn();
  const draft = { active: true as const, onDiscardDraft: vi.fn() };
  it.each([
    [false, null, null],
    [true, null, "appointment-session"],
    [true, draft, "appointment-session"],
    [false, draft, "unsaved-draft"],
  ] as const)("session %s, draft %j: %s", (session, guard, kind) => {
    expect(guardFor(session, guard, action)?.kind ?? null).toBe(kind);
  });
});
