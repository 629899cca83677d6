/*
 * Computes SHA-256 over a text in one step or over a file in chunks, with one Digest per call. A
 * Digest is started by its constructor, fed by Update and ended by Hex. Both file functions differ
 * only in how they open the file and which failures they tell apart; digest_of then does the
 * reading, and Fd closes the descriptor on return or throw.
 */
#include "core/hashes.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/open_below.hpp"

namespace tw::hashes {

namespace {

struct Ctx_Free {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// An incremental SHA-256 computation.
class Digest {
 public:
  // When starting fails after the allocation, ctx_ is already built, so its deleter still frees
  // the context.
  Digest() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw Program_Error("SHA-256 could not be started");
    }
  }
  void Update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
      throw Program_Error("SHA-256 could not take data");
    }
  }
  // Ends the computation, so call it once and after the last Update.
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) {
      throw Program_Error("SHA-256 could not be finished");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
      // The high half goes first: the byte 0x3F becomes "3f".
      hex.push_back(digits[md[i] >> 4]);
      hex.push_back(digits[md[i] & 0x0F]);
    }
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, Ctx_Free> ctx_;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string SHA256_Hex(std::string_view s) {
  Digest d;
  d.Update(s.data(), s.size());
  return d.Hex();
}

namespace {

// The digest of what the open descriptor F (of Path) holds from its start.
std::string digest_of(const Fd& f, const std::string& path) {
  try {
    Digest d;
    std::array<unsigned char, 65536> buffer;
    while (true) {
      ssize_t n = ::read(f.fd, buffer.data(), buffer.size());
      // A signal that interrupts the read before any byte came is no failure; the same chunk is
      // asked for again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Use_Error("read " + path + ": " + std::strerror(errno));
      if (n == 0) break;
      d.Update(buffer.data(), static_cast<std::size_t>(n));
    }
    return d.Hex();
  } catch (const std::exception& e) {
    // Digest's own failures pass through here too, so they leave with the same code as a failed
    // read.
    throw Program_Error("Read_Whole_File got exception " + misc::Exception_Text(e) + " (ERR273)");
  }
}

[[noreturn]] void open_failed(const std::string& path) {
  // Built only for its text and never thrown, so a failed open reads like a failed read. Call this
  // while errno is still that of the open.
  const Use_Error failure("open " + path + ": " + std::strerror(errno));
  throw Program_Error("Read_Whole_File got exception " + misc::Exception_Text(failure) +
                      " (ERR273)");
}

}  // namespace

std::string SHA256_File_Hex(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    throw Name_Error("size of " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw Name_Error("size of " + path + ": not an ordinary file");
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) open_failed(path);
  return digest_of(f, path);
}

std::string SHA256_File_Below_Hex(const std::string& root, const std::string& path) {
  Fd f;
  f.fd = open_below::Open_Read(root, path);
  // Must come before the general test below, which would report a refused link as a plain open
  // failure.
  if (f.fd < 0 && open_below::Is_Refusal(errno)) {
    throw Use_Error(open_below::Refusal_Text(path, errno));
  }
  if (f.fd < 0) open_failed(path);
  return digest_of(f, path);
}

}  // namespace tw::hashes
