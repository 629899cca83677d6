// The page logic: which page this is, told by the ids of its containers.

export type Page_Kind = "list" | "calendar" | "activity" | "ticket" | "attach" | "other";

const k_containers: ReadonlyArray<[string, Page_Kind]> = [
  ["ss_container", "list"],
  ["ssc_container", "calendar"],
  ["ssa_container", "activity"],
  ["tt_container", "ticket"],
  ["aa_container", "attach"],
];

export function zz_page_kind(doc: Document): Page_Kind {
  for (const [id, kind] of k_containers) {
    if (doc.getElementById(id) !== null) return kind;
  }
  return "other";
}

// Starts the logic of the page the document shows.
export function dd_start_page(doc: Document): Page_Kind {
  return zz_page_kind(doc);
}
