// The unsaved-changes guard of the ticket page. While a field holds text that
// is not yet committed, the window title carries "(*)", every other control
// of class inhbt is disabled (only one change is pending at a time), drops
// are ignored, and reloading or leaving the page asks first. The field
// handlers (ticket_edit) put the guard in force or run the re-check; a
// rendering of the ticket lifts it.

import { addChangeEventListener, zz_by_id } from "./frame";
import { zz_commit_disabled, zz_property_unsaved } from "./edit_rules";

// The six fields whose commit button is enabled because they hold something
// to commit.
export interface Pending_Flags {
  title: boolean;
  summary: boolean;
  tag: boolean;
  property_key: boolean;
  property_value: boolean;
  entry: boolean;
}

function no_flags(): Pending_Flags {
  return {
    title: false,
    summary: false,
    tag: false,
    property_key: false,
    property_value: false,
    entry: false,
  };
}

export const zz_guard = {
  // The window title without the mark: "(" number ") " title.
  document_title: "",
  in_force: false,
  flags: no_flags(),
  disabled_buttons: [] as HTMLButtonElement[],
  disabled_inputs: [] as HTMLInputElement[],
  disabled_text_areas: [] as HTMLTextAreaElement[],
};

// Ids of every existing property's value input created on this page.
export const existing_property_inputs: string[] = [];

const k_mark = "(*)";

// Disables every element of List (of class inhbt) that is enabled and whose
// id is not in Keep, remembering it in Memory.
function disable_others<T extends HTMLButtonElement | HTMLInputElement | HTMLTextAreaElement>(
  list: ArrayLike<T>,
  keep: readonly string[],
  memory: T[],
): void {
  for (const el of Array.from(list)) {
    if (el.disabled || keep.includes(el.id)) continue;
    el.disabled = true;
    memory.push(el);
  }
}

// Puts the guard in force, leaving the controls Keep enabled.
export function dd_tt_ticket_unsaved_changes(keep: readonly string[]): void {
  document.title = k_mark + zz_guard.document_title;
  zz_guard.in_force = true;
  zz_by_id("tt_drop_zone")?.classList.add("tt_drop_zone_inactive");
  disable_others(
    document.querySelectorAll<HTMLButtonElement>("button.inhbt"),
    keep,
    zz_guard.disabled_buttons,
  );
  disable_others(
    document.querySelectorAll<HTMLInputElement>("input.inhbt"),
    keep,
    zz_guard.disabled_inputs,
  );
  disable_others(
    document.querySelectorAll<HTMLTextAreaElement>("textarea.inhbt"),
    keep,
    zz_guard.disabled_text_areas,
  );
}

// Lifts the guard: every control it disabled is enabled again. The pending
// flags are cleared as well, since only a rendering of the ticket (which
// refills the fields it shows) or a re-check that found nothing pending
// lifts it.
export function zz_lift_guard(): void {
  zz_guard.in_force = false;
  zz_guard.flags = no_flags();
  zz_by_id("tt_drop_zone")?.classList.remove("tt_drop_zone_inactive");
  for (const el of [
    ...zz_guard.disabled_buttons,
    ...zz_guard.disabled_inputs,
    ...zz_guard.disabled_text_areas,
  ]) {
    el.disabled = false;
  }
  zz_guard.disabled_buttons = [];
  zz_guard.disabled_inputs = [];
  zz_guard.disabled_text_areas = [];
}

function existing_property_unsaved(): boolean {
  return existing_property_inputs.some((id) => {
    const input = zz_by_id<HTMLInputElement>(id);
    if (input === null) return false;
    return zz_property_unsaved(
      input.value,
      input.getAttribute("data-unchanged") ?? "",
      input.list?.options.length ?? 0,
    );
  });
}

// The re-check: keeps the mark while anything is pending, else shows the
// plain title and lifts the guard.
export function dd_tt_ticket_check_for_unsaved_changes(): void {
  const f = zz_guard.flags;
  const pending = f.title || f.summary || f.tag || f.property_key || f.property_value || f.entry;
  if (pending || existing_property_unsaved()) {
    document.title = k_mark + zz_guard.document_title;
  } else {
    document.title = zz_guard.document_title;
    zz_lift_guard();
  }
}

// The change handler of an existing property's value input: its change
// button is enabled while the trimmed value differs from the property's
// value.
function existing_property_changed(input: HTMLInputElement): void {
  const button = zz_by_id<HTMLButtonElement>(input.getAttribute("data-kebid") ?? "");
  const disabled = zz_commit_disabled(
    "existing",
    input.value,
    input.getAttribute("data-unchanged") ?? "",
  );
  if (button !== null) button.disabled = disabled;
  if (disabled) {
    dd_tt_ticket_check_for_unsaved_changes();
  } else {
    dd_tt_ticket_unsaved_changes([input.id, button?.id ?? ""]);
  }
}

// Registers an existing property's value input (made by the rendering).
export function zz_watch_property_input(input: HTMLInputElement): void {
  existing_property_inputs.push(input.id);
  addChangeEventListener(input, () => existing_property_changed(input));
}
