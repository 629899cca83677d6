/*
 * Builds each ticket and its history from one random engine, seeded from the mixed seed and index.
 * Make_Ticket hands the same Draw by reference to the title and text helpers, so each value
 * depends on how many draws came before it. Adding, dropping or reordering a draw therefore
 * changes the rest of the ticket, and so does changing the order or length of a table. No state
 * outlives a call.
 */
#include "bench/ticket_maker.hpp"

#include <chrono>
#include <random>
#include <string>
#include <string_view>

namespace tw::bench {
namespace {

// A word listed twice, such as "label" or "calendar", is drawn twice as often. "zebrafish" must
// stay out of this table, or titles of tickets that are not hot could contain it.
constexpr std::string_view k_words[] = {
    "printer",  "network", "server",   "login",    "password",    "screen",    "monitor",
    "cable",    "office",  "report",   "invoice",  "customer",    "order",     "delivery",
    "update",   "upgrade", "install",  "backup",   "restore",     "disk",      "memory",
    "slow",     "broken",  "missing",  "error",    "warning",     "timeout",   "crash",
    "window",   "button",  "menu",     "page",     "form",        "field",     "label",
    "account",  "user",    "group",    "access",   "permission",  "folder",    "file",
    "archive",  "export",  "import",   "schedule", "meeting",     "calendar",  "room",
    "phone",    "laptop",  "keyboard", "mouse",    "battery",     "charger",   "wireless",
    "router",   "switch",  "firewall", "proxy",    "certificate", "expired",   "renewal",
    "license",  "budget",  "quarter",  "review",   "request",     "approval",  "vendor",
    "contract", "payment", "refund",   "shipping", "stock",       "warehouse", "label",
    "barcode",  "scanner", "camera",   "badge",    "door",        "heating",   "light",
    "water",    "leak",    "kitchen",  "coffee",   "machine",     "parking",   "visitor",
    "training", "manual",  "guide",    "policy",   "audit",       "security",  "patch",
    "release",  "version", "build",    "test",     "deploy",      "rollback",  "database",
    "query",    "index",   "table",    "column",   "mail",        "inbox",     "spam",
    "calendar", "sync",    "mobile",   "tablet",   "portal",      "website",   "search",
    "font"};

constexpr std::string_view k_fillers[] = {"the", "a",  "after", "before", "with", "without",
                                          "on",  "in", "for",   "from",   "to",   "again"};

// Needs at least three different tags, since a ticket draws up to three and repeats are rejected.
// "hot" must not be among them, because it marks the hot tickets.
constexpr std::string_view k_tags[] = {
    "printer", "network", "hardware", "software", "facilities", "finance",  "urgent",   "email",
    "access",  "backup",  "security", "vpn",      "laptop",     "phone",    "website",  "database",
    "license", "office",  "training", "request",  "incident",   "question", "followup", "vendor"};

constexpr std::string_view k_priorities[] = {"Low", "Medium", "High", "Urgent"};

constexpr std::string_view k_components[] = {"Desktop",  "Servers", "Network", "Mail",
                                             "Web",      "Storage", "Phones",  "Building",
                                             "Accounts", "Payroll"};

constexpr std::string_view k_users[] = {"alice", "bob",   "carol", "dave",
                                        "erin",  "frank", "grace", "heidi"};

// Statuses with weights: mostly open or done, none merged or duplicate (those
// need a second ticket).
constexpr Status k_status_draw[] = {
    Status::NNEW,     Status::NNEW, Status::NNEW, Status::OPEN,      Status::OPEN,
    Status::OPEN,     Status::OPEN, Status::OPEN, Status::WAITING,   Status::WAITING,
    Status::DEFERRED, Status::DONE, Status::DONE, Status::DONE,      Status::DONE,
    Status::DONE,     Status::DONE, Status::DONE, Status::CANCELLED, Status::GAVEUP};

// SplitMix64: spreads neighbouring indexes over the whole seed space.
std::uint64_t mix(std::uint64_t x) {
  // The addition keeps an input of 0 from staying 0 through the steps below. Each step can be
  // undone, so different inputs give different results; unsigned overflow simply wraps.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The one source of randomness for a ticket. The standard fixes the output of the engine but not
// that of uniform_int_distribution, so another standard library may make different tickets from
// the same seed.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  // A whole number in Low .. High.
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
  // N comes from the array itself, so a table can grow without a count to update. Both bounds of
  // Between are included, hence N - 1.
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[static_cast<std::size_t>(Between(0, static_cast<int>(N) - 1))];
  }

