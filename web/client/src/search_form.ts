// The search form: reads its choices, makes the search key and sort order,
// and opens the list, calendar or activity page for them; the calendar and
// activity searches wait until both dates are given. The date-picker toggles
// switch their input between a date and a text input (the ticket page's
// property editors share the toggle).

import { twpath, zz_by_id, zz_reload_exempt } from "./frame";
import { zz_toggle_date_input } from "./pages";
import {
  type Search_Choices,
  type Search_Field,
  zz_activity_path,
  zz_activity_user,
  zz_calendar_path,
  zz_dates_given,
  zz_list_path,
  zz_search_key,
  zz_sort_order,
} from "./search_rules";

function checked(name: string): string {
  return (
    document.querySelector<HTMLInputElement>('input[name="' + name + '"]:checked')?.value ?? ""
  );
}

function text(id: string): string {
  return zz_by_id<HTMLInputElement>(id)?.value ?? "";
}

function field(name: string): Search_Field {
  return {
    value: zz_by_id<HTMLInputElement>("sq_" + name + "_v")?.value ?? "",
    match: checked("sq_" + name + "_match"),
  };
}

// The search key of the form (dd_get_search_selector).
export function dd_get_search_selector(): string {
  const choices: Search_Choices = {
    status: checked("sq_status"),
    any: field("any"),
    number: field("number"),
    title: field("title"),
    tag: field("tag"),
    propkey: field("propkey"),
    propval: field("propval"),
  };
  return zz_search_key(choices);
}

export function dd_sq_submit(): void {
  const reversed = zz_by_id<HTMLInputElement>("sq_reverse")?.checked ?? false;
  const sort = zz_sort_order(checked("sq_sort"), reversed);
  zz_reload_exempt(zz_list_path(twpath(), dd_get_search_selector(), sort));
}

export function dd_sq_calendar(): void {
  zz_reload_exempt(
    zz_calendar_path(twpath(), text("sq_date_from"), text("sq_date_to"), dd_get_search_selector()),
  );
}

export function dd_sq_activity(): void {
  zz_reload_exempt(
    zz_activity_path(
      twpath(),
      text("sq_date_from"),
      text("sq_date_to"),
      zz_activity_user(text("sq_username")),
      dd_get_search_selector(),
    ),
  );
}

// Enables the calendar and activity searches exactly when both dates are
// given.
export function dd_sq_dates_changed(): void {
  const ready = zz_dates_given(text("sq_date_from"), text("sq_date_to"));
  for (const id of ["sq_calendar", "sq_activity"]) {
    const button = zz_by_id<HTMLInputElement>(id);
    if (button !== null) button.disabled = !ready;
  }
}

// A date-picker toggle: its data-inputfield names the input it switches.
export function dd_toggle_date_picker(this: HTMLElement): void {
  zz_toggle_date_input(zz_by_id<HTMLInputElement>(this.getAttribute("data-inputfield") ?? ""));
}
