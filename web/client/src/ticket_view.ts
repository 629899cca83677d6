// The ticket page: loading and rendering one ticket (number, title, status
// and summary, the status buttons, tags and properties, the history rows of
// the ticket and of the tickets merged into it), the expand/reduce toggles
// of boring and merged rows, and the poll that lights the reload button when
// the ticket's history grows.

import {
  addChangeEventListener,
  apipath,
  dd_waiting_for_server,
  updateCheckDelay,
  zz_by_id,
  zz_caught,
  zz_display,
  zz_el,
  zz_finish_view,
  zz_get,
  zz_get_then,
  zz_hide,
  zz_hide_by_servert,
  zz_set_messages_text,
  zz_set_servert,
  zz_show,
  zz_show_working,
  zz_state,
  zz_take_answer,
} from "./frame";
import { zz_guard, zz_lift_guard } from "./guard";
import {
  load_attachment_info,
  zz_check_history_targets,
  zz_onehistory,
  zz_opened_block,
  zz_property_blocks,
  zz_tags_block,
  zz_toggle_date_input,
  type Property_Context,
} from "./pages";
import {
  type Property,
  type Response,
  type Ticket,
  Unreadable_Answer,
  zz_read_response,
} from "./records";
import {
  zz_boring_label,
  zz_history_changed,
  zz_list_holds_ignoring_case,
  zz_merged_label,
  zz_row_shown,
  zz_same_ignoring_case,
  zz_status_buttons,
} from "./ticket_rules";

const k_merge_help =
  "When marking a ticket as a duplicate or merged, you need to give the other ticket's number.  " +
  "This ticket will be closed and the other ticket will remain open.";

// State of the ticket page, as last rendered.
export const tt_state = {
  number: "",
  status: "",
  title: "",
  summary: "",
  history_length: 0,
  // Entries of the ticket as last rendered.
  entries: 0,
  merged_history_lengths: [] as number[],
  merged_tickets: 0,
  boring_hidden: true,
  merged_shown: true,
  saved_property_kv: undefined as Property[] | undefined,
  saved_pkv_date: undefined as string[] | undefined,
  saved_pkv_org_date: undefined as string[] | undefined,
  key_listeners_set: false,
};

function container_number(): string {
  return zz_by_id("tt_container")?.getAttribute("data-ticket") ?? "";
}

// Loads the ticket of the page (at start and on reload).
export function dd_load_ticket(): void {
  if (zz_guard.in_force) zz_lift_guard();
  dd_waiting_for_server();
  zz_show_working();
  zz_get_then(apipath() + "ticket/" + encodeURIComponent(container_number()), dd_viewticket);
}

function need(ok: boolean, what: string): void {
  if (!ok) throw new Unreadable_Answer("the answer lacks " + what);
}

// The fields the rendering needs when the answer holds a ticket.
function check_ticket_answer(r: Response): void {
  const t = r.ticket;
  if (t === undefined) return;
  need(r.acl !== undefined, '"acl"');
  need(r.history !== undefined && r.history.length > 0, '"history"');
  for (const field of ["number", "title", "status", "summary", "tags", "properties"] as const) {
    need(t[field] !== undefined, "the ticket's \"" + field + '"');
  }
  zz_check_history_targets(t, r.history ?? [], "history");
  (r.merged_ticket_nums ?? []).forEach((_, m) => {
    const merged = r.merged_tickets?.[m];
    const history = r.merged_history?.[m];
    need(merged !== undefined && history !== undefined, "merged ticket " + m);
    zz_check_history_targets(merged ?? {}, history ?? [], "merged history " + m);
  });
}

function set_data(id: string, name: string, value: string): HTMLElement | null {
  const el = zz_by_id(id);
  el?.setAttribute(name, value);
  return el;
}

function set_text(id: string, text: string): HTMLElement | null {
  const el = zz_by_id(id);
  if (el !== null) el.textContent = text;
  return el;
}

function status_row(status: string, number: string): HTMLElement[] {
  return zz_status_buttons(status).map((item) => {
    if (item.kind === "other_ticket") {
      const input = zz_el("input", "tt_special_status_ticket");
      input.type = "text";
      input.id = "tt_other_ticket_num";
      return input;
    }
    if (item.kind === "help") {
      const help = zz_el("button", "tt_help", "\u2139");
      help.addEventListener("click", () => window.alert(k_merge_help));
      return help;
    }
    const button = zz_el("button", item.status + " changestatus inhbt", item.status);
    button.setAttribute("data-ticketnum", number);
    button.disabled = item.disabled;
    return button;
  });
}

function fill_options(list: HTMLElement | null, values: readonly string[]): void {
  if (list === null) return;
  list.replaceChildren(
    ...values.map((value) => {
      const option = zz_el("option");
      option.value = value;
      return option;
    }),
  );
}

