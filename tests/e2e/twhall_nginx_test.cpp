// twhall deployed as docs/nginx-twhall.conf says: Debian's nginx, run by the
// test unprivileged in the foreground with a prefix directory of its own,
// ends TLS (a self-signed certificate made with openssl) on a reserved port,
// publishes twhall under /tw/ with the prefix cut off, and sets the gate
// header configured in serverconfig.json and the path-prefix header. The
// test drives the whole login flow over HTTPS with httplib's TLS client,
// which checks the certificate.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "support/background_program.hpp"
#include "support/hall_server.hpp"
#include "support/html_tree.hpp"
#include "support/test_ports.hpp"
#include "web/pages/http_library.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

const char* const k_nginx = "/usr/sbin/nginx";
const char* const k_openssl = "/usr/bin/openssl";

// The template with every @NAME@ replaced; empty when a placeholder stays.
std::string Site_Config(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text = test::Read_File(std::string(TW_SOURCE_DIR) + "/docs/nginx-twhall.conf");
  for (const auto& [name, value] : values) {
    const std::string placeholder = "@" + name + "@";
    for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) {
      text.replace(at, placeholder.size(), value);
    }
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line[first] != '#' && line.find('@') != std::string::npos) {
      return "";
    }
  }
  return text;
}

// nginx in the foreground on the site file Site, with its pid file, logs
// and temporary files in Dir; stopped (and waited for) when the object goes.
class Nginx {
 public:
  Nginx(const std::string& dir, const std::string& site, int tls_port) : dir_(dir) {
    std::ofstream(dir + "/twhall.conf") << site;
    std::ofstream conf(dir + "/nginx.conf");
    // As root, nginx would hand its workers to "nobody", which cannot reach
    // the test's files; unprivileged, it keeps its own user.
    if (::geteuid() == 0) conf << "user root;\n";
    conf << "daemon off;\n"
         << "worker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log " << dir << "/access.log;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << kind << "_temp_path " << dir << "/" << kind << ";\n";
    }
    conf << "  include " << dir << "/twhall.conf;\n"
         << "}\n";
    conf.close();
    process_ = std::make_unique<test::Background_Program>(
        std::vector<std::string>{k_nginx, "-p", dir + "/", "-c", dir + "/nginx.conf", "-e",
                                 dir + "/error.log"},
        dir + "/nginx.out");
    ready_ = test::Wait_Until([&] {
               return test::Listening_Addresses(tls_port).size() > 0 || test::Process_Ended(Pid());
             }) &&
             !test::Process_Ended(Pid());
  }
  ~Nginx() {
    if (process_->Pid() > 0) {
      ::kill(process_->Pid(), SIGTERM);
      process_->Finish(std::chrono::seconds(10));
    }
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  pid_t Pid() const { return process_->Pid(); }
  bool Ready() const { return ready_; }
  std::string Logs() const {
    return test::Read_File(dir_ + "/nginx.out") + test::Read_File(dir_ + "/error.log") +
           test::Read_File(dir_ + "/access.log");
  }

 private:
  std::string dir_;
  std::unique_ptr<test::Background_Program> process_;
  bool ready_ = false;
};

// The value of the cookie that Set-Cookie gives, and the header's attributes.
std::string Session_Of(const httplib::Result& answer) {
  const std::string set = answer->get_header_value("Set-Cookie");
  const std::string prefix = "tidewell_session=";
  if (set.rfind(prefix, 0) != 0) return "";
  return set.substr(prefix.size(), set.find(';') - prefix.size());
}

