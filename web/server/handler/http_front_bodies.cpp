// The bodies that the front reads itself, from the admission of their
// request to its answer: each is read into its file as it arrives, within
// the bound of the bodies on disk and the rules of time, then waits, whole,
// for its share of the body budget (and its holder's part of it), and its
// request is handed to a worker again. The rules are those of
// http_front.hpp; everything here runs on the front's thread.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "core/quoting.hpp"
#include "web/server/handler/arriving_body.hpp"
#include "web/server/handler/http_front.hpp"

namespace tw::http_front {

namespace {

constexpr std::size_t k_read_chunk = 64 * 1024;
// What a body that is made a JSON value costs while it is parsed, in its
// bytes.
constexpr std::uint64_t k_parsed_cost = 10;

}  // namespace

// The body's reading starts at once: its rate, its bytes' silence and its
// deadline count from now. It costs the bytes it brings, on disk.
void Http_Front::Want_Body(Connection& connection, Clock::time_point now) {
  connection.Body = front_stream::Body_Step::READING;
  connection.Body_Since = now;
  connection.Last_Byte = now;
  connection.Rate_Window_Start = now;
  connection.Rate_Window_Bytes = 0;
  connection.Read_Deadline =
      now + settings_.Body_Timeout +
      std::chrono::seconds(connection.Body_Wanted /
                           std::max<std::size_t>(1, settings_.Min_Body_Rate));
  connection.Body_Meter.emplace(connection.Body_Most, std::numeric_limits<std::size_t>::max(),
                                connection.Framing);
  connection.Body_Meter->Admit(connection.In.data(), connection.In.size());
  if (connection.Body_Meter->Stopped() != request_meter::Stop::NONE || connection.End) {
    Body_Read(connection, now);
    return;
  }
  connection.Body_File = arriving_body::Arriving_Body::Open(settings_.Body_Folder);
  if (!connection.Body_File) {
    Body_File_Failed(connection, errno, now);
    return;
  }
  Watch(connection, true);
}

// A holder's bodies hold at most Holder_Bodies shares and a part of the
// budget, a larger share only alone; within that, a share is granted when
// it fits the budget beside the others. Its bytes are on disk by now: the
// share covers them while the library reads and handles them.
bool Http_Front::Grant(Connection& connection, Clock::time_point now) {
  Holder_Use* use = nullptr;
  if (!connection.Holder.empty()) {
    const auto found = holders_.find(connection.Holder);
    if (found != holders_.end()) {
      use = &found->second;
      const std::uint64_t share = std::min(connection.Body_Wanted, budget_.Most());
      if (use->Bodies >= std::max<std::size_t>(1, settings_.Holder_Bodies) ||
          use->Bytes + share > holder_most_) {
        return false;
      }
    }
  }
  connection.Body_Share = budget_.Try_Take(std::max<std::uint64_t>(1, connection.Body_Wanted));
  if (connection.Body_Share == 0) return false;
  if (!connection.Holder.empty()) {
    if (use == nullptr) use = &holders_[connection.Holder];
    ++use->Bodies;
    use->Bytes += connection.Body_Share;
  }
  Body_Done(connection, now);  // its step becomes READ there
  return true;
}

void Http_Front::Grant_Waiting(Clock::time_point now) {
  if (!std::exchange(room_freed_, false)) return;
  for (std::size_t i = 0; i < waiting_.size();) {
    const auto found = connections_.find(waiting_[i]);
    if (found == connections_.end() || found->second->Busy ||
        found->second->Body != front_stream::Body_Step::WAITING) {
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (Grant(*found->second, now)) {
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void Http_Front::Read_Body(Connection& connection, Clock::time_point now) {
  // A few reads at a time, so that one fast body does not hold the others.
  for (int i = 0; i < 16; ++i) {
    const char* data = nullptr;
    const long got = connection.Read_Socket(k_read_chunk, &data);
    if (got < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) Close(connection);
      return;
    }
    if (got == 0) break;
    const auto count = static_cast<std::size_t>(got);
    connection.Last_Byte = now;
    connection.Rate_Window_Bytes += count;
    // Past the sender's room on disk: no room.
    if (!Disk_Room(connection, count)) {
      connection.Body = front_stream::Body_Step::NO_ROOM;
      Body_Done(connection, now);
      return;
    }
    if (!connection.Body_File->Append(data, count)) {
      Body_File_Failed(connection, errno, now);
      return;
    }
    Count_On_Disk(connection, count);
    connection.Body_Meter->Admit(data, count);
    if (connection.Body_Meter->Stopped() != request_meter::Stop::NONE) break;
  }
  if (connection.Body_Meter->Stopped() != request_meter::Stop::NONE || connection.End) {
    Body_Read(connection, now);
  }
}

// The body is whole in its file (or the client ended it): it waits for its
// share of the memory that the library's reading and handling takes.
void Http_Front::Body_Read(Connection& connection, Clock::time_point now) {
  connection.Body_Meter.reset();
  connection.Body = front_stream::Body_Step::WAITING;
  connection.Body_Since = now;
  const std::uint64_t bytes =
      connection.Buffered() + (connection.Body_File ? connection.Body_File->Size() : 0);
  // A body under a bound below the upload limit is made a JSON value: the
  // parser's buffers hold up to nine times its bytes more meanwhile (4 MiB of
  // digits took 26 to 38 MiB at peak); an upload is read as it is.
  connection.Body_Wanted =
      connection.Body_Most < server_.Upload_Limit() ? k_parsed_cost * bytes : bytes;
  Watch(connection, false);
  if (!Grant(connection, now)) waiting_.push_back(connection.Fd);
}

// The library reads the request again: its body whole, refused where the
// meter stopped it, cut at the client's end, or (Timed_Out) only as far as
// the front buffered it with its head, for 408 when Too_Slow; with NO_ROOM
// none of it.
void Http_Front::Body_Done(Connection& connection, Clock::time_point now) {
  const bool none = connection.Body == front_stream::Body_Step::NO_ROOM ||
                    connection.Body == front_stream::Body_Step::FAILED;
  if (none || connection.Timed_Out) {
    // What the front read of the body stays unread: the file goes now.
    connection.Timed_Out = true;
    connection.Body_File.reset();
  }
  if (!none) connection.Body = front_stream::Body_Step::READ;
  connection.Body_Meter.reset();
  Dispatch(connection, 0, now);
}

// The strangers share their part; the known senders the rest, where each
// grows freely until the last Sender_Reserve bytes, which only a sender that
// holds less than the reserve takes: one sender, however many bodies it
// sends, leaves room for another's largest upload.
bool Http_Front::Disk_Room(const Connection& connection, std::uint64_t count) const {
  if (on_disk_ + count > settings_.Body_Disk) return false;
  if (connection.Holder == Stranger_Holder) return strangers_on_disk_ + count <= strangers_room_;
  const std::uint64_t senders = on_disk_ - strangers_on_disk_;
  if (senders + count > senders_room_) return false;
  const auto found = senders_on_disk_.find(connection.Holder);
  const std::uint64_t own = found == senders_on_disk_.end() ? 0 : found->second;
  return own + count <= sender_reserve_ || senders + count + sender_reserve_ <= senders_room_;
}

void Http_Front::Count_On_Disk(Connection& connection, std::uint64_t count) {
  on_disk_ += count;
  connection.Body_On_Disk += count;
  if (connection.Holder == Stranger_Holder) {
    strangers_on_disk_ += count;
  } else {
    senders_on_disk_[connection.Holder] += count;
  }
}

void Http_Front::Uncount_On_Disk(Connection& connection) {
  const std::uint64_t count = std::min(on_disk_, connection.Body_On_Disk);
  on_disk_ -= count;
  if (connection.Holder == Stranger_Holder) {
    strangers_on_disk_ -= std::min(strangers_on_disk_, count);
  } else if (const auto found = senders_on_disk_.find(connection.Holder);
             found != senders_on_disk_.end()) {
    found->second -= std::min(found->second, count);
    if (found->second == 0) senders_on_disk_.erase(found);
  }
  connection.Body_On_Disk = 0;
}

void Http_Front::Body_File_Failed(Connection& connection, int error, Clock::time_point now) {
  if (error == ENOSPC || error == EDQUOT) {
    connection.Body = front_stream::Body_Step::NO_ROOM;
    Body_Done(connection, now);
    return;
  }
  connection.Body = front_stream::Body_Step::FAILED;
  std::string line;
  if (error == EMFILE || error == ENFILE) {
    line = "Request bodies cannot be kept: no file descriptors are left (" +
           std::string(std::strerror(error)) +
           "); raise the limit of open files (ulimit -n) or end some connections";
  } else {
    line = "Request bodies cannot be kept in the temporary folder " +
           Quoted(settings_.Body_Folder) + ": " + std::strerror(error) +
           "; make it a folder this user may write (TW_TEMPDIR names another)";
  }
  line +=
      ", until then requests with a body longer than the server reads with its head are "
      "answered 500 (ERR669)";
  if (settings_.Tell && (line != last_told_ || now - last_told_at_ > std::chrono::minutes(1))) {
    settings_.Tell(line);
    last_told_ = line;
    last_told_at_ = now;
  }
  Body_Done(connection, now);
}

void Http_Front::Release_Body(Connection& connection) {
  if (connection.Body_Share != 0) {
    budget_.Give_Back(connection.Body_Share);
    room_freed_ = true;
    const auto found = holders_.find(connection.Holder);
    if (!connection.Holder.empty() && found != holders_.end()) {
      Holder_Use& use = found->second;
      use.Bodies -= std::min<std::size_t>(use.Bodies, 1);
      use.Bytes -= std::min(use.Bytes, connection.Body_Share);
      if (use.Bodies == 0) holders_.erase(found);
    }
  }
  Uncount_On_Disk(connection);
  connection.Body_File.reset();
  connection.Body_Share = 0;
  connection.Body = front_stream::Body_Step::NONE;
  connection.Body_Meter.reset();
  connection.Holder.clear();
}

}  // namespace tw::http_front
