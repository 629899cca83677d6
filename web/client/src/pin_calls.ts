// The calls that admit a browser or end its admission, and the password
// change. The client never sets a cookie itself: it hands the PIN or the
// credentials to the server in headers (percent-encoded by the full-address
// rule), and the server sets or clears the cookie in its answer.

import { apipath, zz_get, zz_get_bare, zz_post } from "./frame";
import { zz_encode_header } from "./paths";
import { zz_write_change_password } from "./records";

// GET trycookie with the PIN as typed in X-Try-Cookie.
export function zz_try_pin(pin: string): Promise<string> {
  return zz_get(apipath() + "trycookie", { "X-Try-Cookie": zz_encode_header(pin) });
}

// GET trylogin with X-Username and X-Password.
export function zz_try_login(username: string, password: string): Promise<string> {
  return zz_get(apipath() + "trylogin", {
    "X-Username": zz_encode_header(username),
    "X-Password": zz_encode_header(password),
  });
}

// GET logout, with no header at all.
export function zz_logout(): Promise<string> {
  return zz_get_bare(apipath() + "logout");
}

// POST changepw with {"old", "new"}.
export function zz_change_password(old_password: string, new_password: string): Promise<string> {
  return zz_post("changepw", zz_write_change_password(old_password, new_password));
}
