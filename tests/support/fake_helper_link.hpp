// A helper link of the test's own (web/server/helper_link.hpp), in place of
// the helper process while the object lives: it records every message, runs
// the real zip for MAKE_ZIP as the helper runs it, answers
// SQUISH_ATTACHMENT by writing fixed preview texts into the three files and
// counting the runs, and lets a test put its own behaviour in place of
// either (a refused connection, a FAILED reply, a script that writes
// nothing).
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "web/server/helper_link.hpp"

namespace tw::test {

class Fake_Helper_Link final : public helper_link::Helper_Link {
 public:
  using Message = rivazu_comms::Rivazu_Message;
  using Reply = rivazu_comms::Rivazu_Reply;

  Fake_Helper_Link() : scope_(*this) {}

  // Fixed preview texts that SQUISH_ATTACHMENT writes.
  std::string Metadata = "meta of ";  // followed by the source's file name
  std::string Content = "content text";
  std::string Date = "2020-01-02 03:04:05";

  // When set, called for every Send (may throw) instead of recording only.
  std::function<void(const Message&)> On_Send;
  // When set, answers every Send_Wait instead of the default behaviour.
  std::function<Reply(const Message&)> On_Send_Wait;

  void Send(const Message& message) override {
    Record(message);
    if (On_Send) On_Send(message);
  }

  Reply Send_Wait(const Message& message, std::chrono::milliseconds) override {
    Record(message);
    if (On_Send_Wait) return On_Send_Wait(message);
    if (message.Kind == rivazu_comms::Rivazu_Command::MAKE_ZIP) {
      // As the helper runs it: "zip -r Target Source" in the work folder.
      Run_Spec zip;
      zip.program = "/usr/bin/zip";
      zip.arguments = {"-r", message.Zip_Target, message.Zip_Source};
      zip.directory = message.Zip_Work_Dir;
      Run_Program(zip);
      return Reply::OK;
    }
    Write_Preview(message);
    return Reply::OK;
  }

  // Writes the fixed preview texts for a SQUISH_ATTACHMENT message.
  void Write_Preview(const Message& message) const {
    const std::string& source = message.Squish_Source;
    std::ofstream(message.Squish_Metadata_File) << Metadata << source.substr(source.rfind('/') + 1);
    std::ofstream(message.Squish_Content_File) << Content;
    std::ofstream(message.Squish_Date_File) << Date;
  }

  std::vector<Message> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The messages of one kind sent so far.
  std::vector<Message> Sent(rivazu_comms::Rivazu_Command kind) const {
    std::vector<Message> of_kind;
    for (const Message& m : Sent()) {
      if (m.Kind == kind) of_kind.push_back(m);
    }
    return of_kind;
  }

 private:
  void Record(const Message& message) {
    std::lock_guard lock(mutex_);
    sent_.push_back(message);
  }

  mutable std::mutex mutex_;
  std::vector<Message> sent_;
  helper_link::Scoped_Helper_Link scope_;
};

}  // namespace tw::test
