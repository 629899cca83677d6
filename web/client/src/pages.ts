// Pieces shared by the ticket page and the listing pages: the ticket heading,
// tag items, property rendering (zz_property), history rows (zz_onehistory)
// and the attachment-preview queue (load_attachment_info) with the reordering
// of rows by time. Everything from the server is set as text.

import { Bad_Date, zz_date_mark, zz_deadline_warning } from "./dates";
import {
  twpath,
  apipath,
  zz_by_id,
  zz_el,
  zz_get,
  zz_hide,
  zz_reload_exempt,
  zz_show,
  zz_state,
  zz_caught,
} from "./frame";
import { zz_watch_property_input } from "./guard";
import {
  type History,
  type OneHistoryResponse,
  type Property,
  type Response,
  type Ticket,
  Unreadable_Answer,
  zz_read_response,
} from "./records";
import {
  type Colours,
  zz_hyperlink,
  zz_is_relation_key,
  zz_key_colours,
  zz_list_holds_ignoring_case,
  zz_relation_info,
  zz_same_ignoring_case,
  zz_tag_colours,
  zz_trd_order,
  zz_value_colours,
  zz_what_parts,
} from "./ticket_rules";

// Source of element ids of property editing controls: "id1", "id2", ...;
// never reset on a page.
let id_counter = 1;
export function zz_next_id(): string {
  return "id" + id_counter++;
}

export function zz_ticket_url(number: string): string {
  return twpath() + "/ticket/" + encodeURIComponent(number);
}

function paint(el: HTMLElement, colours: Colours): void {
  if (colours.fg !== undefined) el.style.color = colours.fg;
  if (colours.bg !== undefined) el.style.backgroundColor = colours.bg;
}

function copy_button(text: string, classes = "clipboard_button"): HTMLButtonElement {
  const button = zz_el("button", classes, "\u{1f4cb}");
  button.setAttribute("data-clipboard-text", text);
  return button;
}

// The heading of a ticket in the listings: a copy button and a link to the
// ticket made of its number, status and title.
export function zz_ticket_heading(t: Ticket): HTMLElement {
  const number = t.number ?? "";
  const status = t.status ?? "";
  const block = zz_el("div");
  const link = zz_el("a", "numTitle");
  link.href = zz_ticket_url(number);
  link.append(
    zz_el("span", "ticketNumber", number),
    zz_el("span", "status " + status, status),
    zz_el("span", "ticketTitle", t.title ?? ""),
  );
  block.append(copy_button(number, "tt_copyNumber clipboard_button"), link);
  return block;
}

// The tags block of a ticket (classes tp and tags), each tag coloured by the
// tag rules; Remove, when given, adds the tag's remove button.
export function zz_tags_block(
  tags: readonly string[],
  r: Response,
  remove?: (tag: string) => HTMLElement,
): HTMLElement {
  const block = zz_el("div", "tp tags");
  for (const tag of tags) {
    const item = zz_el("span", "tpi");
    const span = zz_el("span", undefined, tag);
    paint(span, zz_tag_colours(tag, r.srules_t_colour));
    item.append(span);
    if (remove !== undefined) item.append(remove(tag));
    block.append(item);
  }
  return block;
}

// What zz_property needs besides the property: the answer (colour rules,
// suggestions, date lists, relation data, link rules), the ticket and its
// number, whether editing is allowed, and the rendering's now.
export interface Property_Context {
  answer: Response;
  ticket: Ticket;
  number: string;
  editable: boolean;
  now: Date;
}

function mark_dates(
  key_span: HTMLElement,
  value_el: HTMLElement,
  key: string,
  value: string,
  c: Property_Context,
): void {
  const both = (...classes: string[]): void => {
    key_span.classList.add(...classes);
    value_el.classList.add(...classes);
  };
  if (key === "Scheduled" || key === "Review" || key === "Deadline") {
    try {
      const mark = zz_date_mark(value, c.now);
      if (mark !== null) both(key, mark);
    } catch (e) {
      if (!(e instanceof Bad_Date)) throw e;
      console.error(
        "FormatException thrown while considering highlighting Scheduled/Review/Deadline.  Ticket " +
          c.number +
          ".  (ERR146)",
      );
    }
  } else if (key === "Deadline_Warning") {
    const deadline = (c.ticket.properties ?? []).filter((p) => p.key === "Deadline").pop()?.value;
    if (deadline === undefined) {
      both("Deadline_Warning_Without_Deadline");
      return;
    }
    try {
      if (zz_deadline_warning(value, deadline, c.now)) both("Deadline_Warning");
    } catch (e) {
      if (!(e instanceof Bad_Date)) throw e;
      console.error(
        "FormatException thrown while considering highlighting Deadline_Warning.  Ticket " +
          c.number +
          ".  (ERR147)",
      );
    }
  }
}

