// Attachments on the ticket page and the attach-files page: uploads of
// picked or dropped files (one at a time, with progress texts, then the
// ticket page again with the upload notes and the server's answers), the
// ZIP download, the personal server's desktop windows (view copies of the
// attachments, add files through a staging folder), and the attach-files
// page that attaches what the staging folder holds.

import {
  apipath,
  dd_waiting_for_server,
  twpath,
  zz_aww_crap,
  zz_by_id,
  zz_caught,
  zz_el,
  zz_error_text,
  zz_finish_view,
  zz_get,
  zz_get_then,
  zz_post,
  zz_post_answer,
  zz_reload_exempt,
  zz_set_messages_text,
  zz_show_working,
  zz_somethingBroke,
  zz_stash_and_reload_exempt,
  zz_stash_as_info,
  zz_stash_internal,
  zz_stash_response,
  zz_state,
  zz_take_answer,
} from "./frame";
import type { Post_Answer } from "./frame";
import { zz_guard } from "./guard";
import { zz_read_response, zz_write_file_upload, zz_write_request } from "./records";

function ticket_path(number: string): string {
  return twpath() + "/ticket/" + encodeURIComponent(number);
}

function number_of(el: Element | null): string {
  return el?.getAttribute("data-ticketnum") ?? "";
}

// The file's bytes as a data URL with Base64 content.
function read_data_url(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === "string") resolve(reader.result);
      else reject(new Error("the file reader gave no data URL"));
    };
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsDataURL(file);
  });
}

function note(progress: HTMLElement, text: string, line_break = false): void {
  progress.append(document.createTextNode(text));
  if (line_break) progress.append(zz_el("br"));
}

// Whether an upload's answer says the file was stored: status 200 and the
// answer record with result "uploaded".
function uploaded(answer: Post_Answer): boolean {
  if (answer.status !== 200) return false;
  try {
    return zz_read_response(answer.body).result === "uploaded";
  } catch {
    return false;
  }
}

// Why an upload answered Status was not stored, as the end of a sentence
// that names the file; empty where the answer's own messages say it (a
// refusal the server answered 200, such as a ticket that cannot take it).
function refusal_reason(status: number): string {
  if (status === 200) return "";
  if (status === 413) return "it is larger than the server takes";
  if (status === 408) return "it came too slowly, and the server stopped waiting for it";
  if (status === 503) return "the server had no room for it, also after five tries";
  return "the server answered " + String(status);
}

// Uploads Files one after another with Progress (which carries the ticket's
// number) showing how far it got, then changes to the ticket page, which
// shows the stashed notes and answers in order. A file that fails does not
// stop the others; one whose answer is no success ("not uploaded" in the
// progress) gets a message of its own naming it among them.
export async function zz_upload_files(
  files: readonly File[],
  progress: HTMLElement,
  picked: boolean,
): Promise<void> {
  const number = number_of(progress);
  zz_show_working();
  progress.replaceChildren();
  for (const file of files) {
    try {
      const text = "Uploading file " + file.name + "\u2026";
      note(progress, text);
      zz_stash_as_info(text);
      let answer: Post_Answer;
      try {
        const data = await read_data_url(file);
        answer = await zz_post_answer(
          "dropfile",
          zz_write_file_upload({ ticketnum: number, user_filename: file.name, file_data: data }),
        );
      } catch (e) {
        note(progress, " error (ERR382)", true);
        zz_aww_crap(e, "ERR381");
        zz_somethingBroke();
        continue;
      }
      if (uploaded(answer)) {
        note(progress, " done", true);
        zz_stash_response(answer.body);
        continue;
      }
      note(progress, " not uploaded", true);
      if (answer.body.trimStart().startsWith("{")) zz_stash_response(answer.body);
      const why = refusal_reason(answer.status);
      zz_stash_internal([
        {
          mtype: "ERR ",
          text: "File " + file.name + " was not uploaded" + (why ? ": " + why : "") + " (ERR667)",
        },
      ]);
    } catch (e) {
      zz_aww_crap(e, "ERR387");
      zz_somethingBroke();
    }
  }
  note(progress, "Reloading ticket\u2026");
  if (picked) {
    progress.append(zz_el("br"));
    note(progress, "New pathname: /ticket/" + number);
  }
  zz_reload_exempt(ticket_path(number));
}

