// Stand-ins for what twdesk does not serve yet: the upload command POST
// /api/dropfile, the attachment download GET /file/N/A and the attachment
// information GET /api/gai/N/A. Each is put on a page only while the server
// does not serve its command (a probe that the real command answers in its
// own way), so the tests run against the real server as soon as it serves
// the command; then the stand-in is never used. (The attachment information
// is asked of twdesk first, on every request.) A stand-in does the
// command's work with the command-line program, the silo's files and the
// stub preview script, and answers in the command's shape: an upload after
// attaching the file, a download with the stored bytes, attachment
// information with the preview script's outputs.
//
// Marked for removal: once twdesk serves all three, delete the stand-ins
// and keep record_answers.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

const run_file = promisify(execFile);

// Whether twdesk serves POST /api/Word: a body that every real command
// refuses with a message, and no change. An unserved command is answered
// with "error (ERR050)", with nothing at all, or, while only its place is
// kept, with the message that it is not available yet (ERR984).
export async function serves_post(desk, word) {
  desk.served ??= {};
  if (desk.served[word] === undefined) {
    const answer = await fetch(desk.url("/api/" + word), {
      method: "POST",
      headers: { Cookie: desk.cookie(), "Content-Type": "text/plain; charset=utf-8" },
      body: "{}\n\n",
    });
    const text = await answer.text();
    let parsed = {};
    try {
      parsed = JSON.parse(text);
    } catch {
      // the request handler's failure page: a command is there
    }
    const msgs = parsed.msgs ?? [{ text }];
    desk.served[word] =
      parsed.result !== "error (ERR050)" &&
      (parsed.result !== undefined || msgs.length > 0) &&
      !msgs.some((m) => /\(ERR984\)/.test(m.text));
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

const k_handlers = {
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

// Routes Pattern on Page through Handler. A handler still at work when the
// test closes its page or context loses its route and its response; that
// failure is dropped, any other passes on.
function route_on(page, pattern, handler) {
  return page.route(pattern, async (route) => {
    try {
      await handler(route);
    } catch (e) {
      if (!page.isClosed() && !/has been (closed|disposed)/.test(String(e?.message))) throw e;
    }
  });
}

// Keeps the answer texts of the POST commands Words that Page sends in
// Page.answers[word], in order (an answer's body is gone once the page has
// changed). A command in Stand_Ins is answered by its stand-in instead.
export async function record_answers(page, words, stand_ins = {}) {
  page.answers ??= {};
  for (const name of words) {
    page.answers[name] = [];
    await route_on(page, "**/api/" + name, async (route) => {
      if (route.request().method() !== "POST") return route.continue();
      let body;
      if (stand_ins[name] === undefined) {
        const response = await route.fetch();
        body = await response.text();
        page.answers[name].push(body);
        return route.fulfill({ response, body });
      }
      const request = JSON.parse(route.request().postData());
      body = JSON.stringify(await stand_ins[name](request));
      page.answers[name].push(body);
      await route.fulfill({ contentType: "application/json", body });
    });
  }
}

// Puts the stand-ins of List (default all) on Page for the commands twdesk
// does not serve; the others pass to twdesk. The answers of the POST
// commands are recorded either way (record_answers). Returns the names
// stood in for.
export async function use_stand_ins(
  desk,
  page,
  list = [...Object.keys(k_handlers), ...Object.keys(k_get_handlers)],
) {
  const stood_in = [];
  const posts = {};
  for (const name of list) {
    const get = k_get_handlers[name];
    if (name === "file") {
      if (await serves_file(desk)) continue;
      stood_in.push(name);
    }
    if (get !== undefined) {
      // The attachment information of a visible attachment is twdesk's own
      // when it answers with "gai".
      await route_on(page, get.pattern, async (route) => {
        if (name === "gai") {
          const response = await route.fetch();
          const body = await response.text();
          if (JSON.parse(body).result === "gai") return route.fulfill({ response, body });
        }
        await route.fulfill(await get.answer(desk, new URL(route.request().url())));
      });
      continue;
    }
    if (!(await serves_post(desk, name))) {
      stood_in.push(name);
      posts[name] = (request) => k_handlers[name](desk, request);
    }
  }
  await record_answers(
    page,
    list.filter((name) => k_handlers[name] !== undefined),
    posts,
  );
  return stood_in;
}
