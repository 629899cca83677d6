// Editing on the ticket page: the change handlers of the edit fields (each
// enables its commit button and puts the unsaved-changes guard in force, or
// runs the re-check), the clear buttons, the update actions (one POST of the
// update command each, whose answer is the changed ticket, rendered at
// once), removals with their confirmations, reloading and leaving with
// unsaved changes, and the set-up of the page's editing and attachment
// controls.
//
// After the answer of an update that committed a field is rendered, the
// field holds nothing pending when the change was made; when the server
// refused it, the typed text is put back (the title and summary inputs are
// refilled by the rendering) and the field's handler runs again, so the
// unsaved mark and the guard come back.

import { dd_add_attachments, dd_view_attachments, dd_zip_attachments } from "./attachments";
import {
  type Edit_Field,
  zz_change_made,
  zz_commit_disabled,
  zz_status_request,
} from "./edit_rules";
import {
  addChangeEventListener,
  zz_aww_crap,
  zz_by_id,
  zz_post,
  zz_show_working,
  zz_somethingBroke,
} from "./frame";
import {
  dd_tt_ticket_check_for_unsaved_changes,
  dd_tt_ticket_unsaved_changes,
  zz_guard,
} from "./guard";
import { type Request, zz_write_request } from "./records";
import { dd_load_ticket, dd_viewticket, tt_state } from "./ticket_view";

type Input = HTMLInputElement | HTMLTextAreaElement;

function input(id: string): Input | null {
  return zz_by_id<HTMLInputElement>(id);
}

function value_of(id: string): string {
  return input(id)?.value ?? "";
}

function button(id: string): HTMLButtonElement | null {
  return zz_by_id<HTMLButtonElement>(id);
}

interface Field_Handler {
  field: Exclude<Edit_Field, "existing">;
  inputs: readonly string[];
  commit: string;
  // The controls the guard leaves enabled.
  keep: readonly string[];
}

const k_fields: Readonly<Record<string, Field_Handler>> = {
  title: {
    field: "title",
    inputs: ["tt_title_input"],
    commit: "tt_title_change",
    keep: ["tt_title_input", "tt_title_change"],
  },
  summary: {
    field: "summary",
    inputs: ["tt_summary_input"],
    commit: "tt_summary_change",
    keep: ["tt_summary_input", "tt_summary_change"],
  },
  tag: {
    field: "tag",
    inputs: ["tt_tag_input"],
    commit: "tt_tag_add",
    keep: ["tt_tag_clear", "tt_tag_input", "tt_tag_add"],
  },
  property: {
    field: "property",
    inputs: ["tt_property_key_input", "tt_property_value_input"],
    commit: "tt_property_add",
    keep: [
      "tt_property_clear",
      "tt_property_key_input",
      "tt_property_value_input",
      "tt_property_add",
    ],
  },
  entry: {
    field: "entry",
    inputs: ["tt_entry_input"],
    commit: "tt_add_entry",
    keep: ["tt_entry_input", "tt_add_entry"],
  },
};

// The change handler of one field: sets its commit button and flag, then
// guards or re-checks.
function field_changed(h: Field_Handler): void {
  const first = value_of(h.inputs[0] ?? "");
  const second = value_of(h.inputs[1] ?? "");
  const reference =
    h.field === "title" ? tt_state.title : h.field === "summary" ? tt_state.summary : "";
  const disabled = zz_commit_disabled(h.field, first, reference, second);
  const commit = button(h.commit);
  if (commit !== null) commit.disabled = disabled;
  const f = zz_guard.flags;
  switch (h.field) {
    case "title":
      f.title = !disabled;
      break;
    case "summary":
      f.summary = !disabled;
      break;
    case "tag":
      f.tag = !disabled;
      break;
    case "property":
      f.property_key = first.trim() !== "";
      f.property_value = second.trim() !== "";
      break;
    case "entry":
      f.entry = !disabled;
      break;
  }
  if (disabled) {
    dd_tt_ticket_check_for_unsaved_changes();
  } else {
    dd_tt_ticket_unsaved_changes(h.keep);
  }
}

// The field an update operation commits, and its typed texts.
const k_committed: Readonly<Record<string, Field_Handler | undefined>> = {
  settitle: k_fields.title,
  setsummary: k_fields.summary,
  addtag: k_fields.tag,
  addproperty: k_fields.property,
  addentry: k_fields.entry,
};

// Sends an update and renders its answer; Code names the action in the
// console line when no answer comes.
function send_update(request: Request, code: string): void {
  const committed = k_committed[request.operation ?? ""];
  const typed = committed?.inputs.map(value_of) ?? [];
  const before = { history: tt_state.history_length, entries: tt_state.entries };
  zz_show_working();
  zz_post("update", zz_write_request(request)).then(
    (body) => {
      dd_viewticket(body);
      if (committed === undefined) return;
      const after = { history: tt_state.history_length, entries: tt_state.entries };
      if (zz_change_made(request.operation ?? "", before, after)) {
        if (committed.field === "entry") {
          const entry = input("tt_entry_input");
          if (entry !== null) entry.value = "";
        }
        return;
      }
      committed.inputs.forEach((id, i) => {
        const el = input(id);
        if (el !== null) el.value = typed[i] ?? "";
      });
      field_changed(committed);
    },
    (e: unknown) => {
      zz_aww_crap(e, code);
      zz_somethingBroke();
    },
  );
}

