// The handlers of the PIN and login forms, the logout button and the
// password-change form. A wrong PIN or login gives no message here: the page
// reloads and the server sends the PIN or login page again.

import { twpath, zz_by_id, zz_hide_working, zz_reload_exempt, zz_show_working } from "./frame";
import { zz_change_password, zz_logout, zz_try_login, zz_try_pin } from "./pin_calls";

function value_of(id: string): string {
  return zz_by_id<HTMLInputElement>(id)?.value ?? "";
}

// Reloads the page when the call ends, answered or not.
function reload_after(call: Promise<string>): void {
  call.then(
    () => zz_reload_exempt(),
    () => zz_reload_exempt(),
  );
}

// np_submit: sends the PIN; the working indicator shows only while sending.
export function dd_np_submit(event: Event): void {
  event.preventDefault();
  const pin = value_of("np_pin");
  zz_show_working();
  const call = zz_try_pin(pin);
  zz_hide_working();
  reload_after(call);
}

// nl_submit: logs in.
export function dd_nl_submit(event: Event): void {
  event.preventDefault();
  const username = value_of("nl_username");
  const password = value_of("nl_password");
  zz_show_working();
  const call = zz_try_login(username, password);
  zz_hide_working();
  reload_after(call);
}

// wwlogout: logs out after asking.
export function dd_logout(): void {
  if (!window.confirm("Really logout?")) return;
  zz_show_working();
  const call = zz_logout();
  zz_hide_working();
  reload_after(call);
}

// Why a new password is refused before any call, or null when it may be
// sent: at least 6 characters, equal to its repetition, not the current one.
export function zz_password_problem(current: string, fresh: string, check: string): string | null {
  if ([...fresh].length < 6) return "Choose a better password";
  if (fresh !== check) return "New passwords don't match";
  if (current === fresh) {
    return "You actually have to use different passwords when changing passwords\u2026";
  }
  return null;
}

// Whether a password-change answer reports success: an object whose
// "changepw" is the flag true. Anything else, unreadable answers included,
// is a failure.
export function zz_password_changed(body: string): boolean {
  let answer: unknown;
  try {
    answer = JSON.parse(body);
  } catch {
    return false;
  }
  return (
    typeof answer === "object" &&
    answer !== null &&
    (answer as Record<string, unknown>)["changepw"] === true
  );
}

// cp_submit: checks the new password, then changes it.
export function dd_change_password(event: Event): void {
  event.preventDefault();
  const current = value_of("cp_current");
  const fresh = value_of("cp_new");
  const problem = zz_password_problem(current, fresh, value_of("cp_check"));
  if (problem !== null) {
    window.alert(problem);
    return;
  }
  zz_show_working();
  zz_change_password(current, fresh).then(
    (body) => {
      if (zz_password_changed(body)) {
        window.alert("Password change OK");
        zz_reload_exempt(twpath() + "/");
      } else {
        window.alert("Password change failed \u2014 wrong current password?");
      }
      zz_hide_working();
    },
    (e: unknown) => console.log("No answer to the password change: " + String(e)),
  );
}
