// PIN entry against twdesk, and the password-change form's checks (the page
// exists on both servers; the change itself needs twhall's logins, so here
// the server refuses it). Login, logout and a password change that succeeds
// are tested against twhall in hall.test.mjs.
import assert from "node:assert/strict";
import { test } from "node:test";

import { desk_with_browser, watched_page } from "./support/desk.mjs";

const desk = desk_with_browser();

// Submits the PIN form with Typed and waits for the page to load again.
async function submit_pin(page, typed, by_enter) {
  await page.fill("#np_pin", typed);
  const loaded = page.waitForEvent("load");
  if (by_enter) await page.press("#np_pin", "Enter");
  else await page.click("#np_submit");
  await loaded;
}

test("a wrong PIN stays on the PIN page and the right one reaches the front page", async () => {
  const context = await desk.browser.newContext();
  const w = await watched_page(context);
  await w.page.goto(desk.url("/search"));
  assert.equal(await w.page.title(), "PIN required");

  // A wrong PIN; it goes percent-encoded in X-Try-Cookie, so a blank and a
  // letter that is not ASCII reach the server, which keeps the digits.
  const wrong = desk.pin.slice(0, 2) + " " + String((Number(desk.pin[2]) + 1) % 10) + "4\u00e9";
  const sent = w.page.waitForRequest((r) => r.url().endsWith("/api/trycookie"));
  await submit_pin(w.page, wrong, false);
  assert.equal(
    (await sent).headers()["x-try-cookie"],
    wrong.replace(" ", "%20").replace("\u00e9", "%C3%A9"),
  );
  assert.equal(await w.page.title(), "PIN required");

  await submit_pin(w.page, desk.pin, true);
  assert.equal(await w.page.title(), "Search Tidewell tickets");
  assert.equal(new URL(w.page.url()).pathname, "/search");
  w.assert_clean();
  await context.close();
});

test("the password form refuses weak or repeated passwords without a call, and reports a refused change", async () => {
  const context = await desk.admitted_context();
  const w = await watched_page(context);
  await w.page.goto(desk.url("/changepw"));
  const posts = [];
  w.page.on("request", (r) => {
    if (r.method() === "POST") posts.push(r);
  });

  const cases = [
    ["old-secret", "five5", "five5", "Choose a better password"],
    ["old-secret", "long enough", "long enougH", "New passwords don't match"],
    [
      "same-secret",
      "same-secret",
      "same-secret",
      "You actually have to use different passwords when changing passwords\u2026",
    ],
  ];
  for (const [current, fresh, check, alert] of cases) {
    w.dialogs = [];
    await w.page.fill("#cp_current", current);
    await w.page.fill("#cp_new", fresh);
    await w.page.fill("#cp_check", check);
    const shown = w.page.waitForEvent("dialog");
    await w.page.click("#cp_submit");
    await shown;
    assert.deepEqual(w.dialogs, [alert], fresh);
  }
  assert.equal(posts.length, 0);

  // twdesk has no logins: its answer has no "changepw" true.
  w.dialogs = [];
  await w.page.fill("#cp_current", "old-secret");
  await w.page.fill("#cp_new", "new-secret");
  await w.page.fill("#cp_check", "new-secret");
  const answered = w.page.waitForResponse((r) => r.url().endsWith("/api/changepw"));
  await w.page.click("#cp_submit");
  const post = (await answered).request();
  assert.equal(post.postData(), '{"old":"old-secret","new":"new-secret"}\n\n');
  assert.equal(post.headers()["content-type"], "text/plain; charset=utf-8");
  await w.page.waitForFunction(() => document.getElementById("working")?.style.display !== "block");
  assert.deepEqual(w.dialogs, ["Password change failed \u2014 wrong current password?"]);
  assert.equal(new URL(w.page.url()).pathname, "/changepw");
  w.assert_clean();
  await context.close();
});
