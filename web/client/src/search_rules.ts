// The rules of the search form and of the silo's predefined searches: the
// search key made from the form's choices, the sort order, the activity
// user, and the page addresses of the list, calendar and activity pages.
// Pure functions: no document, no network.

import { zz_segments } from "./paths";
import type { SiloSearch } from "./records";

// One text field of the search form: the typed value and the checked match
// (":" substring, "=" exact, "^" prefix).
export interface Search_Field {
  value: string;
  match: string;
}

// The search form's choices: the checked status ("all", "*", "no", "n",
// "o", "w", "f") and the six text fields.
export interface Search_Choices {
  status: string;
  any: Search_Field;
  number: Search_Field;
  title: Search_Field;
  tag: Search_Field;
  propkey: Search_Field;
  propval: Search_Field;
}

// The search key of the choices, parts separated by one blank: the status
// unless "all", then any field, number, title and tag (each when typed), then
// the property key and value; "all" when nothing is chosen. So open tickets
// whose title holds "disk" give "s:*: t:disk:", an exact key "Deadline"
// alone "p=Deadline:", a key holding "Dead" with a value beginning "2024"
// "p:Dead:^2024:". The key's syntax is the server's to check.
export function zz_search_key(c: Search_Choices): string {
  const parts: string[] = [];
  if (c.status !== "all") parts.push("s:" + c.status.trim() + ":");
  const fields: ReadonlyArray<[string, Search_Field]> = [
    ["a", c.any],
    ["n", c.number],
    ["t", c.title],
    ["g", c.tag],
  ];
  for (const [letter, field] of fields) {
    if (field.value !== "") parts.push(letter + field.match + field.value.trim() + ":");
  }
  if (c.propkey.value !== "" || c.propval.value !== "") {
    let part = "p" + c.propkey.match + c.propkey.value.trim() + ":";
    if (c.propval.value !== "") part += c.propval.match + c.propval.value.trim() + ":";
    parts.push(part);
  }
  return parts.length === 0 ? "all" : parts.join(" ");
}

// The sort order: the sort key, with "!" in front when reversed.
export function zz_sort_order(sort: string, reversed: boolean): string {
  return (reversed ? "!" : "") + sort;
}

// The user of an activity search: "any" when none is typed.
export function zz_activity_user(typed: string): string {
  return typed === "" ? "any" : typed;
}

// Both date fields filled in: the calendar and activity searches may run.
export function zz_dates_given(from: string, to: string): boolean {
  return from !== "" && to !== "";
}

// Page addresses under the root prefix Twpath, every part one escaped
// segment.
export function zz_list_path(twpath: string, key: string, sort: string): string {
  return twpath + "/list/" + zz_segments([key, sort]);
}

export function zz_calendar_path(twpath: string, from: string, to: string, key: string): string {
  return twpath + "/calendar/" + zz_segments([from, to, key]);
}

export function zz_activity_path(
  twpath: string,
  from: string,
  to: string,
  user: string,
  key: string,
): string {
  return twpath + "/activity/" + zz_segments([from, to, user, key]);
}

// The link target of one of the silo's predefined searches: a list with its
// key and sort, a calendar with its dates and key, an activity with its
// dates, user and key; a search of another kind lists its key alone.
export function zz_silo_search_path(twpath: string, s: SiloSearch): string {
  const t = (text: string | undefined): string => text ?? "";
  switch (s.stype) {
    case "search":
      return twpath + "/list/" + zz_segments([t(s.selector), t(s.sort)]);
    case "calendar":
      return twpath + "/calendar/" + zz_segments([t(s.date1), t(s.date2), t(s.selector)]);
    case "activity":
      return (
        twpath + "/activity/" + zz_segments([t(s.date1), t(s.date2), t(s.username), t(s.selector)])
      );
    default:
      return twpath + "/list/" + zz_segments([t(s.selector)]);
  }
}