// Switches a value input between a date input and a text input.
export function zz_toggle_date_input(input: HTMLInputElement | null): void {
  if (input !== null) input.type = input.type === "date" ? "text" : "date";
}

function editing_controls(key: string, value: string, c: Property_Context): HTMLElement[] {
  const input_id = zz_next_id();
  const button_id = zz_next_id();
  const span_id = zz_next_id();
  const list_id = zz_next_id();

  const list = zz_el("datalist");
  list.id = list_id;
  for (const kv of c.answer.suggested_property_kv ?? []) {
    if (!zz_same_ignoring_case(kv.key, key)) continue;
    const option = zz_el("option");
    option.value = kv.value ?? "";
    list.append(option);
  }
  const input = zz_el("input", "inhbt");
  input.id = input_id;
  input.type = zz_list_holds_ignoring_case(c.answer.irules_pkv_date, key) ? "date" : "text";
  input.setAttribute("list", list_id);
  input.value = list.children.length > 0 ? "" : value;
  input.setAttribute("data-unchanged", value);
  input.setAttribute("data-kebid", button_id);
  zz_watch_property_input(input);

  const edit = zz_el("span", "tpiChange");
  edit.id = span_id;
  edit.append(input, list);
  if (zz_list_holds_ignoring_case(c.answer.irules_pkv_org_date, key)) {
    const toggle = zz_el("button", "datePickerToggle", "\u{1f4c5}");
    toggle.setAttribute("data-inputfield", input_id);
    toggle.addEventListener("click", () => zz_toggle_date_input(input));
    edit.append(toggle);
  }
  const change = zz_el("button", undefined, "Change value");
  change.id = button_id;
  change.setAttribute("data-ticketnum", c.number);
  change.setAttribute("data-key", key);
  change.setAttribute("data-value", value);
  change.setAttribute("data-keiid", input_id);
  change.disabled = true;
  edit.append(change);

  const edit_button = zz_el("button", "property_edit", "\u270e");
  edit_button.addEventListener("click", () => {
    zz_show(edit, "inline");
    zz_hide(edit_button);
  });
  const remove = zz_el("button", "property_remove inhbt", "\u2613");
  remove.setAttribute("data-ticketnum", c.number);
  remove.setAttribute("data-key", key);
  remove.setAttribute("data-value", value);
  return [edit, edit_button, remove];
}

// Renders one property into Target: key span, copy button, value element
// (relation link, hyperlink or span) with colours and date marks, the editing
// controls when allowed, and for a relation the partner's status and title.
export function zz_property(p: Property, c: Property_Context, target: HTMLElement): void {
  const key = p.key ?? "";
  const value = p.value ?? "";
  const key_span = zz_el("span", "kx", key);
  paint(key_span, zz_key_colours(key, c.answer.srules_pk_colour));

  let value_el: HTMLElement;
  let partner: HTMLElement[] = [];
  if (zz_is_relation_key(key)) {
    const link = zz_el("a", undefined, value);
    link.href = zz_ticket_url(value);
    value_el = link;
    const info = zz_relation_info(value, c.answer.ticket_relation_data);
    target.setAttribute("data-trdindex", String(info.index));
    partner = [
      zz_el("span", "vx status " + info.status, info.status),
      zz_el("span", "vx2", info.title),
    ];
  } else {
    const href = zz_hyperlink(key, value, c.answer.render_pkv_hyperlinks);
    if (href !== null) {
      const link = zz_el("a", undefined, value);
      link.href = href;
      value_el = link;
    } else {
      value_el = zz_el("span", undefined, value);
    }
  }
  paint(value_el, zz_value_colours(key, value, c.answer.srules_pkv_colour));
  mark_dates(key_span, value_el, key, value, c);

  target.append(key_span, copy_button(value), value_el);
  if (c.editable) target.append(...editing_controls(key, value, c));
  target.append(...partner);
}

