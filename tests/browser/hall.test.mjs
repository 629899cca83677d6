// Login, logout and the password change in chromium against twhall behind
// nginx, as deployed: every page, script and call goes through the path
// prefix /tw, over TLS, with users made by twgate. Each test logs in its own
// user so that failed logins of one cannot throttle another.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launch_browser, watched_page } from "./support/desk.mjs";
import { Hall, hall_context } from "./support/hall.mjs";

// A password the client must percent-encode ("%", a blank, a letter that is
// not ASCII) or must leave alone ("&", "+", "/"), and each user's password.
const k_odd_password = "100% \u00df&+/x";
const users = { erin: k_odd_password, frank: "frank's pw", gina: "first pw" };

const hall = new Hall();
let browser;

before(async () => {
  await hall.make_silo();
  for (const [name, password] of Object.entries(users)) await hall.add_user(name, password);
  await hall.start();
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await hall.stop();
});

// Fills the login form of Page and waits for the page to load again.
async function log_in(page, name, password, by_enter = false) {
  await page.fill("#nl_username", name);
  await page.fill("#nl_password", password);
  const loaded = page.waitForEvent("load");
  if (by_enter) await page.press("#nl_password", "Enter");
  else await page.click("#nl_submit");
  await loaded;
}

// A watched page of a fresh context, logged in as Name on the front page.
async function logged_in_page(name) {
  const context = await hall_context(browser);
  const w = await watched_page(context);
  await w.page.goto(hall.url("/"));
  await log_in(w.page, name, users[name]);
  assert.equal(await w.page.title(), "Tidewell ticketing system");
  return { context, w };
}

const path_of = (page) => new URL(page.url()).pathname;

const session_cookies = async (context) =>
  (await context.cookies()).filter((c) => c.name === "tidewell_session");

test("a wrong password shows the login page again; the right one reaches the requested page, all under the prefix", async () => {
  const context = await hall_context(browser);
  const w = await watched_page(context);
  const requested = [];
  w.page.on("request", (r) => requested.push(new URL(r.url()).pathname));
  await w.page.goto(hall.url("/search"));
  assert.equal(await w.page.title(), "Login required");

  const sent = w.page.waitForRequest((r) => r.url().includes("/api/trylogin"));
  await log_in(w.page, "erin", "100% \u00df&+/y");
  const login = await sent;
  assert.equal(new URL(login.url()).pathname, "/tw/api/trylogin");
  assert.equal(login.headers()["x-username"], "erin");
  assert.equal(login.headers()["x-password"], "100%25%20%C3%9F&+/y");
  assert.equal(await w.page.title(), "Login required");
  assert.deepEqual(await session_cookies(context), []);

  await log_in(w.page, "erin", k_odd_password, true);
  assert.equal(await w.page.title(), "Search Tidewell tickets");
  assert.equal(path_of(w.page), "/tw/search");
  const [cookie] = await session_cookies(context);
  assert.deepEqual([cookie.path, cookie.secure, cookie.httpOnly], ["/tw/", true, true]);
  assert.ok(requested.length > 4);
  assert.deepEqual(
    requested.filter((p) => !p.startsWith("/tw/")),
    [],
  );
  w.assert_clean();
  await context.close();
});

test("logout asks first: refused, the session stays; confirmed, it ends and the login page comes", async () => {
  const { context, w } = await logged_in_page("frank");
  const logouts = [];
  w.page.on("request", (r) => {
    if (r.url().includes("/api/logout")) logouts.push(r);
  });

  const asked = w.page.waitForEvent("dialog");
  await w.page.click("#wwlogout");
  assert.equal((await asked).message(), "Really logout?");
  await w.page.reload();
  assert.equal(await w.page.title(), "Tidewell ticketing system");
  assert.equal(logouts.length, 0);

  w.accept_dialogs = true;
  const loaded = w.page.waitForEvent("load");
  await w.page.click("#wwlogout");
  await loaded;
  assert.deepEqual(w.dialogs, ["Really logout?", "Really logout?"]);
  assert.equal(logouts.length, 1);
  assert.equal(new URL(logouts[0].url()).pathname, "/tw/api/logout");
  assert.equal(logouts[0].headers()["x-csrf"], undefined);
  assert.equal(await w.page.title(), "Login required");
  assert.equal(path_of(w.page), "/tw/");
  assert.deepEqual(await session_cookies(context), []);
  w.assert_clean();
  await context.close();
});

test("the password change gives each of its alerts and, when it succeeds, the new password logs in", async () => {
  const { context, w } = await logged_in_page("gina");
  await w.page.goto(hall.url("/changepw"));
  const posts = [];
  w.page.on("request", (r) => {
    if (r.method() === "POST") posts.push(r);
  });

  const fresh = "second pw \u00fc";
  const cases = [
    ["first pw", "five5", "five5", "Choose a better password", 0],
    ["first pw", fresh, fresh + " ", "New passwords don't match", 0],
    [
      "first pw",
      "first pw",
      "first pw",
      "You actually have to use different passwords when changing passwords\u2026",
      0,
    ],
    ["not my pw", fresh, fresh, "Password change failed \u2014 wrong current password?", 1],
    ["first pw", fresh, fresh, "Password change OK", 1],
  ];
  for (const [current, changed, check, alert, calls] of cases) {
    posts.length = 0;
    const token = await w.page.getAttribute("#htmlroot", "data-csrf");
    await w.page.fill("#cp_current", current);
    await w.page.fill("#cp_new", changed);
    await w.page.fill("#cp_check", check);
    const shown = w.page.waitForEvent("dialog");
    await w.page.click("#cp_submit");
    assert.equal((await shown).message(), alert);
    assert.equal(posts.length, calls, alert);
    for (const post of posts) {
      assert.equal(new URL(post.url()).pathname, "/tw/api/changepw");
      assert.equal(post.headers()["x-csrf"], token);
    }
    if (alert.startsWith("Password change failed")) {
      assert.equal(path_of(w.page), "/tw/changepw");
    }
  }
  // After the OK, the front page under the prefix.
  await w.page.waitForURL((u) => u.pathname === "/tw/");
  assert.equal(await w.page.title(), "Tidewell ticketing system");
  w.assert_clean();
  await context.close();

  // The old password no longer logs in; the new one does.
  const again = await hall_context(browser);
  const v = await watched_page(again);
  await v.page.goto(hall.url("/"));
  await log_in(v.page, "gina", "first pw");
  assert.equal(await v.page.title(), "Login required");
  await log_in(v.page, "gina", fresh);
  assert.equal(await v.page.title(), "Tidewell ticketing system");
  v.assert_clean();
  await again.close();
});