class Twhall_Nginx : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(k_nginx) || !fs::exists(k_openssl)) {
      GTEST_FAIL() << "nginx and openssl are needed: run scripts/setup";
    }
    hall.silo.silo.Put("meta/serverconfig.json",
                       R"({"use_request_headers": true, "authn_request_headers": ["gate-7d41"]})");
    hall.Add_User("erin", "first pw");
    // A self-signed certificate for 127.0.0.1, which the client trusts.
    test::Run_Spec spec;
    spec.program = k_openssl;
    spec.arguments = {"req",
                      "-x509",
                      "-newkey",
                      "ec",
                      "-pkeyopt",
                      "ec_paramgen_curve:prime256v1",
                      "-nodes",
                      "-keyout",
                      Cert_Key(),
                      "-out",
                      Cert(),
                      "-days",
                      "2",
                      "-subj",
                      "/CN=127.0.0.1",
                      "-addext",
                      "subjectAltName=IP:127.0.0.1"};
    spec.environment = {"PATH=/usr/bin:/bin", "HOME=" + hall.home.path()};
    const test::Run_Result made = test::Run_Program(spec);
    ASSERT_EQ(made.exit_status, 0) << made.out << made.err;

    hall.Start_Serving();
    tls_ports_ = test::Reserve_Port();
    tls_port_ = tls_ports_.Port();
    // The gate value comes from serverconfig.json, as an administrator
    // copies it into the site file.
    const JSON_Value server_config =
        json_reader::Parse(hall.silo.silo.Read("meta/serverconfig.json"));
    const std::string site =
        Site_Config({{"SERVER_NAME", "127.0.0.1"},
                     {"TLS_PORT", std::to_string(tls_port_)},
                     {"CERTIFICATE", Cert()},
                     {"CERTIFICATE_KEY", Cert_Key()},
                     {"TWHALL_PORT", std::to_string(hall.port)},
                     {"GATE_VALUE", server_config["authn_request_headers"][0]}});
    ASSERT_NE(site, "") << "a placeholder of docs/nginx-twhall.conf was not filled";
    tls_ports_.Release_For_Server();
    nginx_ = std::make_unique<Nginx>(nginx_dir_.path(), site, tls_port_);
    ASSERT_TRUE(nginx_->Ready()) << nginx_->Logs();
  }
  void TearDown() override {
    nginx_.reset();
    if (hall.process) {
      EXPECT_EQ(hall.Quit(), 0);
    }
  }

  std::string Cert() const { return nginx_dir_.path() + "/cert.pem"; }
  std::string Cert_Key() const { return nginx_dir_.path() + "/key.pem"; }

  // A client that talks TLS to nginx and checks its certificate.
  std::unique_ptr<httplib::SSLClient> Client() const {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", tls_port_);
    client->set_ca_cert_path(Cert());
    client->enable_server_certificate_verification(true);
    // A password's key derivation takes seconds in a sanitizer build on a busy machine.
    client->set_read_timeout(std::chrono::seconds(60));
    return client;
  }
  // trylogin with a password as the browser client sends it, percent-encoded.
  httplib::Result Login(const std::string& encoded_password) {
    return Client()->Get("/tw/api/trylogin",
                         {{"X-Username", "erin"}, {"X-Password", encoded_password}});
  }

  // Every user may change every ticket.
  test::Hall_Server hall{
      R"("acl_ticket": [{"name": "All", "selector": "*", "decision": "lrtueahx"}])"};
  testing::Temp_Dir nginx_dir_;
  test::Port_Reservation tls_ports_;
  int tls_port_ = 0;
  std::unique_ptr<Nginx> nginx_;
};