 private:
  std::mt19937_64 engine_;
};

std::string capitalised(std::string_view word) {
  std::string s(word);
  // Changes only the ASCII letters a to z, so the result does not depend on the locale.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string make_title(Draw& draw, bool hot) {
  const int count = draw.Between(3, 7);
  // -1 matches no position, so a title that is not hot gets no special word. A hot title spends
  // one draw here and saves one at the chosen position.
  const int zebra_at = hot ? draw.Between(0, count - 1) : -1;
  std::string title;
  for (int i = 0; i < count; ++i) {
    if (i > 0) title += ' ';
    std::string_view word = i == zebra_at ? "zebrafish" : draw.Pick(k_words);
    title += i == 0 ? capitalised(word) : std::string(word);
  }
  return title;
}

// Sentences of five to twelve words until about Length characters; a line
// break between paragraphs.
std::string make_text(Draw& draw, int length) {
  std::string text;
  // The length is a lower bound: the last sentence is added whole and may run past it. A length of
  // 0 or less gives an empty text.
  while (static_cast<int>(text.size()) < length) {
    const int count = draw.Between(5, 12);
    std::string sentence;
    for (int i = 0; i < count; ++i) {
      // About one word in four is a filler.
      std::string_view word = draw.Between(0, 3) == 0 ? draw.Pick(k_fillers) : draw.Pick(k_words);
      if (i > 0) sentence += ' ';
      sentence += i == 0 ? capitalised(word) : std::string(word);
    }
    sentence += '.';
    // The first sentence gets no separator and spends no draw on one; later ones start a new line
    // about one time in five.
    if (!text.empty()) text += draw.Between(0, 4) == 0 ? "\n" : " ";
    text += sentence;
  }
  return text;
}

}  // namespace

bool Is_Hot(std::int64_t index) { return index % 100 == 0; }

Made_Ticket Make_Ticket(std::uint64_t seed, std::int64_t index, const TNS& number) {
  using namespace std::chrono;
  // The index is mixed before it meets the seed. With a plain seed ^ index, seed 1 with index 2
  // and seed 2 with index 1 would both give 3, and so the same draws.
  Draw draw(mix(seed ^ mix(static_cast<std::uint64_t>(index))));
  const bool hot = Is_Hot(index);
  Made_Ticket made;
  Ticket& t = made.T;
  t.NUMBER = number;
  t.TITLE = To_OLS(make_title(draw, hot));
  t.SUMMARY = To_MLS(make_text(draw, draw.Between(640, 760)));
  // Repeated table entries act as weights: 7 of 20 are DONE, 5 are OPEN and 3 are NNEW.
  t.STATUS = draw.Pick(k_status_draw);

  // Counts only the tags drawn from the table. A hot ticket that draws 3 gets tag_count 2, and the
  // loop runs until "hot" and two others are there, so the total is 2 or 3 either way.
  const int tag_count = draw.Between(2, 3) - (hot ? 1 : 0);
  if (hot) t.TAGS.push_back(To_OLS("hot"));
  while (static_cast<int>(t.TAGS.size()) < tag_count + (hot ? 1 : 0)) {
    const OLS tag = To_OLS(draw.Pick(k_tags));
    bool seen = false;
    for (const OLS& old : t.TAGS) seen = seen || old == tag;
    // A repeated tag is dropped and the loop draws again, so the number of draws varies from
    // ticket to ticket.
    if (!seen) t.TAGS.push_back(tag);
  }
  t.PROPERTIES.push_back({To_OLS("Priority"), To_OLS(draw.Pick(k_priorities))});
  t.PROPERTIES.push_back({To_OLS("Component"), To_OLS(draw.Pick(k_components))});

  // Two years of tickets, about one every ten minutes at the start.
  Time when = local_time::Join(2023, 1, 2, 9, 0, 0) + seconds(draw.Between(0, 730 * 86400 - 1));
  const OLS creator = To_OLS(draw.Pick(k_users));
  made.History.push_back({Change_Type::CREATED, creator,
                          To_MLS("Ticket created with crule \u201Cnorule\u201D"), 0, when});
  const int entries = draw.Between(1, 3);
  // Entry numbers start at 1; the history item carries the same number and the same user as its
  // entry.
  for (int n = 1; n <= entries; ++n) {
    const OLS who = To_OLS(draw.Pick(k_users));
    t.ENTRIES.push_back({To_MLS(make_text(draw, draw.Between(60, 240))), n, who, false});
    // Each step adds at least five minutes, which keeps the history in strict time order. The last
    // item can fall up to 16 days after the two-year range: three entries of at most 3 days, then
    // 7 days for the status change.
    when += minutes(draw.Between(5, 3 * 24 * 60));
    made.History.push_back(
        {Change_Type::ADD_ENTRY, who, To_MLS("Add entry number  " + std::to_string(n)), n, when});
  }
  // A ticket still in its first status has no change to record, so its history ends with the last
  // entry.
  if (t.STATUS != Status::NNEW) {
    when += minutes(draw.Between(5, 7 * 24 * 60));
    made.History.push_back({Change_Type::STATUS_CHANGE, To_OLS(draw.Pick(k_users)),
                            To_MLS("Changed status from \u201CNew\u201D to \u201C" +
                                   std::string(status_text(t.STATUS)) + "\u201D"),
                            0, when});
  }
  return made;
}

}  // namespace tw::bench
