// Stand-ins for what twdesk does not serve yet: the web API's POST commands
// update, newticket, batch and dropfile, the attachment download GET
// /file/N/A and the attachment information GET /api/gai/N/A. Each is put on
// a page only while the server does not serve its command (a probe that the
// real command answers in its own way), so the tests run against the real
// server as soon as it serves the command; then the stand-in is never used.
// (The attachment information is asked of twdesk first, on every request.)
// A stand-in does the command's work with the command-line program, the
// silo's files and the stub preview script, and answers in the command's
// shape: an update with the ticket as twdesk's own GET /api/ticket/N shows
// it after the change, a new ticket with its number, a batch with each
// line's output, an upload after attaching the file, a download with the
// stored bytes, attachment information with the preview script's outputs.
//
// Marked for removal: once twdesk serves all six, delete this file and the
// calls of use_stand_ins.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

const run_file = promisify(execFile);

// Whether twdesk serves POST /api/Word: a body that every real command
// refuses with a message, and no change. An unserved command is answered
// with "error (ERR050)" or with nothing at all.
export async function serves_post(desk, word) {
  desk.served ??= {};
  if (desk.served[word] === undefined) {
    const body = word === "update" ? { operation: "none" } : {};
    const answer = await fetch(desk.url("/api/" + word), {
      method: "POST",
      headers: { Cookie: desk.cookie(), "Content-Type": "text/plain; charset=utf-8" },
      body: JSON.stringify(body) + "\n\n",
    });
    const text = await answer.text();
    let parsed = {};
    try {
      parsed = JSON.parse(text);
    } catch {
      // the request handler's failure page: a command is there
    }
    desk.served[word] =
      parsed.result !== "error (ERR050)" &&
      (parsed.result !== undefined || (parsed.msgs ?? [text]).length > 0);
  }
  return desk.served[word];
}

// Runs tidewell with Args. A run that fails gives its error lines as
// answer messages; one that succeeds a note that the stand-in did the work.
async function tidewell(desk, args) {
  try {
    const { stdout } = await run_file(join(desk.bin_dir, "tidewell"), args, {
      env: desk.env,
      cwd: desk.dir,
    });
    return { ok: true, stdout, msgs: [{ mtype: "INFO", text: "Stand-in ran " + args[0] }] };
  } catch (e) {
    const text = (e.stdout ?? "") + (e.stderr ?? "");
    const errors = text
      .split("\n")
      .map((l) => l.trim())
      .filter((l) => l !== "" && !/^(INFO|VRB|DEBG|[=!\s]+$|Tidewell ticketing|Stop)/.test(l));
    return { ok: false, stdout: "", msgs: errors.map((l) => ({ mtype: "ERR ", text: l })) };
  }
}

// The command line of an update body.
function update_args(r) {
  const n = r.number;
  switch (r.operation) {
    case "settitle":
      return ["settitle", n, r.title];
    case "setsummary":
      return ["setsummary", n, r.summary];
    case "setstatus":
      return ["setstatus", n, r.status.toLowerCase(), ...(r.other_ticket ? [r.other_ticket] : [])];
    case "addtag":
    case "removetag":
      return [r.operation, n, r.tag];
    case "addentry":
      return ["addentry", n, r.comment];
    case "removeentry":
      return ["removeentry", n, String(r.entry_num)];
    case "removefile":
      return ["removefile", n, String(r.file_num)];
    case "addproperty":
    case "removepropertykv":
      return [r.operation, n, r.key, r.value];
    case "changeproperty":
      return ["changeproperty", n, r.key, r.old_value, r.new_value];
    default:
      throw new Error("no stand-in for the update " + r.operation);
  }
}

async function ticket_answer(desk, number) {
  const answer = await fetch(desk.url("/api/ticket/" + number), {
    headers: { Cookie: desk.cookie() },
  });
  const body = await answer.json();
  // The update's answer carries no merged tickets.
  delete body.merged_ticket_nums;
  delete body.merged_tickets;
  delete body.merged_history;
  return body;
}

// A batch line's words: blanks separate, double quotes group.
function words(line) {
  return [...line.matchAll(/"([^"]*)"|(\S+)/g)].map((m) => m[1] ?? m[2]);
}

