// The rules behind editing on the ticket page that need no document: when a
// field's commit button is disabled, when an existing property's value input
// holds an unsaved value, the request of a status button, and whether an
// update's answer shows that the change was made. Pure functions.

import type { Request } from "./records";

// The fields with a commit button: the five inputs of the page (the property
// key and value share one button) and the value input of an existing
// property.
export type Edit_Field = "title" | "summary" | "tag" | "property" | "entry" | "existing";

// Whether the commit button of Field is disabled for Value. Reference is the
// current title, the current summary or the existing property's value;
// Second is the property value input beside the key input. Title: empty or
// unchanged (after trimming); summary: unchanged (an empty summary may be
// committed); tag and entry: empty; property: key and value both empty;
// existing property: unchanged.
export function zz_commit_disabled(
  field: Edit_Field,
  value: string,
  reference = "",
  second = "",
): boolean {
  const v = value.trim();
  switch (field) {
    case "title":
      return v === "" || v === reference;
    case "summary":
    case "existing":
      return v === reference;
    case "tag":
    case "entry":
      return v === "";
    case "property":
      return v === "" && second.trim() === "";
  }
}

// Whether an existing property's value input holds an unsaved value: not
// when it equals the property's value, nor when it is empty while it offers
// suggestions (such an input starts empty).
export function zz_property_unsaved(value: string, unchanged: string, options: number): boolean {
  return !(value === unchanged || (value === "" && options > 0));
}

// The request of a status button: the status as the button shows it, and
// for Merged and Duplicate the other ticket's number.
export function zz_status_request(number: string, status: string, other: string): Request {
  const request: Request = { operation: "setstatus", number, status };
  if (status === "Merged" || status === "Duplicate") request.other_ticket = other;
  return request;
}

// What an update's answer is compared by: the ticket's history length and
// entry count.
export interface Ticket_Counts {
  history: number;
  entries: number;
}

// Whether the answer to Operation shows the change made: an entry is added
// when the ticket holds more entries than before; any other change made
// adds to the history. (An answer without the ticket leaves the counts as
// they were: nothing made.)
export function zz_change_made(
  operation: string,
  before: Ticket_Counts,
  after: Ticket_Counts,
): boolean {
  if (operation === "addentry") return after.entries > before.entries;
  return after.history > before.history;
}
