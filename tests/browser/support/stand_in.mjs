// Stand-ins for the web API's POST commands that twdesk does not serve yet
// (update, newticket, batch, dropfile). Each is put on a page only while the
// server answers the command with nothing ("msgs" empty, no "result"), so
// the tests run against the real server as soon as it serves the command;
// then the stand-in is never used. A stand-in does the command's work with
// the command-line program on the same silo and answers in the command's
// shape: an update with the ticket as twdesk's own GET /api/ticket/N shows
// it after the change, a new ticket with its number, a batch with each
// line's output, an upload after attaching the file.
//
// Marked for removal: once twdesk serves all four commands, delete this file
// and the calls of use_stand_ins.
import { execFile } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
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

// Runs tidewell with Args; its messages as answer messages (failure lines
// as errors).
async function tidewell(desk, args) {
  try {
    const { stdout, stderr } = await run_file(join(desk.bin_dir, "tidewell"), args, {
      env: desk.env,
      cwd: desk.dir,
    });
    return { ok: true, stdout, msgs: lines(stderr, "INFO") };
  } catch (e) {
    return {
      ok: false,
      stdout: e.stdout ?? "",
      msgs: lines((e.stderr ?? "") + (e.stdout ?? ""), "ERR "),
    };
  }
}

function lines(text, mtype) {
  return text
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => ({ mtype, text: l }));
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

// Puts the stand-ins of Words (default all four) on Page for the commands
// twdesk does not serve. Returns the words stood in for.
export async function use_stand_ins(desk, page, list = Object.keys(k_handlers)) {
  const stood_in = [];
  for (const word of list) {
    if (await serves_post(desk, word)) continue;
    stood_in.push(word);
    await page.route("**/api/" + word, async (route) => {
      if (route.request().method() !== "POST") return route.continue();
      const request = JSON.parse(route.request().postData());
      const body = await k_handlers[word](desk, request);
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(body) });
    });
  }
  return stood_in;
}
