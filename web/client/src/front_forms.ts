// The front page and the special-commands page: the creation rules the user
// may use and the silo's predefined searches from the front-page
// configuration, the new-ticket form, and the batch box.

import {
  apipath,
  dd_waiting_for_server,
  twpath,
  zz_aww_crap,
  zz_by_id,
  zz_el,
  zz_error_text,
  zz_finish_view,
  zz_get_then,
  zz_post,
  zz_reload_exempt,
  zz_set_messages_text,
  zz_show_working,
  zz_somethingBroke,
  zz_stash_response,
  zz_take_answer,
} from "./frame";
import { zz_write_request } from "./records";
import { zz_silo_search_path } from "./search_rules";

// Loads the front-page configuration (once, at start).
export function dd_load_fpconfig(): void {
  dd_waiting_for_server();
  zz_show_working();
  zz_get_then(apipath() + "fpconfig", dd_list_crules);
}

// Fills the creation-rule list and adds the silo's searches after the
// built-in ones.
export function dd_list_crules(body: string): void {
  zz_set_messages_text("Loading\u2026");
  const r = zz_take_answer(body, "getting configuration (crules)", "ERR326");
  if (r === null) return;
  const crules = zz_by_id<HTMLSelectElement>("nt_crules");
  if (crules !== null && r.crules !== undefined) {
    for (const crule of r.crules) {
      const option = zz_el("option", undefined, crule.description ?? "");
      option.value = crule.selector ?? "";
      crules.append(option);
    }
  }
  const searches = zz_by_id("nt_searches");
  if (searches !== null && r.searches !== undefined) {
    for (const search of r.searches) {
      const link = zz_el("a", undefined, search.description ?? "");
      link.href = zz_silo_search_path(twpath(), search);
      const item = zz_el("li");
      item.append(link);
      searches.append(item);
    }
  }
  zz_finish_view(r);
}

// The new ticket's title: the button is enabled while the title is not
// empty (blanks count; the server refuses an empty title).
export function dd_nt_title_changed(this: HTMLInputElement): void {
  const submit = zz_by_id<HTMLInputElement>("nt_submit");
  if (submit !== null) submit.disabled = this.value === "";
}

function field(id: string): string {
  return zz_by_id<HTMLInputElement>(id)?.value ?? "";
}

// Creates a ticket and opens it, where the answer's messages show; a ticket
// not created leaves the form as it is, with the messages that say why.
export function dd_nt_submit(): void {
  const crule = zz_by_id<HTMLSelectElement>("nt_crules")?.selectedOptions[0];
  // Without a creation rule (the silo offered none) nothing is sent.
  if (crule === undefined) return;
  zz_set_messages_text("Requesting new ticket\u2026");
  const request = zz_write_request({
    operation: "newticket",
    title: field("title"),
    crule: crule.value,
    summary: field("summary"),
  });
  zz_show_working();
  zz_post("newticket", request).then(
    (body) => {
      const r = zz_take_answer(body, "creating new ticket", "ERR324");
      if (r === null) return;
      if (r.new_number !== undefined && r.new_number !== "") {
        zz_stash_response(body);
        zz_reload_exempt(twpath() + "/ticket/" + encodeURIComponent(r.new_number));
        return;
      }
      zz_finish_view(r);
    },
    (e: unknown) => {
      zz_aww_crap(e, "ERR237");
      zz_somethingBroke();
    },
  );
}

// Runs the batch box's command lines on the server and shows their output.
export function dd_sc_runbatch(): void {
  zz_set_messages_text("Sending batch commands\u2026");
  zz_show_working();
  const output = zz_by_id("batch_output");
  if (output !== null) output.textContent = "\u2026waiting for server\u2026";
  const request = zz_write_request({ operation: "batch", batch_input: field("batch_input") });
  zz_post("batch", request).then(
    (body) => {
      const r = zz_take_answer(body, "running batch commands", "ERR327");
      if (r === null) return;
      if (r.result === "batch" && r.batch_result !== undefined) {
        if (output !== null) output.textContent = r.batch_result;
        else console.log("Unexpected empty batch result (WRN280)");
      } else {
        console.log("Unexpected empty batch result (WRN281)");
      }
      zz_finish_view(r);
    },
    // No answer at all: the page stays as it is, waiting.
    (e: unknown) => console.log("No answer to the batch commands: " + zz_error_text(e)),
  );
}
