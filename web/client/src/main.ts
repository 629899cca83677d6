// Entry point of the browser client: once the document is there, sets up the
// actions of the page by the element ids it holds (the start-up table), in
// the table's order; an id the page lacks sets up nothing.

import { dd_load_attach, dd_setup_drop_zone, dd_setup_file_picker } from "./attachments";
import { addChangeEventListener, zz_by_id, zz_drag_guard } from "./frame";
import { dd_load_fpconfig, dd_nt_submit, dd_nt_title_changed, dd_sc_runbatch } from "./front_forms";
import { dd_load_activity, dd_load_calendar, dd_load_list, dd_reload_listing } from "./listings";
import { dd_change_password, dd_logout, dd_nl_submit, dd_np_submit } from "./pin_forms";
import {
  dd_sq_activity,
  dd_sq_calendar,
  dd_sq_dates_changed,
  dd_sq_submit,
  dd_toggle_date_picker,
} from "./search_form";
import { dd_setup_edit_fields, dd_setup_reload, dd_setup_ticket_controls } from "./ticket_edit";
import { dd_load_ticket, dd_toggle_boring, dd_toggle_merged } from "./ticket_view";

function on_click(id: string, action: (this: HTMLElement, event: Event) => void): void {
  zz_by_id(id)?.addEventListener("click", action);
}

// Enter (a key-up of Enter) in the input Id clicks the button Target.
function enter_clicks(id: string, target: string): void {
  zz_by_id(id)?.addEventListener("keyup", (event) => {
    if (event.key === "Enter" || event.keyCode === 13) zz_by_id(target)?.click();
  });
}

function when_present(id: string, action: () => void): void {
  if (zz_by_id(id) !== null) action();
}

function on_change(id: string, handler: (this: HTMLInputElement) => void): void {
  const el = zz_by_id<HTMLInputElement>(id);
  if (el !== null) addChangeEventListener(el, () => handler.call(el));
}

export function dd_startup(): void {
  on_click("np_submit", dd_np_submit);
  enter_clicks("np_pin", "np_submit");
  on_click("nl_submit", dd_nl_submit);
  enter_clicks("nl_username", "nl_submit");
  enter_clicks("nl_password", "nl_submit");
  on_click("cp_submit", dd_change_password);
  when_present("tt_container", () => {
    dd_setup_ticket_controls();
    dd_load_ticket();
  });
  when_present("ss_container", dd_load_list);
  when_present("ssc_container", dd_load_calendar);
  when_present("ssa_container", dd_load_activity);
  when_present("aa_container", dd_load_attach);
  on_change("title", dd_nt_title_changed);
  on_click("nt_submit", dd_nt_submit);
  if (["nt_crules", "nt_searches", "nt_special_commands"].some((id) => zz_by_id(id) !== null)) {
    dd_load_fpconfig();
  }
  when_present("tt_reload", dd_setup_reload);
  on_click("tt_expandReduceBoring", dd_toggle_boring);
  on_click("tt_expandReduceMerged", dd_toggle_merged);
  on_click("runbatch", dd_sc_runbatch);
  on_click("ss_reload", dd_reload_listing(dd_load_list));
  on_click("ssc_reload", dd_reload_listing(dd_load_calendar));
  on_click("ssa_reload", dd_reload_listing(dd_load_activity));
  on_click("sq_submit", dd_sq_submit);
  on_click("sq_activity", dd_sq_activity);
  on_click("sq_calendar", dd_sq_calendar);
  on_click("sq_dpt_from", dd_toggle_date_picker);
  on_click("sq_dpt_to", dd_toggle_date_picker);
  for (const name of ["any", "number", "title", "tag", "propkey", "propval"]) {
    enter_clicks("sq_" + name + "_v", "sq_submit");
  }
  on_change("sq_date_from", dd_sq_dates_changed);
  on_change("sq_date_to", dd_sq_dates_changed);
  dd_setup_edit_fields();
  dd_setup_file_picker();
  dd_setup_drop_zone();
  const body = document.body as HTMLElement | null;
  if (body !== null) zz_drag_guard(body);
  on_click("wwlogout", dd_logout);
}

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", dd_startup);
} else {
  dd_startup();
}
