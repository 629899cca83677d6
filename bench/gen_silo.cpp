// tw_gen_silo: makes a benchmark silo of N made-up tickets.
//
//   tw_gen_silo DIR N [--seed S] [--threads T] [--modulus M]
//
// Creates the silo DIR as "twwarden createsilo" does (DIR must not exist; the
// silo becomes the active silo of the per-user configuration, so run it with
// the HOME or TW_USERCONFIG that the programs will use), adds access stanzas
// to its config.json that let every user do everything (with --modulus, also
// cache_calc_modulus M: M bucket files), writes the ticket
// and history files of N tickets (bench/ticket_maker.hpp) with T threads
// under the silo's exclusive lock (ticket files in the layout of
// ticket_ops::Ticket_To_JSON_String, history through ticket_ops::Append_History), sets state.json
// to the numbers issued and builds the search cache files. The silo must number tickets NUMERIC (a
// new silo does). Exit status 0 when the silo is complete, 1 after a failure (its message on
// standard error). USER must be set (the silo lock needs it).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ticket_maker.hpp"
#include "core/context.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/startup.hpp"
#include "selection/cache/build_cache.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "silo/silo_creation.hpp"
#include "silo/silo_meta.hpp"
#include "silo/silo_meta_state.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace {

using namespace tw;

struct Options {
  std::string dir;
  std::int64_t count = 0;
  std::uint64_t seed = 1;
  int threads = 0;
  std::int64_t modulus = 0;  // 0: the silo's default
};

std::int64_t whole_number(const std::string& text, const char* what) {
  std::size_t used = 0;
  long long value = -1;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || value < 0) {
    throw std::invalid_argument(std::string("invalid ") + what + ": " + text);
  }
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if ((word == "--seed" || word == "--threads" || word == "--modulus") && i + 1 < argc) {
      const std::int64_t value = whole_number(argv[++i], word.c_str());
      if (word == "--seed") o.seed = static_cast<std::uint64_t>(value);
      if (word == "--threads") o.threads = static_cast<int>(std::min<std::int64_t>(value, 256));
      if (word == "--modulus") {
        if (value < 2) throw std::invalid_argument("the modulus must be at least 2");
        o.modulus = value;
      }
    } else {
      plain.push_back(word);
    }
  }
  if (plain.size() != 2) {
    throw std::invalid_argument("usage: tw_gen_silo DIR N [--seed S] [--threads T] [--modulus M]");
  }
  o.dir = plain[0];
  o.count = whole_number(plain[1], "ticket count");
  if (o.threads <= 0) {
    o.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 8U));
  }
  return o;
}

// A context through which one writer thread writes while the process holds
// the silo's exclusive lock through the main context. It never holds or
// releases a lock of its own.
class Writer_Context {
 public:
  explicit Writer_Context(const Context_Base_R& owner) {
    ctx.Silo_Set = true;
    ctx.Silo_Root = owner.Silo_Root;
    ctx.X_Lock_Held = owner.X_Lock_Held;
  }
  ~Writer_Context() {
    ctx.X_Lock_Held = false;
    ctx.Silo_Set = false;
  }
  Writer_Context(const Writer_Context&) = delete;
  Writer_Context& operator=(const Writer_Context&) = delete;
  Context_Base_R ctx;
};

TNS numeric_number(const Silo_Config& config, std::int64_t index) {
  return To_TNS(misc::Pad(std::to_string(config.starting_ticket_number + index),
                          config.minimum_ticket_width, true, '0'));
}

// The ticket file exactly as ticket_ops::Write_Ticket writes it, but without
// its flush to disk per file (a hundred thousand flushes take minutes); the
// caller flushes the whole file system once at the end. Nobody else can see
// the new silo meanwhile.
void write_ticket_file(const Context_Base_R& ctx, const Ticket& t) {
  const UBS path = paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA, t.NUMBER);
  const UBS text = ticket_ops::Ticket_To_JSON_String(t) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const ssize_t written = ::write(fd, text.data(), text.size());
  const bool closed = ::close(fd) == 0;
  if (written != static_cast<ssize_t>(text.size()) || !closed) {
    throw std::runtime_error("cannot write " + path);
  }
}

