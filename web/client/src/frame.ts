// The frame every page uses: the root prefix and API paths, request headers
// with the anti-forgery token, GET and POST calls, page changes, the common
// reading of an answer, the working and fault indicators, the messages area
// and the message stash that carries messages over a page change, the server
// kind, and element building. Server text reaches the page only as text.

import {
  type Message,
  type OneHistoryResponse,
  type Response,
  zz_read_message_list,
  zz_read_response,
  zz_write_message_list,
} from "./records";

// Polling periods of the ticket, list and calendar pages, and of the
// activity page.
export const updateCheckDelay = 30_000;
export const updateCheckLongerDelay = 120_000;

const k_stash_key = "messageStash";

// Page-wide state; one copy per page load.
export const zz_state = {
  servert: "" as "" | "uws" | "web",
  ticket_timer: undefined as number | undefined,
  listing_timer: undefined as number | undefined,
  drop_zone_enabled: true,
  // History rows of the ticket and activity pages and their previews.
  rendered_rows: [] as OneHistoryResponse[],
  attachment_queue: [] as string[],
  timestamps_changed: false,
  reorder_rows: false,
  // Raised whenever the queue is emptied or restarted, so that a preview
  // walk still waiting for an answer ends instead of running beside a new one.
  queue_generation: 0,
};

export function zz_by_id<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

// An element with the given classes (blank-separated) and text.
export function zz_el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  classes?: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (classes !== undefined && classes !== "")
    el.classList.add(...classes.split(" ").filter((c) => c !== ""));
  if (text !== undefined) el.textContent = text;
  return el;
}

export function zz_show(el: HTMLElement | null, display = "block"): void {
  if (el !== null) el.style.display = display;
}

export function zz_hide(el: HTMLElement | null): void {
  if (el !== null) el.style.display = "none";
}

// Shown (the style sheet's own display) or hidden.
export function zz_display(el: HTMLElement | null, shown: boolean): void {
  if (el !== null) el.style.display = shown ? "" : "none";
}

