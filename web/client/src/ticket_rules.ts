// The rules behind the ticket and listing views that need no document: the
// status-button row, colour rules, relation data, property hyperlinks, the
// "what" text of history rows, the expand/reduce labels, and the change
// checks of the polls. Pure functions.

import type {
  RenderPKVHyperlinks,
  SRulePKColour,
  SRulePKVColour,
  SRuleTColour,
  TicketRelationData,
} from "./records";

export function zz_same_ignoring_case(a: string | undefined, b: string | undefined): boolean {
  return a !== undefined && b !== undefined && a.toLowerCase() === b.toLowerCase();
}

export function zz_list_holds_ignoring_case(
  list: readonly string[] | undefined,
  text: string,
): boolean {
  return list !== undefined && list.some((item) => zz_same_ignoring_case(item, text));
}

// Relation keys, compared exactly.
export const k_relation_keys: readonly string[] = [
  "Closed_Via",
  "Merged",
  "Duplicate",
  "Relates_To",
  "Required_By",
  "Requires",
  "Superticket_Of",
  "Subticket_Of",
  "Cloned_To",
  "Cloned_From",
];

export function zz_is_relation_key(key: string): boolean {
  return k_relation_keys.includes(key);
}

export type Status_Row_Item =
  | { kind: "status"; status: string; disabled: boolean }
  | { kind: "other_ticket" }
  | { kind: "help" };

// The row of status buttons for a ticket of status Current: New to
// Abandoned, the other-ticket input, the help button, then Duplicate and
// Merged; the button of the current status is disabled.
export function zz_status_buttons(current: string): Status_Row_Item[] {
  const button = (status: string): Status_Row_Item => ({
    kind: "status",
    status,
    disabled: status === current,
  });
  return [
    ...["New", "Open", "Waiting", "Deferred", "Done", "Cancelled", "Abandoned"].map(button),
    { kind: "other_ticket" },
    { kind: "help" },
    button("Duplicate"),
    button("Merged"),
  ];
}

export interface Colours {
  fg?: string;
  bg?: string;
}

// Applies the colours of every matching rule in order: a later match
// overrides what an earlier one set.
function colours_of<R extends Colours>(
  rules: readonly R[] | undefined,
  matches: (r: R) => boolean,
): Colours {
  const out: Colours = {};
  for (const rule of rules ?? []) {
    if (!matches(rule)) continue;
    if (rule.fg !== undefined) out.fg = rule.fg;
    if (rule.bg !== undefined) out.bg = rule.bg;
  }
  return out;
}

export function zz_tag_colours(tag: string, rules: readonly SRuleTColour[] | undefined): Colours {
  return colours_of(rules, (r) => zz_same_ignoring_case(r.tag, tag));
}

export function zz_key_colours(key: string, rules: readonly SRulePKColour[] | undefined): Colours {
  return colours_of(rules, (r) => zz_same_ignoring_case(r.key, key));
}

export function zz_value_colours(
  key: string,
  value: string,
  rules: readonly SRulePKVColour[] | undefined,
): Colours {
  return colours_of(
    rules,
    (r) => zz_same_ignoring_case(r.key, key) && zz_same_ignoring_case(r.value, value),
  );
}

export interface Relation_Info {
  index: number;
  status: string;
  title: string;
}

// What a relation property to ticket Value shows: status and title of the
// first relation entry of that number and its position, or "n/k" twice at
// position 0 when there is none.
export function zz_relation_info(
  value: string,
  data: readonly TicketRelationData[] | undefined,
): Relation_Info {
  const list = data ?? [];
  const index = list.findIndex((d) => d.number === value);
  const found = list[index];
  if (found === undefined) return { index: 0, status: "n/k", title: "n/k" };
  return { index, status: found.status ?? "", title: found.title ?? "" };
}

// The sort position of a relation item from its data-trdindex text: the
// integer, or 9999 when missing or not a number.
export function zz_trd_order(index: string | undefined): number {
  if (index === undefined || !/^[+-]?\d+$/.test(index.trim())) return 9999;
  return Number(index);
}

// The link target of a property shown as a hyperlink, or null when no rule
// holds exactly its key and value. The target is the "href" of the first rule
// whose key equals ignoring case and whose value equals exactly ("ERROR" when
// that rule has none).
export function zz_hyperlink(
  key: string,
  value: string,
  rules: readonly RenderPKVHyperlinks[] | undefined,
): string | null {
  const list = rules ?? [];
  if (!list.some((r) => r.key === key && r.value === value)) return null;
  const first = list.find((r) => zz_same_ignoring_case(r.key, key) && r.value === value);
  return first?.href ?? "ERROR";
}

export interface Text_Part {
  text: string;
  cls?: string;
}

// The parts of a history row's "what": "Add entry number 3" becomes "Add ",
// "entry" (entryMsg), " " and "3" (entryNum); likewise for attachments;
// any other text stays one part.
export function zz_what_parts(what: string): Text_Part[] {
  for (const [prefix, word, num] of [
    ["Add entry number ", "entry", "entryNum"],
    ["Add attachment number ", "attachment", "attachmentNum"],
  ] as const) {
    if (what.startsWith(prefix)) {
      return [
        { text: "Add " },
        { text: word, cls: word + "Msg" },
        { text: " " },
        { text: what.substring(prefix.length), cls: num },
      ];
    }
  }
  return [{ text: what }];
}

// The label of the boring-rows button: "▽ N" while hidden ("▽" alone when
// there are none), "△" while shown.
export function zz_boring_label(hidden: boolean, count: number): string {
  if (!hidden) return "\u25b3";
  return count > 0 ? "\u25bd " + count : "\u25bd";
}

// The label of the merged-rows button: "▽ N" (N merged tickets) while hidden,
// "△" while shown.
export function zz_merged_label(shown: boolean, merged_tickets: number): string {
  return shown ? "\u25b3" : "\u25bd " + merged_tickets;
}

// Whether a row is shown under the two toggle states.
export function zz_row_shown(
  boring: boolean,
  merged: boolean,
  boring_hidden: boolean,
  merged_shown: boolean,
): boolean {
  return !(boring && boring_hidden) && !(merged && !merged_shown);
}

// Whether a history-length poll tells of a change: the ticket's length
// differs, or both merged-length lists are known and differ in size or in
// any element.
export function zz_history_changed(
  current: number,
  current_merged: readonly number[] | undefined,
  answered: number | undefined,
  answered_merged: readonly number[] | undefined,
): boolean {
  if (answered !== current) return true;
  if (current_merged === undefined || answered_merged === undefined) return false;
  return (
    current_merged.length !== answered_merged.length ||
    current_merged.some((length, i) => length !== answered_merged[i])
  );
}

// Whether a polled selection token tells of a change. Tokens are opaque:
// only equality counts.
export function zz_token_changed(
  current: string | undefined,
  answered: string | undefined,
): boolean {
  return answered !== current;
}