function data(el: Element, name: string): string {
  return el.getAttribute("data-" + name) ?? "";
}

// Clicks on the controls that each rendering makes anew: status buttons,
// tag removal, property change and removal, entry and attachment removal.
function rendered_control_clicked(event: Event): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const b = target.closest("button");
  if (b === null || b.disabled) return;
  const number = data(b, "ticketnum");
  const c = b.classList;
  if (c.contains("changestatus")) {
    send_update(
      zz_status_request(number, b.textContent ?? "", value_of("tt_other_ticket_num")),
      "ERR225",
    );
  } else if (c.contains("tag_remove")) {
    send_update({ operation: "removetag", number, tag: data(b, "tag") }, "ERR228");
  } else if (b.hasAttribute("data-keiid")) {
    send_update(
      {
        operation: "changeproperty",
        number,
        key: data(b, "key"),
        old_value: data(b, "value"),
        new_value: value_of(data(b, "keiid")),
      },
      "ERR229",
    );
  } else if (c.contains("property_remove")) {
    send_update(
      { operation: "removepropertykv", number, key: data(b, "key"), value: data(b, "value") },
      "ERR230",
    );
  } else if (c.contains("entry_remove")) {
    if (!window.confirm("Really remove this entry?")) return;
    send_update(
      { operation: "removeentry", number, entry_num: Number(data(b, "entrynum")) },
      "ERR231",
    );
  } else if (c.contains("attachment_remove")) {
    if (!window.confirm("Really remove this attachment?")) return;
    send_update(
      { operation: "removefile", number, file_num: Number(data(b, "attachmentnum")) },
      "ERR232",
    );
  }
}

function on_click(id: string, action: (this: HTMLElement) => void): void {
  zz_by_id(id)?.addEventListener("click", action);
}

function commit_with(id: string, action: (number: string) => void): void {
  on_click(id, function () {
    action(data(this, "ticketnum"));
  });
}

// Reloads the ticket, asking first while changes are unsaved.
export function dd_tt_reload(): void {
  if (
    zz_guard.in_force &&
    !window.confirm("There are unsaved changes.  Really reload this ticket?")
  ) {
    return;
  }
  window.scrollTo(0, 0);
  dd_load_ticket();
}

const k_leave_question = "There are unsaved changes.  Really close this ticket?";

function leaving(event: BeforeUnloadEvent): string | undefined {
  if (!zz_guard.in_force) return undefined;
  event.preventDefault();
  event.returnValue = k_leave_question;
  return k_leave_question;
}

// The reload button and the guard on leaving the page.
export function dd_setup_reload(): void {
  zz_by_id("tt_reload")?.addEventListener("click", dd_tt_reload);
  window.addEventListener("beforeunload", leaving, true);
}

// The change listeners of the edit fields.
export function dd_setup_edit_fields(): void {
  for (const h of Object.values(k_fields)) {
    for (const id of h.inputs) {
      const el = input(id);
      if (el !== null) addChangeEventListener(el, () => field_changed(h));
    }
  }
}

// The actions of the ticket page's own controls, which every rendering
// keeps; the controls it makes anew are served through the container.
export function dd_setup_ticket_controls(): void {
  commit_with("tt_title_change", (number) =>
    send_update({ operation: "settitle", number, title: value_of("tt_title_input") }, "ERR226"),
  );
  commit_with("tt_summary_change", (number) =>
    send_update(
      { operation: "setsummary", number, summary: value_of("tt_summary_input") },
      "ERR227",
    ),
  );
  commit_with("tt_tag_add", (number) =>
    send_update({ operation: "addtag", number, tag: value_of("tt_tag_input") }, "ERR233"),
  );
  commit_with("tt_property_add", (number) =>
    send_update(
      {
        operation: "addproperty",
        number,
        key: value_of("tt_property_key_input"),
        value: value_of("tt_property_value_input"),
      },
      "ERR234",
    ),
  );
  commit_with("tt_add_entry", (number) =>
    send_update({ operation: "addentry", number, comment: value_of("tt_entry_input") }, "ERR235"),
  );
  on_click("tt_tag_clear", () => {
    const tag = input("tt_tag_input");
    if (tag !== null) tag.value = "";
    zz_guard.flags.tag = false;
    dd_tt_ticket_check_for_unsaved_changes();
  });
  on_click("tt_property_clear", () => {
    for (const id of k_fields.property?.inputs ?? []) {
      const el = input(id);
      if (el !== null) el.value = "";
    }
    zz_guard.flags.property_key = false;
    zz_guard.flags.property_value = false;
    dd_tt_ticket_check_for_unsaved_changes();
  });
  on_click("tt_zip_attachments", dd_zip_attachments);
  on_click("tt_view_attachments", dd_view_attachments);
  on_click("tt_add_attachments", dd_add_attachments);
  zz_by_id("tt_container")?.addEventListener("click", rendered_control_clicked);
}
