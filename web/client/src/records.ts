// The JSON records the client exchanges with the web API: Response, read from
// every answer, and the bodies it writes (Request, FileUpload, the password
// change, the message stash's MessageList).
//
// Reading: a key that is missing or null leaves its field absent; a value of
// the wrong JSON type anywhere (a fraction or a text where an integer is
// expected, an object where a list is) makes the whole answer unreadable
// (Unreadable_Answer); unknown keys are ignored.
// Writing: compact JSON, keys in the record's order, every field written, an
// absent one as null; request bodies end with two line feeds.

export interface Message {
  mtype?: string;
  text?: string;
}

export interface Property {
  key?: string;
  value?: string;
}

export interface Entry {
  text?: string;
  who?: string;
  hidden?: boolean;
}

export interface Attachment {
  original_filename?: string;
  stored_basename?: string;
  who?: string;
  comment?: string;
  hidden?: boolean;
}

export interface Ticket {
  number?: string;
  title?: string;
  summary?: string;
  status?: string;
  tags?: string[];
  properties?: Property[];
  entries?: Entry[];
  attachments?: Attachment[];
}

export interface History {
  "timestamp-iso8601"?: string;
  "timestamp-locale"?: string;
  "timestamp-short"?: string;
  change?: string;
  who?: string;
  what?: string;
  num2?: number;
}

export interface Selected {
  t?: Ticket;
  h_first?: History;
  h_last?: History;
  e_count?: number;
  a_count?: number;
  h_count?: number;
  validation?: string[];
  h_full?: History[];
  d_column?: string;
}

export interface DatedTickets {
  date?: string;
  ymd_date?: string;
  selected?: Selected[];
}

export interface Crule {
  selector?: string;
  description?: string;
}

export interface SiloSearch {
  stype?: string;
  description?: string;
  selector?: string;
  sort?: string;
  date1?: string;
  date2?: string;
  username?: string;
}

export interface SRuleTColour {
  tag?: string;
  fg?: string;
  bg?: string;
}

export interface SRulePKColour {
  key?: string;
  fg?: string;
  bg?: string;
}

export interface SRulePKVColour {
  key?: string;
  value?: string;
  fg?: string;
  bg?: string;
}

export interface RenderPKVHyperlinks {
  key?: string;
  value?: string;
  href?: string;
}

export interface TicketRelationData {
  number?: string;
  status?: string;
  title?: string;
}

export interface Response {
  result?: string;
  new_number?: string;
  ticket?: Ticket;
  history?: History[];
  history_length?: number;
  merged_history_length?: number[];
  validation?: string[];
  selected?: Selected[];
  dated_tickets?: DatedTickets[];
  merged_ticket_nums?: string[];
  merged_tickets?: Ticket[];
  merged_history?: History[][];
  selected_token?: string;
  invalid_count?: number;
  crules?: Crule[];
  searches?: SiloSearch[];
  suggested_tags?: string[];
  suggested_property_keys?: string[];
  suggested_property_kv?: Property[];
  srules_t_colour?: SRuleTColour[];
  srules_pk_colour?: SRulePKColour[];
  srules_pkv_colour?: SRulePKVColour[];
  render_pkv_hyperlinks?: RenderPKVHyperlinks[];
  irules_pkv_date?: string[];
  irules_pkv_org_date?: string[];
  ticket_relation_data?: TicketRelationData[];
  batch_result?: string;
  acl?: string;
  attachment_metadata?: string[];
  attachment_content?: string[];
  from_time?: string;
  to_time?: string;
  attachmentmeta?: string;
  attachmentcontent?: string;
  attachmentdate?: string;
  msgs?: Message[];
}

export interface MessageList {
  msgs?: Message[];
}

// An answer (or stash) that does not have the shape of its record. The
// message names the place and what was expected there.
export class Unreadable_Answer extends Error {
  constructor(message: string) {
    super(message);
    this.name = "Unreadable_Answer";
  }
}

type Reader<T> = (value: unknown, where: string) => T;

function wrong(where: string, expected: string): never {
  throw new Unreadable_Answer(where + " is not " + expected);
}

const text: Reader<string> = (value, where) =>
  typeof value === "string" ? value : wrong(where, "a text");

const integer: Reader<number> = (value, where) =>
  typeof value === "number" && Number.isSafeInteger(value) ? value : wrong(where, "an integer");

const flag: Reader<boolean> = (value, where) =>
  typeof value === "boolean" ? value : wrong(where, "a flag");

function list<T>(item: Reader<T>): Reader<T[]> {
  return (value, where) => {
    if (!Array.isArray(value)) wrong(where, "a list");
    return value.map((element, i) => item(element, where + "[" + i + "]"));
  };
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

type Fields<T> = { [K in keyof T]-?: Reader<NonNullable<T[K]>> };

// A reader of a record with the given field readers: a JSON object whose
// known keys hold values of their types, or null.
function record<T>(fields: Fields<T>): Reader<T> {
  return (value, where) => {
    if (!is_object(value)) wrong(where, "an object");
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(fields) as Array<keyof T & string>) {
      const field = value[key];
      if (field === undefined || field === null) continue;
      out[key] = fields[key](field, where + "." + key);
    }
    return out as T;
  };
}