// What the typed property key offers: its value suggestions, a date input
// for date keys, the date-picker toggle for date-picker keys.
function key_input_changed(): void {
  const key = zz_by_id<HTMLInputElement>("tt_property_key_input")?.value ?? "";
  const value_input = zz_by_id<HTMLInputElement>("tt_property_value_input");
  if (tt_state.saved_property_kv !== undefined) {
    fill_options(
      zz_by_id("tt_property_value_suggestions"),
      tt_state.saved_property_kv
        .filter((kv) => zz_same_ignoring_case(kv.key, key))
        .map((kv) => kv.value ?? ""),
    );
  }
  if (tt_state.saved_pkv_date !== undefined && value_input !== null) {
    value_input.type = zz_list_holds_ignoring_case(tt_state.saved_pkv_date, key) ? "date" : "text";
  }
  const toggle = zz_by_id<HTMLButtonElement>("tt_property_value_date_picker_toggle");
  if (tt_state.saved_pkv_org_date !== undefined && toggle !== null) {
    toggle.disabled = !zz_list_holds_ignoring_case(tt_state.saved_pkv_org_date, key);
  }
}

function set_suggestions(r: Response): void {
  if (r.suggested_tags !== undefined)
    fill_options(zz_by_id("tt_tag_suggestions"), r.suggested_tags);
  if (r.suggested_property_keys !== undefined) {
    fill_options(zz_by_id("tt_property_key_suggestions"), r.suggested_property_keys);
  }
  if (r.suggested_property_kv !== undefined) tt_state.saved_property_kv = r.suggested_property_kv;
  if (r.irules_pkv_date !== undefined) tt_state.saved_pkv_date = r.irules_pkv_date;
  if (r.irules_pkv_org_date !== undefined) tt_state.saved_pkv_org_date = r.irules_pkv_org_date;
  const key_input = zz_by_id("tt_property_key_input");
  const any = r.suggested_property_kv ?? r.irules_pkv_date ?? r.irules_pkv_org_date;
  if (key_input !== null && any !== undefined && !tt_state.key_listeners_set) {
    tt_state.key_listeners_set = true;
    addChangeEventListener(key_input, key_input_changed);
    zz_by_id("tt_property_value_date_picker_toggle")?.addEventListener("click", () =>
      zz_toggle_date_input(zz_by_id<HTMLInputElement>("tt_property_value_input")),
    );
  }
}

function render_ticket(r: Response, t: Ticket, now: Date): void {
  const n = t.number ?? "";
  const title = t.title ?? "";
  const status = t.status ?? "";
  const summary = t.summary ?? "";
  const acl = r.acl ?? "";
  const may = (letter: string): boolean => acl.includes(letter);

  tt_state.number = n;
  tt_state.entries = (t.entries ?? []).length;
  zz_guard.document_title = "(" + n + ") " + title;
  document.title = zz_guard.document_title;
  set_text("tt_h1", n + " \u2014 " + title);

  set_data("tt_drop_comment", "data-ticketnum", n);
  set_data("tt_pick_comment", "data-ticketnum", n);
  set_text("tt_number", n);
  const copy = set_data("tt_copy_number", "data-clipboard-text", n);
  if (copy instanceof HTMLButtonElement) copy.disabled = false;

  set_text("tt_title", title);
  const title_input = zz_by_id<HTMLInputElement>("tt_title_input");
  if (title_input !== null) title_input.value = title;
  tt_state.title = title;
  set_data("tt_title_change", "data-ticketnum", n);
  zz_display(zz_by_id("tt_edit_title"), may("t"));

  const status_el = set_text("tt_status", status);
  if (status_el !== null) status_el.className = "tt_status status " + status;

  set_text("tt_summary", summary);
  const summary_input = zz_by_id<HTMLTextAreaElement>("tt_summary_input");
  if (summary_input !== null) summary_input.value = summary;
  tt_state.summary = summary;
  set_data("tt_summary_change", "data-ticketnum", n);
  zz_display(zz_by_id("tt_edit_summary"), may("u"));

  const buttons = zz_by_id("tt_status_buttons");
  buttons?.replaceChildren(...status_row(status, n));
  tt_state.status = status;
  zz_display(buttons, may("x"));

  const tp = zz_by_id("tt_tp");
  if (tp !== null) {
    tp.replaceChildren();
    if ((t.tags ?? []).length > 0) {
      const remove = may("x")
        ? (tag: string): HTMLElement => {
            const button = zz_el("button", "tag_remove", "\u2613");
            button.setAttribute("data-ticketnum", n);
            button.setAttribute("data-tag", tag);
            return button;
          }
        : undefined;
      tp.append(zz_tags_block(t.tags ?? [], r, remove));
    }
    const c: Property_Context = { answer: r, ticket: t, number: n, editable: may("x"), now };
    tp.append(...zz_property_blocks(t.properties ?? [], c));
    const history = r.history ?? [];
    tp.append(zz_opened_block(history[0], history[history.length - 1]));
  }
  set_data("tt_tag_add", "data-ticketnum", n);
  set_data("tt_property_add", "data-ticketnum", n);
  zz_display(zz_by_id("tt_tp_add"), may("x"));

  const listing = zz_by_id("tt_listing");
  listing?.replaceChildren();
  zz_state.rendered_rows = [];
  zz_state.attachment_queue = [];
  let attachments = 0;
  const keep = (h: ReturnType<typeof zz_onehistory>): void => {
    if (h.row !== null) listing?.append(h.row);
    if (h.visible_attachment) attachments += 1;
    zz_state.rendered_rows.push(h);
  };
  (r.history ?? []).forEach((item, i) =>
    keep(zz_onehistory(r, t, item, n, false, false, "ohr-" + i)),
  );
  (r.merged_ticket_nums ?? []).forEach((_, m) => {
    const merged = r.merged_tickets?.[m] ?? {};
    (r.merged_history?.[m] ?? []).forEach((item, i) =>
      keep(zz_onehistory(r, merged, item, merged.number ?? "", true, true, "ohr-" + m + "-" + i)),
    );
  });

  set_data("tt_add_entry", "data-ticketnum", n);
  zz_display(zz_by_id("tt_new_entry"), may("e"));

  for (const id of ["tt_view_attachments", "tt_zip_attachments"]) {
    const button = set_data(id, "data-ticketnum", n);
    if (button instanceof HTMLButtonElement) button.disabled = attachments === 0;
  }
  const add = set_data("tt_add_attachments", "data-ticketnum", n);
  if (add instanceof HTMLButtonElement) add.disabled = false;
  for (const id of ["tt_new_attachments", "tt_alt_attachments", "tt_drop_zone"]) {
    zz_display(zz_by_id(id), may("a"));
  }

  set_suggestions(r);
  void load_attachment_info();
  zz_state.reorder_rows = true;
}

