/*
 * Holds the values that a server process shares among its threads: context, kind, PIN, cookie name
 * and port. The free functions forward to the one object returned by State. Setters lock the mutex
 * exclusively and getters share it. A getter raises Program_Error until its value has been set, so
 * start-up must set a value before requests read it.
 */
#include "web/server/global_server.hpp"

#include <mutex>
#include <string>

#include "core/errors.hpp"

namespace tw::global_server {

void Global_Server_State::Create_Server_Context(Server_T kind) {
  std::unique_lock lock(mutex_);
  // Checked under the exclusive lock, so of two concurrent calls only one can create the context.
  if (server_context_) throw Program_Error("Server context already set (ERR806)");
  auto context = std::make_unique<Server_Context_R>();
  context->Attach_New_Message_Handler();
  context->Program_Name = "Main server";
  context->Message_Handler->Set_Console_Only();
  kind_ = kind;
  // Stored last, when the context is complete; an exception during its set-up leaves the state
  // without one.
  server_context_ = std::move(context);
}

// The lock covers only the lookup. The reference outlives it, so callers must have finished with
// it before Clear_Server_Context destroys the object.
Server_Context_R& Global_Server_State::Get_Server_Context() const {
  std::shared_lock lock(mutex_);
  if (!server_context_) throw Program_Error("Server_Context not set (ERR371)");
  return *server_context_;
}

Server_T Global_Server_State::Get_Server_T() const {
  std::shared_lock lock(mutex_);
  // The kind counts only while a context exists, so the context is tested here.
  if (!server_context_) throw Program_Error("Server_T not set (ERR393)");
  return kind_;
}

void Global_Server_State::Clear_Server_Context() {
  std::unique_lock lock(mutex_);
  server_context_.reset();
}

void Global_Server_State::Set_PIN(const UBS& pin) {
  std::unique_lock lock(mutex_);
  pin_ = pin;
  // A separate flag, so that an empty PIN still counts as set.
  pin_set_ = true;
}

UBS Global_Server_State::Get_PIN() const {
  std::shared_lock lock(mutex_);
  if (!pin_set_) throw Program_Error("PIN not set (ERR369)");
  return pin_;
}

void Global_Server_State::Set_PIN_Cookie_Name(const UBS& name) {
  std::unique_lock lock(mutex_);
  pin_cookie_name_ = name;
  pin_cookie_name_set_ = true;
}

UBS Global_Server_State::Get_PIN_Cookie_Name() const {
  std::shared_lock lock(mutex_);
  if (!pin_cookie_name_set_) throw Program_Error("PIN cookie name not set (ERR370)");
  return pin_cookie_name_;
}

void Global_Server_State::Set_Port(int port) {
  // Port 0 is accepted; only negative values are refused.
  if (port < 0) throw Range_Error("Port " + std::to_string(port) + " is negative (ERR805)");
  std::unique_lock lock(mutex_);
  port_ = port;
  port_set_ = true;
}

int Global_Server_State::Get_Port() const {
  std::shared_lock lock(mutex_);
  if (!port_set_) throw Program_Error("Port not set (ERR372)");
  return port_;
}

Global_Server_State& State() {
  static Global_Server_State state;
  return state;
}

void Create_Server_Context(Server_T kind) { State().Create_Server_Context(kind); }
Server_Context_R& Get_Server_Context() { return State().Get_Server_Context(); }
Server_T Get_Server_T() { return State().Get_Server_T(); }
void Clear_Server_Context() { State().Clear_Server_Context(); }
void Set_PIN(const UBS& pin) { State().Set_PIN(pin); }
UBS Get_PIN() { return State().Get_PIN(); }
void Set_PIN_Cookie_Name(const UBS& name) { State().Set_PIN_Cookie_Name(name); }
UBS Get_PIN_Cookie_Name() { return State().Get_PIN_Cookie_Name(); }
void Set_Port(int port) { State().Set_Port(port); }
int Get_Port() { return State().Get_Port(); }

}  // namespace tw::global_server
