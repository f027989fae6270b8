// The profile form of the onboarding. Fields the user has not typed in take the user's
// record as it arrives; the clinic is the first membership's, so a user who has one is
// never saved with an empty clinic id.

import { useEffect, useState, type ReactNode } from "react";
import { useMe, useUpdateProfile } from "@/cloud/auth";
import type { ProfileBody, UserRecord } from "@/cloud/records";
import { errorText } from "@/errors";
import { Button } from "@/ui/Button";
import { Input } from "@/ui/Input";
import { Label } from "@/ui/Label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/ui/Select";
import { cn } from "@/ui/cn";
import { EMAIL_PATTERN } from "./emailAddress";

export interface ProfileForm {
  firstName: string;
  lastName: string;
  email: string;
  role: string;
  clinicName: string;
  pmsSystem: string;
  pmsUsername: string;
}

export type ProfileErrors = Partial<Record<"firstName" | "lastName" | "email" | "role" | "pmsSystem", string>>;

export const ROLE_OPTIONS = ["Dentist", "Hygienist"] as const;

export const PMS_OPTIONS: readonly { value: string; label: string; available: boolean }[] = [
  { value: "Exact", label: "ExACT", available: true },
  { value: "Dentrix", label: "Dentrix", available: false },
  { value: "Dentally", label: "Dentally", available: false },
  { value: "Oryx", label: "Oryx", available: false },
  { value: "Eaglesoft", label: "Eaglesoft", available: false },
];

const EMPTY_FORM: ProfileForm = {
  firstName: "",
  lastName: "",
  email: "",
  role: "",
  clinicName: "",
  pmsSystem: "",
  pmsUsername: "",
};

export function systemName(value: string): string {
  return value === "Exact" ? "EXACT" : value;
}

/** Every error of the form at once, keyed by field. */
export function validateProfile(form: ProfileForm): ProfileErrors {
  const errors: ProfileErrors = {};
  if (!form.firstName.trim()) errors.firstName = "First name is required";
  if (!form.lastName.trim()) errors.lastName = "Last name is required";
  if (!form.email.trim()) errors.email = "Email is required";
  else if (!EMAIL_PATTERN.test(form.email)) errors.email = "Please enter a valid email address";
  if (!form.role) errors.role = "Please select a role";
  if (!form.pmsSystem) errors.pmsSystem = "Please select a patient management system";
  return errors;
}

/** The clinic shown and sent: the user's first membership, else none. */
export function clinicOf(user: UserRecord | null | undefined): { clinicId: string; clinicName: string } {
  const membership = user?.memberships?.[0];
  return { clinicId: membership?.clinicId ?? "", clinicName: membership?.companyName ?? "" };
}

/** Fills the fields that are still empty from the user's record. */
export function prefillProfile(form: ProfileForm, user: UserRecord | null | undefined): ProfileForm {
  if (!user) return form;
  const membership = user.memberships?.[0];
  const take = (current: string, value: string | null | undefined) => (current ? current : (value ?? ""));
  return {
    firstName: take(form.firstName, user.firstName),
    lastName: take(form.lastName, user.lastName),
    email: take(form.email, user.email),
    role: take(form.role, membership?.role),
    clinicName: take(form.clinicName, clinicOf(user).clinicName),
    pmsSystem: take(form.pmsSystem, membership?.pmsSystem),
    pmsUsername: take(form.pmsUsername, membership?.pmsUsername),
  };
}

export function profileToSave(form: ProfileForm, clinicId: string): ProfileBody {
  return {
    firstName: form.firstName.trim(),
    lastName: form.lastName.trim(),
    email: form.email.trim(),
    role: form.role,
    clinicId,
    companyName: form.clinicName.trim(),
    pmsSystem: form.pmsSystem,
    pmsUsername: form.pmsUsername.trim(),
  };
}

function FieldError({ children }: { children?: string }) {
  if (!children) return null;
  return <p className="text-xs text-red-500">{children}</p>;
}

function Field({ id, label, children, error }: { id: string; label: string; children: ReactNode; error?: string }) {
  return (
    <div className="flex min-w-0 flex-col gap-1.5">
      <Label htmlFor={id}>{label}</Label>
      {children}
      <FieldError>{error}</FieldError>
    </div>
  );
}

