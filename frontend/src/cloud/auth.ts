// Sign-in by e-mail link and the signed-in user, as hooks of the query cache.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { hasSession, setAccessToken, storeRefreshToken, useHasSession } from "./client";
import { getMe, loginWithToken, sendLoginLink, updateProfile } from "./endpoints";
import { queryKeys } from "./queryKeys";
import type { LoginAnswer, ProfileBody, UserRecord } from "./records";

export const LOGIN_FAILED = "Login verification failed";

export function useMe() {
  const enabled = useHasSession();
  return useQuery<UserRecord | null>({
    queryKey: queryKeys.me,
    queryFn: () => (hasSession() ? getMe() : Promise.resolve(null)),
    enabled,
  });
}

export function useSendLoginLink() {
  return useMutation({
    mutationFn: ({ email, relaySessionId }: { email: string; relaySessionId: string }) =>
      sendLoginLink(email, relaySessionId),
  });
}

/** Signs in with a link's token; `onSignedIn` hears the answer before the user is fetched again. */
export function useLoginWithToken(onSignedIn?: (answer: LoginAnswer) => void) {
  const client = useQueryClient();
  return useMutation<LoginAnswer, Error, string>({
    mutationFn: async (token: string) => {
      const answer = await loginWithToken(token);
      // An answer without an access token would leave the user signed out behind a success.
      if (!answer || typeof answer.accessToken !== "string" || !answer.accessToken) {
        throw new Error(LOGIN_FAILED);
      }
      return answer;
    },
    onSuccess: (answer) => {
      setAccessToken(answer.accessToken);
      if (typeof answer.refreshToken === "string" && answer.refreshToken) storeRefreshToken(answer.refreshToken);
      onSignedIn?.(answer);
      void client.invalidateQueries({ queryKey: queryKeys.user });
    },
  });
}

export function useUpdateProfile() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (profile: ProfileBody) => updateProfile(profile),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: queryKeys.user });
    },
  });
}
