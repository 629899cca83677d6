// Entry point of the browser client: once the document has loaded, starts the
// admission forms or the logic of the page it shows.

import { dd_start_page } from "./pages";
import { dd_start_admission_forms, zz_is_admission_page } from "./pin_forms";

function zz_start(): void {
  if (zz_is_admission_page(document)) {
    dd_start_admission_forms(document);
  } else {
    dd_start_page(document);
  }
}

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", zz_start);
} else {
  zz_start();
}