// Flushes the file system that holds Dir to disk.
void flush_file_system(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) throw std::runtime_error("cannot flush " + dir + " to disk");
  ::close(fd);
}

void write_tickets(const Context_Base_R& owner, const Options& o) {
  std::atomic<std::int64_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  constexpr std::int64_t k_block = 256;
  auto work = [&] {
    Writer_Context w(owner);
    try {
      for (;;) {
        const std::int64_t first = next.fetch_add(k_block);
        if (first >= o.count) return;
        for (std::int64_t i = first; i < std::min(first + k_block, o.count); ++i) {
          const bench::Made_Ticket made =
              bench::Make_Ticket(o.seed, i, numeric_number(owner.Config, i));
          write_ticket_file(w.ctx, made.T);
          for (const auto& h : made.History) {
            ticket_ops::Append_History(w.ctx, made.T.NUMBER, h.Change, h.Who, h.What, h.Num2,
                                       h.When);
          }
        }
      }
    } catch (...) {
      next = o.count;
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::jthread> threads;
  for (int t = 0; t < o.threads; ++t) threads.emplace_back(work);
  threads.clear();
  if (failure) std::rethrow_exception(failure);
}

// Lets every user create tickets with any creation rule and do everything
// with every ticket: the access stanzas that an administrator of a new silo
// adds by hand to config.json, here added to the file that silo creation
// wrote, with the number of bucket files when Modulus is not 0. Ctx's
// configuration is then read again from the files.
void open_access(Context_Base_R& ctx, std::int64_t modulus) {
  const UBS path = paths::Meta_File(ctx.Silo_Root, "config");
  JSON_Value config = json_reader::Parse(misc::Read_Whole_File(path));
  JSON_Value creation = JSON_Value::object();
  creation["name"] = "Everyone creates";
  creation["decision"] = "allow";
  JSON_Value ticket = JSON_Value::object();
  ticket["name"] = "Everyone works on every ticket";
  ticket["selector"] = "all";
  ticket["decision"] = "v";
  config["acl_creation"] = JSON_Value::array();
  config["acl_creation"].push_back(creation);
  config["acl_ticket"] = JSON_Value::array();
  config["acl_ticket"].push_back(ticket);
  if (modulus != 0) config["cache_calc_modulus"] = modulus;
  misc::Write_Whole_File(path, json_writer::To_Pretty(config));
  silo_meta::Invalidate_Meta_Cache();
  ctx.Config_Loaded = false;
  silo_meta::Read(ctx);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void generate(const Options& o) {
  const auto start = std::chrono::steady_clock::now();
  Client_Context_R ctx;
  ctx.Program_Name = "tw_gen_silo";
  ctx.Attach_New_Message_Handler();
  ctx.Message_Handler->Set_Console_Only();
  ctx.Message_Handler->Set_Level(Message_Level::WARNING);
  ctx.Request.Silo_Dir = o.dir;
  silo_creation::Create_Tidewell_Silo(ctx);
  if (!ctx.Silo_Set) throw std::runtime_error("the silo was not created");
  if (ctx.Config.ticket_numbering != Numbering_Kind::NUMERIC) {
    throw std::runtime_error("the new silo does not number tickets NUMERIC");
  }

  open_access(ctx, o.modulus);
  double written = 0;
  {
    // The cache build gives the lock back once its files are written.
    inner_lock::Scoped_Silo_Lock lock(ctx, inner_lock::Scoped_Silo_Lock::Kind::EXCLUSIVE,
                                      "Generate benchmark tickets");
    write_tickets(ctx, o);
    flush_file_system(o.dir);
    written = seconds_since(start);
    ctx.Tickets_Issued = o.count;
    ctx.Previous_Ticket_Number = o.count == 0 ? 0 : ctx.Config.starting_ticket_number + o.count - 1;
    ctx.State_Loaded = true;
    silo_meta::Write_State(ctx, true);
    search_cache::Build_Ticket_Cache(ctx);
  }
  std::printf("Made %lld tickets in %s: files %.1f s, cache %.1f s\n",
              static_cast<long long>(o.count), o.dir.c_str(), written,
              seconds_since(start) - written);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    startup::Initialise_Program();
    generate(o);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tw_gen_silo: " << e.what() << "\n";
    return 1;
  }
}
