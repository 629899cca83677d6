// Date arithmetic of the pages: reading the ISO 8601 values of the date
// properties, the Today/Overdue marks of Scheduled, Review and Deadline, the
// deadline warning, and the past/today/future class of a calendar day. Pure
// functions; "now" is always passed in, and all dates are local time unless
// the value names its own offset.

// A property value that is not an ISO 8601 date or date-time.
export class Bad_Date extends Error {
  constructor(value: string) {
    super("not an ISO 8601 date: " + value);
    this.name = "Bad_Date";
  }
}

const k_iso =
  /^(\d{4})-?(\d{2})-?(\d{2})(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d{1,9}))?)?)?)?(Z|[+-]\d{2}(?::?\d{2})?)?$/;

function days_in_month(year: number, month: number): number {
  return new Date(year, month, 0).getDate();
}

// The moment Value stands for: a date alone is its local midnight, a
// date-time without offset is local, one with "Z" or an offset is exact.
// Throws Bad_Date.
export function zz_parse_iso(value: string): Date {
  const m = k_iso.exec(value);
  if (m === null) throw new Bad_Date(value);
  const n = (i: number): number => (m[i] === undefined ? 0 : Number(m[i]));
  const [year, month, day, hour, minute, second] = [n(1), n(2), n(3), n(4), n(5), n(6)];
  const millis = m[7] === undefined ? 0 : Math.floor(Number("0." + m[7]) * 1000);
  if (m[8] !== undefined && m[4] === undefined) throw new Bad_Date(value);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    throw new Bad_Date(value);
  }
  if (hour > 23 || minute > 59 || second > 59) throw new Bad_Date(value);
  const zone = m[8];
  if (zone === undefined) return new Date(year, month - 1, day, hour, minute, second, millis);
  let offset = 0;
  if (zone !== "Z") {
    const digits = zone.replace(":", "");
    offset = (Number(digits.substring(1, 3)) * 60 + Number(digits.substring(3) || "0")) * 60000;
    if (digits.startsWith("-")) offset = -offset;
  }
  return new Date(Date.UTC(year, month - 1, day, hour, minute, second, millis) - offset);
}

function same_day(a: Date, b: Date): boolean {
  return (
    a.getFullYear() === b.getFullYear() &&
    a.getMonth() === b.getMonth() &&
    a.getDate() === b.getDate()
  );
}

// The mark of a Scheduled, Review or Deadline value at Now: "Today" on the
// same calendar day, "Overdue" when Now is later, otherwise none. Throws
// Bad_Date.
export function zz_date_mark(value: string, now: Date): "Today" | "Overdue" | null {
  const moment = zz_parse_iso(value);
  if (same_day(moment, now)) return "Today";
  return now.getTime() > moment.getTime() ? "Overdue" : null;
}

// Whether a Deadline_Warning of Warning days shows for Deadline at Now: from
// today's midnight plus Warning + 1 days on, that moment is later than the
// deadline (a deadline on the 20th with a warning of 2 shows from the 18th).
// Throws Bad_Date for a deadline or a warning (a decimal integer) that does
// not parse.
export function zz_deadline_warning(warning: string, deadline: string, now: Date): boolean {
  if (!/^[+-]?\d+$/.test(warning)) throw new Bad_Date(warning);
  const limit = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  limit.setDate(limit.getDate() + Number(warning) + 1);
  return limit.getTime() > zz_parse_iso(deadline).getTime();
}

// Now's local date as eight digits, year, month, day.
export function zz_ymd(now: Date): string {
  const pad = (n: number, width: number): string => String(n).padStart(width, "0");
  return pad(now.getFullYear(), 4) + pad(now.getMonth() + 1, 2) + pad(now.getDate(), 2);
}

// The class of a calendar day, comparing its eight digits with today's as
// texts.
export function zz_day_class(
  ymd: string,
  today: string,
): "date_today" | "date_past" | "date_future" {
  if (ymd === today) return "date_today";
  return ymd < today ? "date_past" : "date_future";
}
