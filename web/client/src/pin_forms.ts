// The handlers of the PIN and login forms. A page holds at most one of them;
// the page logic never runs on these pages.

// Whether this is the PIN page or the login page.
export function zz_is_admission_page(doc: Document): boolean {
  return doc.getElementById("np_container") !== null || doc.getElementById("nl_container") !== null;
}

// Sets up the form of the admission page, if this is one.
export function dd_start_admission_forms(doc: Document): void {
  if (!zz_is_admission_page(doc)) return;
  const first = doc.querySelector<HTMLInputElement>("input");
  first?.focus();
}
