#include "silo/silo_meta.hpp"

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>

#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/file_stamp.hpp"
#include "core/json_fields.hpp"
#include "core/json_reader.hpp"
#include "core/misc.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "core/utils.hpp"
#include "silo/config_reader.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "silo/rules/search_key.hpp"

namespace tw::silo_meta {

namespace {

// The process-wide metadata cache.
class Meta_Cache {
 public:
  void Update(const UBS& silo_root, const Silo_Config& config) {
    std::lock_guard lock(mutex_);
    valid_ = true;
    silo_root_ = silo_root;
    config_ = config;
  }
  void Invalidate() {
    std::lock_guard lock(mutex_);
    valid_ = false;
  }
  bool Valid_For(const UBS& silo_root) {
    std::lock_guard lock(mutex_);
    return valid_ && silo_root == silo_root_;
  }
  bool Fetch(const UBS& silo_root, Silo_Config& into) {
    std::lock_guard lock(mutex_);
    if (!valid_ || silo_root != silo_root_) return false;
    into = config_;
    return true;
  }

 private:
  std::mutex mutex_;
  bool valid_ = false;
  UBS silo_root_;
  Silo_Config config_;
};

Meta_Cache& the_cache() {
  static Meta_Cache cache;
  return cache;
}

// Any directory entry counts, also a symbolic link that leads nowhere.
bool entry_exists(const UBS& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// What the configuration files of a silo were when they were last parsed:
// the stamps of config.json and serverconfig.json, and which entries exist
// (serverconfig.json and the read-only marker count as present when any
// entry of that name exists). Equal stamps mean the same text, so a context
// that must read the files under its lock (a server reads them for every
// request) is given the parse of the same files instead.
struct Files_Stamp {
  File_Stamp config, server;
  bool server_entry = false, read_only = false;
  bool operator==(const Files_Stamp&) const = default;
};

// False when config.json cannot be looked at (the read then reports why).
bool stamp_files(const UBS& silo_root, Files_Stamp& stamp) {
  stamp.config = Stamp_Of(paths::Meta_File(silo_root, "config"));
  const UBS server_path = paths::Meta_File(silo_root, "serverconfig");
  stamp.server = Stamp_Of(server_path);
  stamp.server_entry = entry_exists(server_path);
  stamp.read_only = Marked_Read_Only(silo_root);
  return stamp.config.Exists;
}

class Parsed_Files {
 public:
  bool Fetch(const UBS& silo_root, const Files_Stamp& stamp, Silo_Config& into) {
    std::lock_guard lock(mutex_);
    if (!valid_ || silo_root != silo_root_ || !(stamp == stamp_)) return false;
    into = config_;
    return true;
  }
  void Store(const UBS& silo_root, const Files_Stamp& stamp, const Silo_Config& config) {
    std::lock_guard lock(mutex_);
    valid_ = true;
    silo_root_ = silo_root;
    stamp_ = stamp;
    config_ = config;
  }

 private:
  std::mutex mutex_;
  bool valid_ = false;
  UBS silo_root_;
  Files_Stamp stamp_;
  Silo_Config config_;
};

Parsed_Files& parsed_files() {
  static Parsed_Files parsed;
  return parsed;
}

std::int32_t positive32(const JSON_Value& object, const char* key) {
  return static_cast<std::int32_t>(json_fields::Integer_In_Range(
      json_reader::Member_Of(object, key), 1, std::numeric_limits<std::int32_t>::max(), key));
}

void parse_files(Context_Base_R& ctx, Silo_Config& config) {
  Parse_Config(paths::Meta_File(ctx.Silo_Root, "config"), config);
  UBS server_path = paths::Meta_File(ctx.Silo_Root, "serverconfig");
  if (entry_exists(server_path)) {
    const UBS text = Read_Configuration_File(server_path, "server configuration");
    try {
      Parse_Server_Config(text, config);
    } catch (...) {
      file_errors::Rethrow_Naming(file_errors::Named_File("server configuration", server_path));
    }
  }
  config.Read_Only = Marked_Read_Only(ctx.Silo_Root);
  Parse_ACL_Ticket_Selectors(ctx, config);
  static std::atomic<std::uint64_t> generations{0};
  config.Generation.Value = generations.fetch_add(1, std::memory_order_relaxed) + 1;
}

void read_files(Context_Base_R& ctx) {
  // Every operation and lock step opens files by name in meta: a link put in
  // its place (by another account that may write the silo) would have them
  // read from, and written to, the link's target. The data folders are
  // looked at where their files are opened.
  open_below::Require_Folder_Below(ctx.Silo_Root, paths::Meta_Dir(ctx.Silo_Root));
  Silo_Config& config = ctx.Config;
  Files_Stamp stamp;
  const bool stamped = stamp_files(ctx.Silo_Root, stamp);
  if (!stamped || !parsed_files().Fetch(ctx.Silo_Root, stamp, config)) {
    parse_files(ctx, config);
    if (stamped) parsed_files().Store(ctx.Silo_Root, stamp, config);
  }
  if (config.Read_Only) {
    ctx.Message(Message_Level::INFORMATION, "This silo is read-only. (WRN293)");
  }
  ctx.Config_Loaded = true;
  Update_Meta_Cache(ctx);
  ctx.Message(Message_Level::INFORMATION, "Loaded silo configuration", Message_Mode::CONSOLE_ONLY);
}

}  // namespace

void Parse_Server_Config(const UBS& text, Silo_Config& config) {
  JSON_Value root = json_reader::Parse(text, "<data>");
  using json_reader::Member_Of;
  if (root.contains("ex_auth_tokens")) {
    config.ex_auth_tokens = utils::JSON_To_UBS_Vector(Member_Of(root, "ex_auth_tokens"));
  }
  if (root.contains("use_request_headers")) {
    config.use_request_headers = json_fields::Boolean_Of(Member_Of(root, "use_request_headers"));
  }
  if (root.contains("authn_request_headers")) {
    config.authn_request_headers =
        utils::JSON_To_UBS_Vector(Member_Of(root, "authn_request_headers"));
  } else if (config.use_request_headers) {
    throw Program_Error(
        "use_request_headers is set to true, but authn_request_headers isn't set (ERR443)");
  }
  if (root.contains("max_upload_size")) {
    config.max_upload_size = positive32(root, "max_upload_size");
  }
  if (root.contains("max_squish_attachments_cache")) {
    config.max_squish_attachments_cache = positive32(root, "max_squish_attachments_cache");
  }
  if (root.contains("max_streamed_answers_mib")) {
    config.max_streamed_answers_mib = positive32(root, "max_streamed_answers_mib");
  }
  if (root.contains("max_arriving_bodies_mib")) {
    config.max_arriving_bodies_mib = positive32(root, "max_arriving_bodies_mib");
  }
}

void Read(Context_Base_R& ctx) {
  if (!ctx.Silo_Set) throw Program_Error("Current silo isn't set (ERR186)");
  if (ctx.Config_Loaded) return;
  if (inner_lock::ops::Have_Lock(ctx)) {
    read_files(ctx);
    return;
  }
  if (Fetch_Meta_Cache(ctx)) return;
  inner_lock::Scoped_Silo_Lock lock(ctx, inner_lock::Scoped_Silo_Lock::Kind::READER,
                                    "Reading meta, cache is invalid");
  read_files(ctx);
}

void Update_Meta_Cache(const Context_Base_R& ctx) {
  if (ctx.Config_Loaded) the_cache().Update(ctx.Silo_Root, ctx.Config);
}

void Invalidate_Meta_Cache() { the_cache().Invalidate(); }

bool Marked_Read_Only(const UBS& silo_root) {
  return entry_exists(paths::Meta_Path(silo_root, "readonly"));
}

bool Fetch_Meta_Cache(Context_Base_R& ctx) {
  if (!the_cache().Fetch(ctx.Silo_Root, ctx.Config)) return false;
  ctx.Config_Loaded = true;
  return true;
}

bool Meta_Cache_Valid_For(const Context_Base_R& ctx) {
  return the_cache().Valid_For(ctx.Silo_Root);
}

void Parse_ACL_Ticket_Selectors(Context_Base_R& ctx, Silo_Config& config) {
  for (ACL_TICKET& stanza : config.acl.Ticket_Stanzas) {
    try {
      ACL_TICKET copy = stanza;
      copy.Parsed_Selector = Parsed_Search_Key();
      parse_acl_selector(copy.Selector, ctx, config, copy.Parsed_Selector);
      copy.Selector_Parsed = true;
      stanza = std::move(copy);
    } catch (const std::exception& e) {
      throw Program_Error("Silo_Meta.Read has exception while parsing search selector (ERR361), " +
                          misc::Exception_Text(e));
    }
  }
}

bool Find_Crule(const Silo_Config& config, const OLS& name, Creation_Rule& rule) {
  for (const Creation_Rule& r : config.crules) {
    if (r.SELECTOR == name) {
      rule = r;
      return true;
    }
  }
  return false;
}

}  // namespace tw::silo_meta