// The property blocks of a ticket: the ordinary properties (classes tp and
// pn) and the relation properties sorted by their relation index (tp and
// pr), each only when it has an item.
export function zz_property_blocks(
  properties: readonly Property[],
  c: Property_Context,
): HTMLElement[] {
  const plain: HTMLElement[] = [];
  const relations: HTMLElement[] = [];
  for (const p of properties) {
    const item = zz_el("span", "tpi");
    zz_property(p, c, item);
    (zz_is_relation_key(p.key ?? "") ? relations : plain).push(item);
  }
  const order = (el: HTMLElement): number =>
    zz_trd_order(el.getAttribute("data-trdindex") ?? undefined);
  relations.sort((a, b) => order(a) - order(b));
  const blocks: HTMLElement[] = [];
  if (plain.length > 0) {
    const block = zz_el("div", "tp pn");
    block.append(...plain);
    blocks.push(block);
  }
  if (relations.length > 0) {
    const block = zz_el("div", "tp pr");
    block.append(...relations);
    blocks.push(block);
  }
  return blocks;
}

// The block (classes tp and pa) with the opening and the last update.
export function zz_opened_block(
  first: History | undefined,
  last: History | undefined,
): HTMLElement {
  const block = zz_el("div", "tp pa");
  block.append(
    zz_el("span", "tpi", "Opened " + (first?.["timestamp-short"] ?? "")),
    zz_el(
      "span",
      "tpi",
      "last update " + (last?.["timestamp-short"] ?? "") + " by " + (last?.who ?? ""),
    ),
  );
  return block;
}

// Parts with a blank between each two, so that the row reads as words.
function spaced(parts: readonly HTMLElement[]): Node[] {
  return parts.flatMap((part, i) => (i === 0 ? [part] : [document.createTextNode(" "), part]));
}

function info(text: string | undefined): HTMLElement {
  return zz_el("span", "info", text ?? "");
}

// The "what" of an item: "Add entry number N" and "Add attachment number N"
// with their word and number set apart.
export function zz_format_what(what: string): HTMLElement {
  const span = zz_el("span", "info");
  for (const part of zz_what_parts(what)) {
    span.append(
      part.cls === undefined
        ? document.createTextNode(part.text)
        : zz_el("span", part.cls, part.text),
    );
  }
  return span;
}

const k_boring_changes = [
  "created",
  "title_change",
  "summary_change",
  "status_change",
  "tag_change",
  "hide_entry",
  "property_change",
  "attachment_change",
  "hide_attachment",
  "other",
];

// Throws Unreadable_Answer unless every add-entry and add-attachment item of
// History points to an entry or attachment of T.
export function zz_check_history_targets(
  t: Ticket,
  history: readonly History[],
  where: string,
): void {
  for (const item of history) {
    const list =
      item.change === "add_entry"
        ? t.entries
        : item.change === "add_attachment"
          ? t.attachments
          : null;
    if (list === null) continue;
    const n = item.num2;
    if (n === undefined || list === undefined || n < 1 || n > list.length) {
      throw new Unreadable_Answer(
        where + ": history item " + item.change + " " + String(n) + " has no target",
      );
    }
  }
}