function apply_rows(): void {
  for (const el of Array.from(
    document.querySelectorAll<HTMLElement>("div.boringEntry, div.mergedEntry"),
  )) {
    const shown = zz_row_shown(
      el.classList.contains("boringEntry"),
      el.classList.contains("mergedEntry"),
      tt_state.boring_hidden,
      tt_state.merged_shown,
    );
    zz_display(el, shown);
  }
}

// Applies the boring-rows state to the rows and the button.
export function zz_apply_boring(): void {
  apply_rows();
  const count = document.querySelectorAll("div.boringEntry").length;
  set_text("tt_expandReduceBoring", zz_boring_label(tt_state.boring_hidden, count));
}

// Applies the merged-rows state to the rows and the button.
export function zz_apply_merged(): void {
  apply_rows();
  set_text(
    "tt_expandReduceMerged",
    zz_merged_label(tt_state.merged_shown, tt_state.merged_tickets),
  );
}

export function dd_toggle_boring(): void {
  tt_state.boring_hidden = !tt_state.boring_hidden;
  zz_apply_boring();
}

export function dd_toggle_merged(): void {
  tt_state.merged_shown = !tt_state.merged_shown;
  zz_apply_merged();
}

// Renders a ticket answer (of the load, a reload or an update).
export function dd_viewticket(body: string): void {
  if (zz_guard.in_force) zz_lift_guard();
  zz_set_messages_text("Loading\u2026");
  zz_set_servert();
  const now = new Date();
  const r = zz_take_answer(body, "viewing ticket", "ERR322", check_ticket_answer);
  if (r === null) return;

  zz_by_id("validation")?.replaceChildren(
    ...(r.validation ?? []).map((v) => zz_el("div", undefined, v)),
  );
  if (r.ticket !== undefined) render_ticket(r, r.ticket, now);

  zz_finish_view(r);
  zz_apply_boring();
  zz_hide_by_servert();

  if (r.history === undefined) return;
  tt_state.history_length = r.history.length;
  tt_state.merged_history_lengths = (r.merged_history ?? []).map((h) => h.length);
  tt_state.merged_tickets = (r.merged_ticket_nums ?? []).length;

  const merged_button = zz_by_id("tt_expandReduceMerged");
  if (tt_state.merged_tickets === 0) {
    zz_hide(merged_button);
  } else {
    zz_show(merged_button, "inline-block");
    zz_apply_merged();
  }
  zz_state.ticket_timer = window.setInterval(checkForUpdatedTicket, updateCheckDelay);
}

// The poll: lights tt_reload when the history lengths differ from those
// rendered, and puts it out when they are equal again.
export function checkForUpdatedTicket(): void {
  zz_get(apipath() + "thl/" + encodeURIComponent(tt_state.number)).then(
    (body) => {
      let r: Response;
      try {
        r = zz_read_response(body);
        if (r.result === "thl") need(r.history_length !== undefined, '"history_length"');
      } catch (e) {
        zz_caught(e, "checking for updated ticket", "ERR319");
        return;
      }
      if (r.result !== "thl") return;
      const changed = zz_history_changed(
        tt_state.history_length,
        tt_state.merged_history_lengths,
        r.history_length,
        r.merged_history_length,
      );
      zz_by_id("tt_reload")?.classList.toggle("reloadNeeded", changed);
    },
    (e: unknown) => console.log("No answer to the ticket poll: " + String(e)),
  );
}