TEST_F(Twhall_Nginx, TheLoginFlowWorksOverHttpsUnderThePrefixAndOnlyThroughTheProxy) {
  auto client = Client();

  // The login page, every address in it under /tw.
  const auto page = client->Get("/tw/");
  ASSERT_TRUE(page) << httplib::to_string(page.error()) << nginx_->Logs();
  EXPECT_EQ(page->status, 200);
  const test::Html_Document login_page = test::Parse_Html(page->body);
  ASSERT_NE(login_page.by_id("nl_username"), nullptr);
  for (const test::Html_Element* element : login_page.elements()) {
    for (const char* attribute : {"href", "src", "data-twroot"}) {
      if (element->has(attribute)) {
        EXPECT_EQ(element->attr(attribute).rfind("/tw", 0), 0u) << element->attr(attribute);
      }
    }
  }
  const auto script = client->Get("/tw/code.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);

  // trylogin: a wrong password, then the right one.
  const auto wrong = Login("guess");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->body, "{}");
  EXPECT_EQ(Session_Of(wrong), "");
  const auto right = Login("first%20pw");
  ASSERT_TRUE(right);
  const std::string session = Session_Of(right);
  ASSERT_EQ(session.size(), 32u);
  EXPECT_NE(right->get_header_value("Set-Cookie").find("; Path=/tw/; Secure; HttpOnly"),
            std::string::npos);
  const httplib::Headers cookie = {{"Cookie", "tidewell_session=" + session}};

  // The front page carries the anti-forgery token; API calls need it.
  const auto front = client->Get("/tw/", cookie);
  ASSERT_TRUE(front);
  const test::Html_Document front_page = test::Parse_Html(front->body);
  ASSERT_NE(front_page.by_id("nt_searches"), nullptr);
  const std::string csrf = front_page.root.attr("data-csrf");
  ASSERT_EQ(csrf.size(), 64u);
  httplib::Headers with_token = cookie;
  with_token.emplace("X-CSRF", csrf);
  const auto refused = client->Get("/tw/api/fpconfig", cookie);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, R"({"result": "wrongPIN"})");
  const auto admitted = client->Get("/tw/api/fpconfig", with_token);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);
  EXPECT_TRUE(json_reader::Parse(admitted->body).contains("msgs"));

  // A ticket change, with the session and the anti-forgery header: on disk,
  // in erin's name.
  const std::string history_before = hall.silo.silo.Read("data/history/0001.json");
  const auto refused_change = client->Post(
      "/tw/api/update", cookie, R"({"operation": "addtag", "number": "0001", "tag": "proxied"})",
      "application/json");
  ASSERT_TRUE(refused_change);
  EXPECT_EQ(refused_change->body, R"({"result": "wrongPIN"})");
  EXPECT_EQ(hall.silo.silo.Read("data/history/0001.json"), history_before);
  const auto changed_ticket = client->Post(
      "/tw/api/update", with_token,
      R"({"operation": "addtag", "number": "0001", "tag": "proxied"})", "application/json");
  ASSERT_TRUE(changed_ticket);
  EXPECT_EQ(changed_ticket->status, 200);
  EXPECT_EQ(json_reader::Parse(changed_ticket->body)["result"], "ticket") << changed_ticket->body;
  EXPECT_EQ(json_reader::Parse(hall.silo.silo.Read("data/tickets/0001.json"))["tags"],
            json_reader::Parse(R"(["garden", "proxied"])"));
  const std::string history = hall.silo.silo.Read("data/history/0001.json");
  ASSERT_GT(history.size(), history_before.size());
  const JSON_Value item = json_reader::Parse(history.substr(history_before.size()));
  EXPECT_EQ(item["change"], "tag_change");
  EXPECT_EQ(item["who"], "erin");

  // Logout ends the session.
  const auto out = client->Get("/tw/api/logout", cookie);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->get_header_value("Set-Cookie").find("tidewell_session=; Max-Age=0; Path=/tw/"),
            0u);
  const auto after = client->Get("/tw/", cookie);
  ASSERT_TRUE(after);
  EXPECT_NE(after->body.find("id=\"nl_username\""), std::string::npos);

  // The password change, then a login with the new password.
  const std::string again = Session_Of(Login("first%20pw"));
  const auto again_page = client->Get("/tw/", {{"Cookie", "tidewell_session=" + again}});
  ASSERT_TRUE(again_page);
  const httplib::Headers change_headers = {
      {"Cookie", "tidewell_session=" + again},
      {"X-CSRF", test::Parse_Html(again_page->body).root.attr("data-csrf")}};
  const auto changed =
      client->Post("/tw/api/changepw", change_headers, R"({"old": "first pw", "new": "second pw"})",
                   "application/json");
  ASSERT_TRUE(changed);
  const JSON_Value change = json_reader::Parse(changed->body);
  EXPECT_EQ(change["result"], "changepw");
  EXPECT_EQ(change["changepw"], true);
  EXPECT_EQ(Session_Of(Login("first%20pw")), "");
  EXPECT_EQ(Session_Of(Login("second%20pw")).size(), 32u);

  // Straight to twhall, around nginx: refused without the gate header.
  httplib::Client direct("127.0.0.1", hall.port);
  for (const httplib::Headers& headers :
       {httplib::Headers{}, httplib::Headers{{"X-Tidewell-Authn", "gate-7d4"}}}) {
    const auto around = direct.Get("/api/trylogin", headers);
    ASSERT_TRUE(around);
    EXPECT_EQ(around->status, 400);
    EXPECT_EQ(Session_Of(around), "");
  }

  // Every call above went through nginx; no password and no session token
  // is in any log.
  const std::string logs = nginx_->Logs() + hall.process->Output();
  EXPECT_NE(logs.find("\"POST /tw/api/changepw HTTP/1.1\" 200 "), std::string::npos) << logs;
  for (const std::string& secret :
       {std::string("first pw"), std::string("first%20pw"), std::string("second pw"),
        std::string("second%20pw"), std::string("guess"), session, again}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tw
