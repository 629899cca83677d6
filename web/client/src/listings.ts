// The list, calendar and activity pages: each reads its search from its
// container's data attributes, loads the matching API answer, renders it,
// and polls the cheap token call, lighting the reload button when the
// selection would change. The list page's export buttons go to the CSV and
// JSON downloads of the same selection.

import { zz_day_class, zz_ymd } from "./dates";
import {
  apipath,
  dd_waiting_for_server,
  twpath,
  updateCheckDelay,
  updateCheckLongerDelay,
  zz_by_id,
  zz_caught,
  zz_el,
  zz_finish_view,
  zz_get,
  zz_get_then,
  zz_reload_exempt,
  zz_set_messages_text,
  zz_show_working,
  zz_state,
  zz_take_answer,
} from "./frame";
import {
  load_attachment_info,
  zz_check_history_targets,
  zz_onehistory,
  zz_opened_block,
  zz_property_blocks,
  zz_tags_block,
  zz_ticket_heading,
} from "./pages";
import { type Export_Kind, zz_export_path, zz_segments } from "./paths";
import {
  type Response,
  type Selected,
  type Ticket,
  Unreadable_Answer,
  zz_read_response,
} from "./records";
import { zz_token_changed } from "./ticket_rules";

interface Listing {
  container: string;
  reload: string;
  // The data call's and the token call's command words, and the container's
  // attributes that make their segments, in order.
  data_word: string;
  token_word: string;
  attributes: readonly string[];
  period: number;
  code: string;
  poll_activity: string;
  poll_code: string;
  // The poll, one of the checkForUpdated... functions.
  check: () => void;
  needs: (r: Response) => void;
  render: (r: Response, now: Date) => void;
}

let current_token: string | undefined;

function need(ok: boolean, what: string): void {
  if (!ok) throw new Unreadable_Answer("the answer lacks " + what);
}

function need_ticket(
  t: Ticket | undefined,
  where: string,
  fields: ReadonlyArray<keyof Ticket>,
): void {
  need(t !== undefined, where + ' "t"');
  for (const field of fields) need(t?.[field] !== undefined, where + ' "t" "' + field + '"');
}

function segments(l: Listing): string {
  const el = zz_by_id(l.container);
  return zz_segments(l.attributes.map((a) => el?.getAttribute("data-" + a) ?? ""));
}

// Loads the page's data and renders it.
function load(l: Listing): void {
  dd_waiting_for_server();
  zz_show_working();
  zz_get_then(apipath() + l.data_word + "/" + segments(l), (body) => view(l, body));
}

// The common start of the three renderings, the view's own part, and the
// common end.
function view(l: Listing, body: string): void {
  zz_set_messages_text("Loading\u2026");
  const now = new Date();
  const r = zz_take_answer(body, "viewing search", l.code, (a) => {
    if (a.result !== "error") l.needs(a);
  });
  if (r === null) return;
  if (r.result === "error") {
    zz_finish_view(r);
    return;
  }
  const validation = zz_by_id("validation");
  if (validation !== null) {
    validation.replaceChildren();
    const count = r.invalid_count ?? 0;
    if (count > 0) validation.textContent = count + " ticket(s) have validation errors";
  }
  zz_by_id("ss_listing")?.replaceChildren();
  l.render(r, now);
  zz_finish_view(r);
  current_token = r.selected_token;
  zz_state.listing_timer = window.setInterval(l.check, l.period);
}

function poll(l: Listing): void {
  zz_get(apipath() + l.token_word + "/" + segments(l)).then(
    (body) => {
      let r: Response;
      try {
        r = zz_read_response(body);
      } catch (e) {
        zz_caught(e, l.poll_activity, l.poll_code);
        return;
      }
      if (r.result !== l.token_word) return;
      zz_by_id(l.reload)?.classList.toggle(
        "reloadNeeded",
        zz_token_changed(current_token, r.selected_token),
      );
    },
    (e: unknown) => console.log("No answer to the listing poll: " + String(e)),
  );
}

function dates_shown(r: Response): void {
  const df = zz_by_id("ss_df");
  const dt = zz_by_id("ss_dt");
  if (df !== null && r.from_time !== undefined) df.textContent = " (" + r.from_time + ")";
  if (dt !== null && r.to_time !== undefined) dt.textContent = " (" + r.to_time + ")";
}

function list_entry(s: Selected, r: Response, now: Date): HTMLElement {
  const t = s.t ?? {};
  const block = zz_el("div");
  block.append(zz_ticket_heading(t));
  const validation = s.validation ?? [];
  if (validation.length > 0) {
    const v = zz_el("div", "validation");
    v.append(...validation.map((text) => zz_el("div", undefined, text)));
    block.append(v);
  }
  if ((t.tags ?? []).length > 0) block.append(zz_tags_block(t.tags ?? [], r));
  const number = t.number ?? "";
  block.append(
    ...zz_property_blocks(t.properties ?? [], {
      answer: r,
      ticket: t,
      number,
      editable: false,
      now,
    }),
  );
  block.append(zz_opened_block(s.h_first, s.h_last));
  const attachments = s.a_count ?? 0;
  const entries = s.e_count ?? 0;
  if (attachments > 0 || entries > 1) {
    const counts = zz_el("div", "tp pc");
    counts.append(
      zz_el("span", "tpi", "Attachments " + attachments),
      zz_el("span", "tpi", "entries " + entries),
    );
    block.append(counts);
  }
  return block;
}

const k_exports: ReadonlyArray<[string, Export_Kind, string]> = [
  ["ss_csv_listing", "csvlist", "ERR242"],
  ["ss_json_listing", "jsonlist", "ERR247"],
  ["ss_fulljson_listing", "jsonlistfull", "ERR249"],
];