// The file picker: its button is enabled while files are chosen, and
// uploads them instead of submitting the form.
export function dd_setup_file_picker(): void {
  const picker = zz_by_id<HTMLInputElement>("tt_filepicker");
  const button = zz_by_id<HTMLButtonElement>("tt_pick_attachments");
  if (picker === null || button === null) return;
  picker.addEventListener("change", () => {
    button.disabled = (picker.files?.length ?? 0) === 0;
  });
  button.addEventListener("click", (event) => {
    event.preventDefault();
    const files = Array.from(picker.files ?? []);
    const progress = zz_by_id("tt_pick_comment");
    if (files.length > 0 && progress !== null) void zz_upload_files(files, progress, true);
  });
}

// The drop zone: highlighted while something is dragged over it; a drop
// uploads the files unless a call is under way or the guard is in force.
export function dd_setup_drop_zone(): void {
  const zone = zz_by_id("tt_drop_zone");
  if (zone === null) return;
  zone.addEventListener("dragenter", () => zone.classList.add("tt_drop_zone_active"));
  zone.addEventListener("dragleave", () => zone.classList.remove("tt_drop_zone_active"));
  for (const event of ["dragover", "dragstart", "dragend"]) {
    zone.addEventListener(event, (e) => e.preventDefault());
  }
  zone.addEventListener("drop", (event) => {
    event.preventDefault();
    zone.classList.remove("tt_drop_zone_active");
    if (!zz_state.drop_zone_enabled || zz_guard.in_force) return;
    const files = Array.from(event.dataTransfer?.files ?? []);
    const progress = zz_by_id("tt_drop_comment");
    if (files.length > 0 && progress !== null) void zz_upload_files(files, progress, false);
  });
}

// All visible attachments as one ZIP download.
export function dd_zip_attachments(this: HTMLElement): void {
  zz_reload_exempt(twpath() + "/zip/" + encodeURIComponent(number_of(this)));
}

// Opens a desktop file browser on copies of the attachments; the answer is
// only read.
export function dd_view_attachments(this: HTMLElement): void {
  const url = twpath() + "/files/" + encodeURIComponent(number_of(this));
  zz_get(url).then(
    (body) => {
      try {
        zz_read_response(body);
      } catch (e) {
        zz_caught(e, "checking for updated ticket", "ERR483");
      }
    },
    (e: unknown) => console.log("No answer from " + url + ": " + zz_error_text(e)),
  );
}

// Opens the ticket's staging folder in a desktop file browser and goes to
// the attach-files page.
export function dd_add_attachments(this: HTMLElement): void {
  zz_reload_exempt(twpath() + "/attach/" + encodeURIComponent(number_of(this)));
}

// The attach-files page: loads its ticket.
export function dd_load_attach(): void {
  const number = zz_by_id("aa_container")?.getAttribute("data-ticket") ?? "";
  dd_waiting_for_server();
  zz_show_working();
  zz_get_then(apipath() + "ticket/" + encodeURIComponent(number), dd_viewattach1);
}

export function dd_viewattach1(body: string): void {
  zz_set_messages_text("Loading\u2026");
  const r = zz_take_answer(body, "viewing attachments", "ERR325");
  if (r === null) return;
  const t = r.ticket;
  if (t !== undefined) {
    const title = zz_by_id("aa_title");
    if (title !== null) title.textContent = t.title ?? "";
    const status = zz_by_id("aa_status");
    if (status !== null) {
      status.textContent = t.status ?? "";
      status.className = "aa_status status " + (t.status ?? "");
    }
    const add = zz_by_id<HTMLButtonElement>("aa_add_files");
    if (add !== null) {
      add.setAttribute("data-ticketnum", t.number ?? "");
      add.onclick = () => dd_aa_add_files(add);
      add.disabled = false;
    }
  }
  zz_finish_view(r);
}

// Attaches what the staging folder holds, then shows the ticket with the
// answer's messages.
export function dd_aa_add_files(button: HTMLElement): void {
  const number = number_of(button);
  zz_show_working();
  zz_post("attach", zz_write_request({ number })).then(
    (body) => zz_stash_and_reload_exempt(body, ticket_path(number)),
    (e: unknown) => {
      zz_aww_crap(e, "ERR236");
      zz_somethingBroke();
    },
  );
}