const k_handlers = {
  async update(desk, r) {
    const done = await tidewell(desk, update_args(r));
    const body = await ticket_answer(desk, r.number);
    body.msgs = [...done.msgs, ...(body.msgs ?? [])];
    return body;
  },
  async newticket(desk, r) {
    const dir = join(desk.silo, "data", "tickets");
    const before = new Set(readdirSync(dir));
    const done = await tidewell(desk, ["newticket", r.title, r.crule, r.summary]);
    const made = readdirSync(dir).find((f) => !before.has(f));
    return { new_number: made ? made.replace(/\.json$/, "") : "", msgs: done.msgs };
  },
  async batch(desk, r) {
    let out = "";
    for (const raw of r.batch_input.split("\n")) {
      const line = raw.trim();
      if (line === "") continue;
      const done = await tidewell(desk, words(line));
      out += "Command: \u201c" + line + "\u201d\n" + done.stdout + "\n\n";
    }
    return { result: "batch", batch_result: out, msgs: [] };
  },
  async dropfile(desk, r) {
    const data = r.file_data.substring(r.file_data.indexOf(";base64,") + 8);
    const dir = mkdtempSync(join(desk.dir, "drop-"));
    const path = join(dir, r.user_filename);
    writeFileSync(path, Buffer.from(data, "base64"));
    const done = await tidewell(desk, ["copyfile", r.ticketnum, path, "Added via twdesk"]);
    rmSync(dir, { recursive: true, force: true });
    return { ...(done.ok ? { result: "uploaded" } : {}), msgs: done.msgs };
  },
};

// Whether twdesk serves the attachment download: for a ticket that does
// not exist it answers an empty failure, not the not-found page.
async function serves_file(desk) {
  desk.served ??= {};
  if (desk.served.file === undefined) {
    const answer = await fetch(desk.url("/file/ZZZZ/1"), { headers: { Cookie: desk.cookie() } });
    desk.served.file = !/<html|<!doctype/i.test(await answer.text());
  }
  return desk.served.file;
}

function stored_file(desk, number, attachment) {
  const a = desk.ticket(number).attachments[attachment - 1];
  return { a, path: join(desk.silo, "data", "attachments", number, a.stored_basename) };
}

const k_get_handlers = {
  file: {
    pattern: "**/file/*/*",
    async answer(desk, url) {
      const [, , number, attachment] = url.pathname.split("/");
      const { a, path } = stored_file(desk, number, Number(attachment));
      return {
        contentType: "application/octet-stream",
        headers: {
          "Content-Disposition": 'attachment; filename="' + number + "__" + a.stored_basename + '"',
        },
        body: readFileSync(path),
      };
    },
  },
  gai: {
    pattern: "**/api/gai/*/*",
    async answer(desk, url) {
      const [, , , number, attachment] = url.pathname.split("/");
      const { path } = stored_file(desk, number, Number(attachment));
      const dir = mkdtempSync(join(desk.dir, "squish-"));
      const outputs = ["meta", "content", "date"].map((part) => join(dir, part));
      await run_file(join(desk.stubs, "tw_squish"), [path, ...outputs]);
      const read = (file) => {
        try {
          return readFileSync(file, "utf8");
        } catch {
          return "";
        }
      };
      const [meta, content, date] = outputs.map(read);
      rmSync(dir, { recursive: true, force: true });
      const body = {
        result: "gai",
        ticketnum: number,
        attachmentnum: Number(attachment),
        attachmentmeta: meta,
        attachmentcontent: content,
        attachmentdate: date,
        msgs: [],
      };
      return { contentType: "application/json", body: JSON.stringify(body) };
    },
  },
};

// Puts the stand-ins of List (default all) on Page for the commands twdesk
// does not serve; the others pass to twdesk. Either way the answer texts of
// the POST commands are kept in Page.answers[word], in order (an answer's
// body is gone once the page has changed). Returns the names stood in for.
export async function use_stand_ins(
  desk,
  page,
  list = [...Object.keys(k_handlers), ...Object.keys(k_get_handlers)],
) {
  const stood_in = [];
  page.answers = {};
  for (const name of list) {
    const get = k_get_handlers[name];
    if (name === "file") {
      if (await serves_file(desk)) continue;
      stood_in.push(name);
    }
    if (get !== undefined) {
      // The attachment information of a visible attachment is twdesk's own
      // when it answers with "gai".
      await page.route(get.pattern, async (route) => {
        if (name === "gai") {
          const response = await route.fetch();
          const body = await response.text();
          if (JSON.parse(body).result === "gai") return route.fulfill({ response, body });
        }
        await route.fulfill(await get.answer(desk, new URL(route.request().url())));
      });
      continue;
    }
    const stand_in = !(await serves_post(desk, name));
    if (stand_in) stood_in.push(name);
    page.answers[name] = [];
    await page.route("**/api/" + name, async (route) => {
      if (route.request().method() !== "POST") return route.continue();
      if (!stand_in) {
        const response = await route.fetch();
        const body = await response.text();
        page.answers[name].push(body);
        return route.fulfill({ response, body });
      }
      const request = JSON.parse(route.request().postData());
      const body = JSON.stringify(await k_handlers[name](desk, request));
      page.answers[name].push(body);
      await route.fulfill({ contentType: "application/json", body });
    });
  }
  return stood_in;
}