const message = record<Message>({ mtype: text, text });
const property = record<Property>({ key: text, value: text });
const entry = record<Entry>({ text, who: text, hidden: flag });
const attachment = record<Attachment>({
  original_filename: text,
  stored_basename: text,
  who: text,
  comment: text,
  hidden: flag,
});
const ticket = record<Ticket>({
  number: text,
  title: text,
  summary: text,
  status: text,
  tags: list(text),
  properties: list(property),
  entries: list(entry),
  attachments: list(attachment),
});
const history = record<History>({
  "timestamp-iso8601": text,
  "timestamp-locale": text,
  "timestamp-short": text,
  change: text,
  who: text,
  what: text,
  num2: integer,
});
const selected = record<Selected>({
  t: ticket,
  h_first: history,
  h_last: history,
  e_count: integer,
  a_count: integer,
  h_count: integer,
  validation: list(text),
  h_full: list(history),
  d_column: text,
});
const dated_tickets = record<DatedTickets>({
  date: text,
  ymd_date: text,
  selected: list(selected),
});

const response = record<Response>({
  result: text,
  new_number: text,
  ticket,
  history: list(history),
  history_length: integer,
  merged_history_length: list(integer),
  validation: list(text),
  selected: list(selected),
  dated_tickets: list(dated_tickets),
  merged_ticket_nums: list(text),
  merged_tickets: list(ticket),
  merged_history: list(list(history)),
  selected_token: text,
  invalid_count: integer,
  crules: list(record<Crule>({ selector: text, description: text })),
  searches: list(
    record<SiloSearch>({
      stype: text,
      description: text,
      selector: text,
      sort: text,
      date1: text,
      date2: text,
      username: text,
    }),
  ),
  suggested_tags: list(text),
  suggested_property_keys: list(text),
  suggested_property_kv: list(property),
  srules_t_colour: list(record<SRuleTColour>({ tag: text, fg: text, bg: text })),
  srules_pk_colour: list(record<SRulePKColour>({ key: text, fg: text, bg: text })),
  srules_pkv_colour: list(record<SRulePKVColour>({ key: text, value: text, fg: text, bg: text })),
  render_pkv_hyperlinks: list(record<RenderPKVHyperlinks>({ key: text, value: text, href: text })),
  irules_pkv_date: list(text),
  irules_pkv_org_date: list(text),
  ticket_relation_data: list(
    record<TicketRelationData>({ number: text, status: text, title: text }),
  ),
  batch_result: text,
  acl: text,
  attachment_metadata: list(text),
  attachment_content: list(text),
  from_time: text,
  to_time: text,
  attachmentmeta: text,
  attachmentcontent: text,
  attachmentdate: text,
  msgs: list(message),
});

const message_list = record<MessageList>({ msgs: list(message) });

function parse(body: string): unknown {
  try {
    return JSON.parse(body);
  } catch (e) {
    throw new Unreadable_Answer("not JSON: " + (e instanceof Error ? e.message : String(e)));
  }
}

// Reads an answer body. Throws Unreadable_Answer.
export function zz_read_response(body: string): Response {
  return response(parse(body), "answer");
}

// Reads a stored message stash. Throws Unreadable_Answer.
export function zz_read_message_list(body: string): MessageList {
  return message_list(parse(body), "stash");
}

export interface Request {
  operation?: string;
  number?: string;
  title?: string;
  crule?: string;
  summary?: string;
  status?: string;
  tag?: string;
  comment?: string;
  file_num?: number;
  entry_num?: number;
  other_ticket?: string;
  key?: string;
  value?: string;
  old_value?: string;
  new_value?: string;
  batch_input?: string;
}

export interface FileUpload {
  ticketnum?: string;
  user_filename?: string;
  file_data?: string;
}

// The body of a Request: sixteen keys in order, absent ones null.
export function zz_write_request(r: Request): string {
  const ordered = {
    operation: r.operation ?? null,
    number: r.number ?? null,
    title: r.title ?? null,
    crule: r.crule ?? null,
    summary: r.summary ?? null,
    status: r.status ?? null,
    tag: r.tag ?? null,
    comment: r.comment ?? null,
    file_num: r.file_num ?? null,
    entry_num: r.entry_num ?? null,
    other_ticket: r.other_ticket ?? null,
    key: r.key ?? null,
    value: r.value ?? null,
    old_value: r.old_value ?? null,
    new_value: r.new_value ?? null,
    batch_input: r.batch_input ?? null,
  };
  return JSON.stringify(ordered) + "\n\n";
}

// The body of an upload: "ticketnum", "user_filename", "file_data".
export function zz_write_file_upload(u: FileUpload): string {
  const ordered = {
    ticketnum: u.ticketnum ?? null,
    user_filename: u.user_filename ?? null,
    file_data: u.file_data ?? null,
  };
  return JSON.stringify(ordered) + "\n\n";
}

// The body of a password change: "old", then "new".
export function zz_write_change_password(old_password: string, new_password: string): string {
  return JSON.stringify({ old: old_password, new: new_password }) + "\n\n";
}

// The stash's stored text: {"msgs": [...]}, each message "mtype" then "text".
export function zz_write_message_list(l: MessageList): string {
  const msgs =
    l.msgs === undefined
      ? null
      : l.msgs.map((m) => ({ mtype: m.mtype ?? null, text: m.text ?? null }));
  return JSON.stringify({ msgs });
}

// A rendered history row (never sent): the row, or null when the item shows
// none; whether it shows a visible attachment; its entry timestamp (ISO 8601
// text, possibly moved earlier by the attachment's own date).
export interface OneHistoryResponse {
  row: HTMLElement | null;
  visible_attachment: boolean;
  timestamp: string;
}