export function ProfileStep({ onNext }: { onBack?: () => void; onNext: (profile: ProfileBody) => void }) {
  const me = useMe();
  const user = me.data ?? null;
  const update = useUpdateProfile();
  const [form, setForm] = useState<ProfileForm>(EMPTY_FORM);
  const [errors, setErrors] = useState<ProfileErrors>({});
  const [saveError, setSaveError] = useState<string | null>(null);

  useEffect(() => {
    setForm((current) => prefillProfile(current, user));
  }, [user]);

  function change(field: keyof ProfileForm, value: string) {
    setForm((current) => ({ ...current, [field]: value }));
    setErrors((current) => ({ ...current, [field]: undefined }));
  }

  async function next() {
    if (update.isPending) return;
    const found = validateProfile(form);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    setSaveError(null);
    const profile = profileToSave(form, clinicOf(user).clinicId);
    try {
      await update.mutateAsync(profile);
      onNext(profile);
    } catch (failure) {
      setSaveError(errorText(failure) || "Failed to save profile");
    }
  }

  const dimmed = "bg-muted/60 text-muted-foreground";
  return (
    <div data-screen="profile" className="flex flex-col gap-5">
      <div className="flex flex-col gap-1">
        <h1 className="text-2xl font-semibold text-foreground">Complete your profile</h1>
        <p className="text-sm text-muted-foreground">This helps Kelm personalise your experience.</p>
        <p className="text-sm text-muted-foreground">You can always update this later.</p>
      </div>
      <div className="grid grid-cols-2 gap-3">
        <Field id="profile-first-name" label="First Name" error={errors.firstName}>
          <Input
            id="profile-first-name"
            placeholder="Enter your first name"
            value={form.firstName}
            aria-invalid={errors.firstName ? true : undefined}
            onChange={(event) => change("firstName", event.target.value)}
          />
        </Field>
        <Field id="profile-last-name" label="Last Name" error={errors.lastName}>
          <Input
            id="profile-last-name"
            placeholder="Enter your last name"
            value={form.lastName}
            aria-invalid={errors.lastName ? true : undefined}
            onChange={(event) => change("lastName", event.target.value)}
          />
        </Field>
      </div>
      <Field id="profile-email" label="Email" error={errors.email}>
        <Input
          id="profile-email"
          type="email"
          placeholder="Enter your email address"
          value={form.email}
          readOnly
          aria-invalid={errors.email ? true : undefined}
          className={dimmed}
        />
      </Field>
      <div className="flex flex-col gap-1.5">
        <Label htmlFor="profile-role">Select Your Role</Label>
        <Select value={form.role || undefined} onValueChange={(value) => change("role", value)}>
          <SelectTrigger id="profile-role" className="w-full" aria-invalid={errors.role ? true : undefined}>
            <SelectValue placeholder="Select a role" />
          </SelectTrigger>
          <SelectContent>
            {ROLE_OPTIONS.map((role) => (
              <SelectItem key={role} value={role}>
                {role}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        <FieldError>{errors.role}</FieldError>
        {saveError && (
          <p role="alert" className="text-xs text-red-500">
            {saveError}
          </p>
        )}
      </div>
      <Field id="profile-clinic" label="Company/Clinic Name">
        <Input
          id="profile-clinic"
          placeholder="Enter your clinic name"
          value={form.clinicName}
          readOnly
          className={dimmed}
        />
      </Field>
      <div className="flex flex-col gap-1.5">
        <Label htmlFor="profile-pms">Select Patient Management System</Label>
        <Select value={form.pmsSystem || undefined} onValueChange={(value) => change("pmsSystem", value)}>
          <SelectTrigger id="profile-pms" className="w-full" aria-invalid={errors.pmsSystem ? true : undefined}>
            <SelectValue placeholder="Select a system" />
          </SelectTrigger>
          <SelectContent>
            {PMS_OPTIONS.map((option) => (
              <SelectItem key={option.value} value={option.value} disabled={!option.available}>
                {option.label}
                {!option.available && (
                  <span className="ml-2 rounded-full bg-muted px-1.5 py-0.5 text-[10px] text-muted-foreground">
                    Coming Soon
                  </span>
                )}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        <FieldError>{errors.pmsSystem}</FieldError>
      </div>
      {form.pmsSystem && (
        <Field id="profile-pms-username" label={`${systemName(form.pmsSystem)} Username`}>
          <Input
            id="profile-pms-username"
            placeholder={`Enter your ${systemName(form.pmsSystem)} username`}
            value={form.pmsUsername}
            onChange={(event) => change("pmsUsername", event.target.value)}
          />
        </Field>
      )}
      <Button className={cn("w-full")} disabled={update.isPending} onClick={() => void next()}>
        {update.isPending ? "Saving..." : "Next"}
      </Button>
    </div>
  );
}
