import { useEffect, useState } from "react";
import { toast } from "sonner";
import { useMe, useUpdateProfile } from "@/cloud/auth";
import { errorText } from "@/errors";
import { signOutAndReload } from "@/state/signOut";
import { Button } from "@/ui/Button";
import { Input } from "@/ui/Input";
import { Label } from "@/ui/Label";
import { Separator } from "@/ui/Separator";
import { Spinner } from "@/ui/Icons";
import { initialsOf } from "./initials";

export function AccountPanel({ onSignOut = signOutAndReload }: { onSignOut?: () => void }) {
  const me = useMe();
  const user = me.data ?? null;
  const update = useUpdateProfile();
  const [firstName, setFirstName] = useState("");
  const [lastName, setLastName] = useState("");

  useEffect(() => {
    if (!user) return;
    if (user.firstName) setFirstName(user.firstName);
    if (user.lastName) setLastName(user.lastName);
  }, [user]);

  const first = firstName.trim();
  const last = lastName.trim();
  const changed = user !== null && (first !== (user.firstName ?? "") || last !== (user.lastName ?? ""));
  const membership = user?.memberships?.[0];
  // The profile is saved with its clinic membership: without one there is nothing to save it with.
  const canSave = user !== null && !!membership && first !== "" && last !== "" && changed && !update.isPending;

  function save() {
    if (!canSave || !user || !membership) return;
    update.mutate(
      {
        firstName: first,
        lastName: last,
        email: user.email,
        role: membership.role,
        clinicId: membership.clinicId,
        companyName: membership.companyName ?? "",
        pmsSystem: membership.pmsSystem,
        pmsUsername: membership.pmsUsername ?? "",
      },
      {
        onSuccess: () => toast("Profile updated"),
        onError: (failure) => toast.error(errorText(failure) || "Failed to save"),
      },
    );
  }

  return (
    <div data-panel="account" className="flex flex-col gap-6">
      <div className="flex items-center gap-4">
        <div className="flex size-12 items-center justify-center rounded-full bg-blue-500 text-base font-semibold text-white">
          {initialsOf(user?.firstName, user?.lastName)}
        </div>
        <div className="min-w-0">
          <div className="truncate font-semibold text-foreground">
            {user ? `${user.firstName ?? ""} ${user.lastName ?? ""}` : ""}
          </div>
          <div className="truncate text-sm text-muted-foreground">{user?.email ?? ""}</div>
        </div>
      </div>
      <div className="grid grid-cols-2 gap-4">
        <div className="flex flex-col gap-2">
          <Label htmlFor="account-first-name">First Name</Label>
          <Input
            id="account-first-name"
            placeholder="First name"
            value={firstName}
            onChange={(event) => setFirstName(event.target.value)}
          />
        </div>
        <div className="flex flex-col gap-2">
          <Label htmlFor="account-last-name">Last Name</Label>
          <Input
            id="account-last-name"
            placeholder="Last name"
            value={lastName}
            onChange={(event) => setLastName(event.target.value)}
          />
        </div>
      </div>
      <div className="flex flex-col gap-2">
        <Label htmlFor="account-email">Email</Label>
        <Input id="account-email" value={user?.email ?? ""} disabled readOnly />
      </div>
      <div className="flex flex-col gap-2">
        <Label htmlFor="account-clinic">Clinic</Label>
        <Input id="account-clinic" value={membership?.companyName ?? ""} disabled readOnly />
      </div>
      <div>
        <Button onClick={save} disabled={!canSave}>
          {update.isPending ? (
            <>
              <Spinner />
              Saving…
            </>
          ) : (
            "Save Changes"
          )}
        </Button>
        {user && !membership && (
          <p data-part="no-clinic" className="mt-2 text-sm text-muted-foreground">
            Your name can be changed once your account belongs to a clinic.
          </p>
        )}
      </div>
      <Separator />
      <div className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold text-foreground">Sign out</h3>
        <p className="text-sm text-muted-foreground">
          You will be returned to the login screen. Your data stays safe in the cloud.
        </p>
        <div>
          <Button variant="outline" onClick={onSignOut}>
            Sign out
          </Button>
        </div>
      </div>
    </div>
  );
}
