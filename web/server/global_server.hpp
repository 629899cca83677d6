// The one process-wide object through which every part of a web server finds
// the facts fixed at start-up: the server kind, the personal server's PIN and
// PIN cookie name, the listening port, and the long-lived server context,
// which the object owns. The main procedure fills it before the HTTP server
// accepts a request; the request handler, the web API and the page builders
// read it on the worker threads.
//
// Getters take the object's lock shared, setters exclusively; the lock covers
// only the object's own fields (the server context has locks of its own and
// is used after the lock is released, so it is cleared only once no request
// can still use it). A getter whose value is not set raises Program_Error
// with its coded text and changes nothing.
//
// Global_Server_State is a class so that tests can make objects of their
// own; the free functions work on the one instance of the process.
#pragma once

#include <array>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "core/string_types.hpp"
#include "web/server/server_context.hpp"

namespace tw::global_server {

// The personal single-user server twdesk, or the multi-user server twhall.
enum class Server_T { S_UWS, S_WEB };
inline constexpr std::array<std::string_view, 2> Server_T_Images = {"S_UWS", "S_WEB"};

class Global_Server_State {
 public:
  Global_Server_State() = default;
  Global_Server_State(const Global_Server_State&) = delete;
  Global_Server_State& operator=(const Global_Server_State&) = delete;

  // Records the kind and creates the server context: a handler of its own
  // (threshold VERBOSE or TW_MESSAGELEVEL) switched to console-only, and the
  // program name "Main server". A second call while a context is set raises
  // Program_Error "Server context already set (ERR806)" and keeps the first.
  void Create_Server_Context(Server_T kind);
  // The server context; "Server_Context not set (ERR371)".
  Server_Context_R& Get_Server_Context() const;
  // The kind, readable exactly while a server context is set; "Server_T not
  // set (ERR393)".
  Server_T Get_Server_T() const;
  // Destroys the server context (its release runs under the exclusive lock)
  // and marks it unset; with none set it only marks it unset.
  void Clear_Server_Context();

  // Setting again replaces the value; set values are never unset.
  void Set_PIN(const UBS& pin);
  UBS Get_PIN() const;  // "PIN not set (ERR369)"
  void Set_PIN_Cookie_Name(const UBS& name);
  UBS Get_PIN_Cookie_Name() const;  // "PIN cookie name not set (ERR370)"
  // A negative port raises Range_Error "Port <p> is negative (ERR805)" and
  // changes nothing.
  void Set_Port(int port);
  int Get_Port() const;  // "Port not set (ERR372)"

 private:
  mutable std::shared_mutex mutex_;
  Server_T kind_ = Server_T::S_UWS;
  bool pin_set_ = false;
  UBS pin_;
  bool pin_cookie_name_set_ = false;
  UBS pin_cookie_name_;
  std::unique_ptr<Server_Context_R> server_context_;
  bool port_set_ = false;
  int port_ = 0;
};

// The process's one object, created on first use and kept until the
// process ends.
Global_Server_State& State();

// The operations of State(), as the rest of the server calls them.
void Create_Server_Context(Server_T kind);
Server_Context_R& Get_Server_Context();
Server_T Get_Server_T();
void Clear_Server_Context();
void Set_PIN(const UBS& pin);
UBS Get_PIN();
void Set_PIN_Cookie_Name(const UBS& name);
UBS Get_PIN_Cookie_Name();
void Set_Port(int port);
int Get_Port();

}  // namespace tw::global_server
