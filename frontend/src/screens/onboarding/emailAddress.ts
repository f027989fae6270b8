/** An e-mail address as the sign-in and the profile accept it. */
export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