// An export button: the same selection as a download, or an alert when this
// is not a list page's path.
export function dd_export(kind: Export_Kind, code: string): void {
  const path = zz_export_path(window.location.pathname, twpath(), kind);
  if (path === null) {
    window.alert("Ah, something went wrong there (" + code + ")");
  } else {
    zz_reload_exempt(path);
  }
}

export function dd_viewsearch(r: Response, now: Date): void {
  const listing = zz_by_id("ss_listing");
  const selected = r.selected ?? [];
  if (selected.length === 0) listing?.append(zz_el("div", "ss_none", "No results to return"));
  for (const s of selected) listing?.append(list_entry(s, r, now));
  zz_by_id("messages")?.classList.add("messages");
  zz_by_id("validation")?.classList.add("validation");
  listing?.classList.add("listing");
  for (const [id, kind, code] of k_exports) {
    const button = zz_by_id<HTMLButtonElement>(id);
    if (button === null) continue;
    button.onclick = () => dd_export(kind, code);
    button.disabled = selected.length === 0;
  }
}

export function dd_viewcalendar(r: Response, now: Date): void {
  dates_shown(r);
  const today = zz_ymd(now);
  const listing = zz_by_id("ss_listing");
  for (const day of r.dated_tickets ?? []) {
    const block = zz_el("div");
    block.append(zz_el("div", "date " + zz_day_class(day.ymd_date ?? "", today), day.date ?? ""));
    for (const s of day.selected ?? []) {
      const column = s.d_column ?? "";
      const entry = zz_el("div", "cl_" + column);
      const heading = zz_el("div");
      heading.append(zz_el("span", "dcolumn", column), zz_ticket_heading(s.t ?? {}));
      entry.append(heading);
      block.append(entry);
    }
    listing?.append(block);
  }
}

export function dd_viewactivity(r: Response, _now: Date): void {
  dates_shown(r);
  const listing = zz_by_id("ss_listing");
  for (const s of r.selected ?? []) {
    const t = s.t ?? {};
    const number = t.number ?? "";
    listing?.append(zz_ticket_heading(t));
    (s.h_full ?? []).forEach((item, j) => {
      const h = zz_onehistory(r, t, item, number, true, false, "ohr-" + number + "-" + j);
      if (h.row !== null) listing?.append(h.row);
      zz_state.rendered_rows.push(h);
    });
  }
  void load_attachment_info();
  zz_state.reorder_rows = false;
}

const k_heading_fields: ReadonlyArray<keyof Ticket> = ["number", "status", "title"];

const k_list: Listing = {
  container: "ss_container",
  reload: "ss_reload",
  data_word: "list",
  token_word: "slt",
  attributes: ["filter", "sort"],
  period: updateCheckDelay,
  code: "ERR323",
  poll_activity: "checking for updated search",
  poll_code: "ERR320",
  check: checkForUpdatedSearch,
  needs: (r) => {
    need(r.invalid_count !== undefined, '"invalid_count"');
    need(r.selected !== undefined, '"selected"');
    (r.selected ?? []).forEach((s, i) => {
      const where = "selected " + i;
      need_ticket(s.t, where, [...k_heading_fields, "tags", "properties"]);
      for (const field of ["h_first", "h_last", "validation", "a_count", "e_count"] as const) {
        need(s[field] !== undefined, where + ' "' + field + '"');
      }
    });
  },
  render: dd_viewsearch,
};

const k_calendar: Listing = {
  container: "ssc_container",
  reload: "ssc_reload",
  data_word: "calendar",
  token_word: "sct",
  attributes: ["dfrom", "dto", "filter"],
  period: updateCheckDelay,
  code: "ERR462",
  poll_activity: "checking for updated calendar search",
  poll_code: "ERR468",
  check: checkForUpdatedCalendar,
  needs: (r) => {
    need(r.invalid_count !== undefined, '"invalid_count"');
    need(r.dated_tickets !== undefined, '"dated_tickets"');
    (r.dated_tickets ?? []).forEach((day, d) =>
      (day.selected ?? []).forEach((s, i) =>
        need_ticket(s.t, "day " + d + " selected " + i, k_heading_fields),
      ),
    );
  },
  render: dd_viewcalendar,
};

const k_activity: Listing = {
  container: "ssa_container",
  reload: "ssa_reload",
  data_word: "activity",
  token_word: "sat",
  attributes: ["dfrom", "dto", "sun", "filter"],
  period: updateCheckLongerDelay,
  code: "ERR463",
  poll_activity: "checking for updated search",
  poll_code: "ERR469",
  check: checkForUpdatedActivity,
  needs: (r) => {
    need(r.invalid_count !== undefined, '"invalid_count"');
    need(r.selected !== undefined, '"selected"');
    (r.selected ?? []).forEach((s, i) => {
      const where = "selected " + i;
      need_ticket(s.t, where, k_heading_fields);
      need(s.h_full !== undefined, where + ' "h_full"');
      zz_check_history_targets(s.t ?? {}, s.h_full ?? [], where);
    });
  },
  render: dd_viewactivity,
};

export function dd_load_list(): void {
  load(k_list);
}
export function dd_load_calendar(): void {
  load(k_calendar);
}
export function dd_load_activity(): void {
  load(k_activity);
}
export function checkForUpdatedSearch(): void {
  poll(k_list);
}
export function checkForUpdatedCalendar(): void {
  poll(k_calendar);
}
export function checkForUpdatedActivity(): void {
  poll(k_activity);
}

// A reload button: to the top of the page, then load again.
export function dd_reload_listing(load_again: () => void): () => void {
  return () => {
    window.scrollTo(0, 0);
    load_again();
  };
}