// Renders one history item of ticket T (number Number) as row RowId.
// Read_Only leaves out the remove buttons; Show_Number adds the link to the
// ticket and marks the row as a merged ticket's.
export function zz_onehistory(
  r: Response,
  t: Ticket,
  item: History,
  number: string,
  read_only: boolean,
  show_number: boolean,
  row_id: string,
): OneHistoryResponse {
  const out: OneHistoryResponse = {
    row: null,
    visible_attachment: false,
    timestamp: item["timestamp-iso8601"] ?? "",
  };
  const change = item.change ?? "";
  if (change === "(ERR450)") return out;

  const row = zz_el("div", "entry");
  row.id = row_id;
  out.row = row;
  const link: HTMLElement[] = [];
  if (show_number) {
    row.classList.add("mergedEntry");
    const a = zz_el("a", "info mergedNum", number);
    a.href = zz_ticket_url(number);
    link.push(a);
  }
  const time = info(item["timestamp-short"]);
  const may_remove = !read_only && (r.acl ?? "").includes("h");
  const n = item.num2 ?? 0;

  if (k_boring_changes.includes(change)) {
    row.append(...spaced([time, ...link, info(item.who), info(item.what)]));
    row.classList.add("boringEntry");
  } else if (change === "add_entry") {
    const entry = t.entries?.[n - 1] ?? {};
    if (entry.hidden === true) {
      row.textContent = "Hidden entry";
      row.classList.add("boringEntry");
    } else {
      row.append(...spaced([time, ...link, info(entry.who), zz_format_what(item.what ?? "")]));
      if (may_remove) {
        const remove = zz_el("button", "entry_remove inhbt", "\u2613");
        remove.setAttribute("data-ticketnum", number);
        remove.setAttribute("data-entrynum", String(n));
        row.append(remove);
      }
      row.append(zz_el("span", "entrytext", entry.text ?? ""));
      row.classList.add("textEntry");
    }
  } else if (change === "add_attachment") {
    const attachment = t.attachments?.[n - 1] ?? {};
    if (attachment.hidden === true) {
      row.textContent = "Hidden attachment";
      row.classList.add("boringEntry");
    } else {
      const download = zz_el("button", "tt_download_attachment", "\u2b73");
      download.setAttribute("data-ticketnum", number);
      download.setAttribute("data-attachmentnum", String(n));
      download.addEventListener("click", () =>
        zz_reload_exempt(twpath() + "/file/" + encodeURIComponent(number) + "/" + n),
      );
      row.append(
        ...spaced([
          download,
          time,
          ...link,
          info(attachment.who),
          zz_el("span", "filename", attachment.original_filename ?? ""),
          zz_format_what(item.what ?? ""),
        ]),
      );
      if (may_remove) {
        const remove = zz_el("button", "attachment_remove inhbt", "\u2613");
        remove.setAttribute("data-ticketnum", number);
        remove.setAttribute("data-attachmentnum", String(n));
        row.append(remove);
      }
      row.append(zz_el("span", "filecomment", attachment.comment ?? ""));
      zz_state.attachment_queue.push(row_id);
      row.setAttribute("data-ticketnum", number);
      row.setAttribute("data-attachmentnum", String(n));
      row.classList.add("attachmentEntry");
      out.visible_attachment = true;
    }
  }
  return out;
}

// Makes the rendered rows the children of tt_listing in the order of their
// entry timestamps (ISO 8601 texts; equal ones keep their order).
function reorder_rows(): void {
  const listing = zz_by_id("tt_listing");
  if (listing === null) return;
  const rows = zz_state.rendered_rows
    .filter((h) => h.row !== null)
    .sort((a, b) => (a.timestamp < b.timestamp ? -1 : a.timestamp > b.timestamp ? 1 : 0));
  for (const h of rows) if (h.row !== null) listing.append(h.row);
}

// Fetches the previews of the queued attachment rows one at a time, adding
// metadata and content blocks and moving a row's time to an earlier date the
// preview reports; when the queue is done, reorders the rows if the page
// allows it and a time moved.
export async function load_attachment_info(): Promise<void> {
  const generation = ++zz_state.queue_generation;
  const counter = zz_by_id("attachCounter");
  for (;;) {
    if (generation !== zz_state.queue_generation) return;
    if (counter !== null) counter.textContent = String(zz_state.attachment_queue.length);
    const id = zz_state.attachment_queue.shift();
    if (id === undefined) {
      zz_hide(counter);
      if (zz_state.reorder_rows && zz_state.timestamps_changed) reorder_rows();
      return;
    }
    zz_show(counter);
    const rendered = zz_state.rendered_rows.find((h) => h.row?.id === id);
    if (rendered === undefined || rendered.row === null) continue;
    const row = rendered.row;
    let body: string;
    try {
      body = await zz_get(
        apipath() +
          "gai/" +
          encodeURIComponent(row.getAttribute("data-ticketnum") ?? "") +
          "/" +
          (row.getAttribute("data-attachmentnum") ?? ""),
      );
    } catch (e) {
      console.log("No answer to the attachment information: " + String(e));
      return;
    }
    if (generation !== zz_state.queue_generation) return;
    let a: Response;
    try {
      a = zz_read_response(body);
    } catch (e) {
      zz_caught(e, "requesting attachment info", "ERR500");
      return;
    }
    if (a.result === "gai") {
      if (a.attachmentmeta) row.append(zz_el("div", "attmetadata", a.attachmentmeta));
      if (a.attachmentcontent) row.append(zz_el("div", "attcontent", a.attachmentcontent));
      if (a.attachmentdate && a.attachmentdate < rendered.timestamp) {
        rendered.timestamp = a.attachmentdate;
        zz_state.timestamps_changed = true;
      }
    }
  }
}