export function zz_error_text(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// "Caught error “<error>” while <activity> (<code>)" on the console.
export function zz_caught(e: unknown, activity: string, code: string): void {
  console.error(
    "Caught error \u201c" + zz_error_text(e) + "\u201d while " + activity + " (" + code + ")",
  );
}

// "Aww crap, caught an error, “<error>” (<code>)" on the console.
export function zz_aww_crap(e: unknown, code: string): void {
  console.error("Aww crap, caught an error, \u201c" + zz_error_text(e) + "\u201d (" + code + ")");
}

// The root prefix: data-twroot of zz_toplink, empty without it.
export function twpath(): string {
  return zz_by_id("zz_toplink")?.getAttribute("data-twroot") ?? "";
}

export function apipath(): string {
  return twpath() + "/api/";
}

// The call's own headers and, when the root element carries data-csrf, X-CSRF
// with that token unchanged.
export function zz_createHttpHeaders(own: Record<string, string> = {}): Record<string, string> {
  const headers: Record<string, string> = { ...own };
  const token = zz_by_id("htmlroot")?.getAttribute("data-csrf");
  if (token !== null && token !== undefined) headers["X-CSRF"] = token;
  return headers;
}

// A server with no room for an answer now (a long list while many are being
// sent) says 503 with the seconds to wait in Retry-After; it is asked again
// after them (at most k_busy_wait_most ms), up to k_busy_tries times in all.
const k_busy_tries = 4;
const k_busy_wait_most = 10_000;

// The wait before asking again, in ms (at most Most); null when Answer is no
// such refusal.
function busy_wait(answer: globalThis.Response, most = k_busy_wait_most): number | null {
  const after = answer.headers.get("Retry-After");
  if (answer.status !== 503 || after === null || !/^[0-9]+$/.test(after.trim())) return null;
  return Math.min(Number(after.trim()) * 1000, most);
}

// A GET call; resolves with the answer body (UTF-8) whatever the status,
// after asking again while the server says it is busy (its last refusal,
// an answer the pages show as such, is then the body).
export async function zz_get(url: string, own: Record<string, string> = {}): Promise<string> {
  for (let tries = 1; ; tries += 1) {
    const answer = await fetch(url, { method: "GET", headers: zz_createHttpHeaders(own) });
    const wait = busy_wait(answer);
    if (wait === null || tries >= k_busy_tries) return answer.text();
    await answer.text();
    await new Promise((resume) => window.setTimeout(resume, wait));
  }
}

// A GET call without any header of ours.
export async function zz_get_bare(url: string): Promise<string> {
  const answer = await fetch(url, { method: "GET" });
  return answer.text();
}

// A POST that the server had no room for (an upload while others fill its
// budget) is answered 503 with the seconds to wait in Retry-After before
// its body was read, so nothing of it was carried out: it is sent again
// after them (at most k_post_wait_most ms), up to k_post_tries times in all,
// within about a minute.
const k_post_tries = 5;
const k_post_wait_most = 15_000;

// What the server answered a POST: its status and body (UTF-8).
export interface Post_Answer {
  status: number;
  body: string;
}

// The answer in place of a refusal for room that has no messages of its
// own, so that the page says why nothing happened.
const k_no_room_answer = JSON.stringify({
  msgs: [
    {
      mtype: "ERR ",
      text: "The server had no room for this request, so it was not carried out; try again in a while (ERR666)",
    },
  ],
});

// The answer in place of a refusal without messages of its own (a reverse
// proxy's page, say) for Status, so that the page says why nothing
// happened; null for a status that is no refusal of that kind.
function refusal_answer(status: number): string | null {
  let text: string;
  if (status === 503) return k_no_room_answer;
  if (status === 413) {
    text = "The request is larger than the server takes, so it was not carried out (ERR678)";
  } else if (status === 408) {
    text = "The request came too slowly for the server, so it was not carried out (ERR679)";
  } else if (status >= 500) {
    text = "The server could not carry out the request (status " + String(status) + ") (ERR682)";
  } else {
    return null;
  }
  return JSON.stringify({ msgs: [{ mtype: "ERR ", text }] });
}

// A POST call of Command under the API with Body (a written record), sent
// again while the server says it has no room (above). A refusal whose body
// is no answer of the API's has one in its place that says why.
export async function zz_post_answer(command: string, body: string): Promise<Post_Answer> {
  for (let tries = 1; ; tries += 1) {
    const answer = await fetch(apipath() + command, {
      method: "POST",
      headers: zz_createHttpHeaders({ "Content-Type": "text/plain; charset=utf-8" }),
      body,
    });
    const wait = busy_wait(answer, k_post_wait_most);
    const text = await answer.text();
    if (wait === null || tries >= k_post_tries) {
      const own = text.trimStart().startsWith("{") ? null : refusal_answer(answer.status);
      return { status: answer.status, body: own ?? text };
    }
    await new Promise((resume) => window.setTimeout(resume, wait));
  }
}

// zz_post_answer's body alone, whatever the status.
export async function zz_post(command: string, body: string): Promise<string> {
  return (await zz_post_answer(command, body)).body;
}

// A GET call whose failure to get any answer leaves the page as it is (with
// its working indicator and status text); the console tells why.
export function zz_get_then(url: string, then: (body: string) => void): void {
  zz_get(url).then(then, (e: unknown) => {
    console.log("No answer from " + url + ": " + zz_error_text(e));
  });
}

// Page change: reload the page, or go to Path on this origin.
export function zz_reload_exempt(path?: string): void {
  if (path === undefined) {
    window.location.reload();
  } else {
    window.location.pathname = path;
  }
}

// Reads an answer for a view: unreadable (also when Check throws, for a
// field the view needs): console line with Activity and Code, fault
// indicator, null; "wrongPIN": fault indicator, null.
export function zz_take_answer(
  body: string,
  activity: string,
  code: string,
  check?: (r: Response) => void,
): Response | null {
  let r: Response;
  try {
    r = zz_read_response(body);
    if (r.result !== "wrongPIN") check?.(r);
  } catch (e) {
    zz_caught(e, activity, code);
    zz_somethingBroke();
    return null;
  }
  if (r.result === "wrongPIN") {
    zz_somethingBroke();
    return null;
  }
  return r;
}

// Empties the preview queue and the rendered rows, and ends a preview walk
// under way.
export function zz_reset_history_rows(): void {
  zz_state.attachment_queue = [];
  zz_state.rendered_rows = [];
  zz_state.timestamps_changed = false;
  zz_state.reorder_rows = false;
  zz_state.queue_generation += 1;
}

export function zz_cancel_polling(): void {
  if (zz_state.ticket_timer !== undefined) window.clearInterval(zz_state.ticket_timer);
  if (zz_state.listing_timer !== undefined) window.clearInterval(zz_state.listing_timer);
  zz_state.ticket_timer = undefined;
  zz_state.listing_timer = undefined;
}

// Before every call the user starts.
export function zz_show_working(): void {
  zz_show(zz_by_id("working"));
  for (const id of ["tt_reload", "ss_reload", "ssc_reload", "ssa_reload"]) {
    zz_by_id(id)?.classList.remove("reloadNeeded");
  }
  zz_reset_history_rows();
  zz_cancel_polling();
  for (const button of Array.from(document.getElementsByTagName("button"))) button.disabled = true;
  zz_state.drop_zone_enabled = false;
}

export function zz_hide_working(): void {
  zz_hide(zz_by_id("working"));
  for (const button of Array.from(document.querySelectorAll<HTMLButtonElement>("button.hwre"))) {
    button.disabled = false;
  }
  zz_state.drop_zone_enabled = true;
}

// The fault indicator; the working indicator stays as it is.
export function zz_somethingBroke(): void {
  console.log("Something broke!  Perhaps the wrong PIN?");
  zz_show(zz_by_id("fault"));
}

export function zz_set_messages_text(text: string): void {
  const area = zz_by_id("messages");
  if (area !== null) area.textContent = text;
}

export function dd_waiting_for_server(): void {
  zz_set_messages_text("Waiting for server\u2026");
}

function message_row(m: Message): HTMLElement {
  const mtype = m.mtype ?? "";
  const row = zz_el("div", mtype.trim());
  row.append(zz_el("span", undefined, mtype), zz_el("span", undefined, m.text ?? ""));
  return row;
}

// Fills the messages area: the stashed messages first (then the stash is
// removed), then Msgs.
export function zz_updatemessages(
  area: HTMLElement | null,
  msgs: readonly Message[] | undefined,
): void {
  if (area === null) return;
  area.replaceChildren();
  const stored = window.sessionStorage.getItem(k_stash_key);
  if (stored !== null) {
    let stashed: readonly Message[] = [];
    try {
      stashed = zz_read_message_list(stored).msgs ?? [];
    } catch (e) {
      zz_caught(e, "reading stashed messages", "ERR321");
    }
    for (const m of stashed) area.append(message_row(m));
    window.sessionStorage.removeItem(k_stash_key);
  }
  for (const m of msgs ?? []) area.append(message_row(m));
}

// The last steps of every view: its messages, and the working indicator
// hidden.
export function zz_finish_view(r: Response): void {
  zz_updatemessages(zz_by_id("messages"), r.msgs);
  zz_hide_working();
}

// Appends Msgs to the stash.
export function zz_stash_internal(msgs: readonly Message[]): void {
  try {
    const stored = window.sessionStorage.getItem(k_stash_key);
    if (stored === null) {
      window.sessionStorage.setItem(k_stash_key, zz_write_message_list({ msgs: [...msgs] }));
      return;
    }
    try {
      const all = [...(zz_read_message_list(stored).msgs ?? []), ...msgs];
      window.sessionStorage.setItem(k_stash_key, zz_write_message_list({ msgs: all }));
    } catch (e) {
      zz_caught(e, "stashing messages", "ERR474");
    }
  } catch (e) {
    zz_caught(e, "stashing messages", "ERR476");
  }
}

export function zz_stash_as_info(text: string): void {
  zz_stash_internal([{ mtype: "INFO", text }]);
}

export function zz_stash_response(body: string): void {
  try {
    const msgs = zz_read_response(body).msgs;
    if (msgs !== undefined && msgs.length > 0) zz_stash_internal(msgs);
  } catch (e) {
    zz_caught(e, "checking body to stash messages", "ERR475");
  }
}

export function zz_stash_and_reload_exempt(body: string, path?: string): void {
  zz_stash_response(body);
  zz_reload_exempt(path);
}

// The server kind, read once from data-servert of zz_toplink.
export function zz_set_servert(): void {
  if (zz_state.servert !== "") return;
  const kind = zz_by_id("zz_toplink")?.getAttribute("data-servert");
  if (kind === "uws" || kind === "web") zz_state.servert = kind;
}

// Hides the elements of class notuws on the personal server and notweb on
// the multi-user server.
export function zz_hide_by_servert(): void {
  if (zz_state.servert === "") return;
  const hidden = zz_state.servert === "uws" ? "notuws" : "notweb";
  for (const el of Array.from(document.getElementsByClassName(hidden))) {
    if (el instanceof HTMLElement) zz_hide(el);
  }
}

// One handler for the events change, keydown, keyup, cut, paste and input.
// Cut and paste come before the field holds its new value, and a paste from
// a menu or a value filled in brings no key-up; input comes once the value
// is in.
export function addChangeEventListener(el: HTMLElement, handler: () => void): void {
  for (const event of ["change", "keydown", "keyup", "cut", "paste", "input"])
    el.addEventListener(event, handler);
}

// A file dropped outside the drop zone is not opened by the browser.
export function zz_drag_guard(body: HTMLElement): void {
  for (const event of ["drop", "dragover", "dragstart", "dragend", "dragenter", "dragleave"]) {
    body.addEventListener(event, (e) => e.preventDefault());
  }
}
