// The Windows build: names that the system would read as something other than an entry of
// the served tree (devices, alternate data streams, other spellings of a name, objects that
// are no files), the listing of what the system reports, and media types from the registry.
// Run against server.exe under Wine; every test here is skipped for the Linux build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e_fixture.h"

namespace {

using e2e::kModSeconds;

using namespace std::chrono_literals;

void Populate(const std::filesystem::path& d) {
  e2e::WriteFile(d / "hello.txt", "hello, world\n");
  std::filesystem::create_directory(d / "sub");
  e2e::WriteFile(d / "sub" / "inner.txt", "inner\n");
  // Names that exist in the Linux tree but that a Windows request must never reach.
  e2e::WriteFile(d / "nul.txt", "not a device\n");
  e2e::WriteFile(d / "com1.log", "not a port\n");
  e2e::WriteFile(d / "bad\xFF.txt", "not UTF-8\n");
  e2e::WriteFile(d / "ends-in-dot.", "a dot\n");
  // Objects that are no disk files.
  ::mkfifo((d / "pipe").c_str(), 0644);
  std::filesystem::create_symlink("/dev/zero", d / "zero");
  std::filesystem::create_symlink("/dev/null", d / "null-device.txt");
  // A hidden entry: Wine marks names that start with a dot hidden.
  e2e::WriteFile(d / ".hidden", "hidden\n");
  std::filesystem::create_directory(d / "typed");
  for (const char* ext : {".zip", ".gz", ".avi", ".wav", ".tgz", ".xsl", ".txt", ".bmp", ".mp3", ".htm"}) {
    e2e::WriteFile(d / "typed" / (std::string("file") + ext), "0123456789");
    e2e::SetModTime(d / "typed" / (std::string("file") + ext), kModSeconds);
  }
  e2e::SetModTime(d / "typed", kModSeconds);
}

class WindowsNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (e2e::IsWindows()) server_ = std::make_unique<e2e::RunningServer>("winnames", Populate);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!e2e::IsWindows()) GTEST_SKIP() << "names the Windows file system reads in its own way";
  }
  static std::unique_ptr<e2e::RunningServer> server_;
};

std::unique_ptr<e2e::RunningServer> WindowsNames::server_;

std::string Get(const std::string& path) {
  return e2e::Exchange("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
    "Date: <date>\r\nContent-Length: 19\r\nConnection: close\r\n\r\n404 page not found\n";

void ExpectNotFound(std::initializer_list<const char*> paths) {
  for (const char* p : paths) EXPECT_EQ(Get(p), kNotFound) << p;
}

TEST_F(WindowsNames, TheOrdinaryNamesAreServed) {
  EXPECT_TRUE(Get("/hello.txt").ends_with("\r\n\r\nhello, world\n"));
  EXPECT_TRUE(Get("/sub/inner.txt").ends_with("\r\n\r\ninner\n"));
  EXPECT_EQ(Get("/HELLO.TXT").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);  // names ignore case here
}

TEST_F(WindowsNames, DeviceNamesAnswerAsMissing) {
  ExpectNotFound({"/CON", "/con", "/Con.txt", "/nul.txt", "/NUL", "/nul%20.tar.gz", "/com1.txt.", "/com1.log",
                  "/COM9", "/lpt0.txt", "/LPT%C2%B9", "/lpt%C2%B2.log", "/Com%C2%B3", "/AUX.html", "/prn",
                  "/CONIN$", "/conout$.txt", "/sub/NUL", "/sub/con.txt", "/COM1/x", "/CON/hello.txt"});
}

TEST_F(WindowsNames, AlternateDataStreamsAnswerAsMissing) {
  ExpectNotFound({"/hello.txt::$DATA", "/hello.txt:x", "/hello.txt:x:$DATA", "/sub/inner.txt::$DATA",
                  "/sub:x/inner.txt", "/sub::$INDEX_ALLOCATION/inner.txt", "/C:/Windows/win.ini", "/c:hello.txt"});
}

TEST_F(WindowsNames, NamesThatAreNotUtf8AnswerAsMissing) {
  ExpectNotFound({"/bad%FF.txt", "/%FF", "/hello%C0%AE.txt", "/%ED%A0%80", "/sub/%80inner.txt", "/%F4%90%80%80"});
}

TEST_F(WindowsNames, TrailingDotsAndSpacesAnswerAsMissing) {
  // The system would drop them and reach "hello.txt" or "sub" under another name.
  ExpectNotFound({"/hello.txt.", "/hello.txt%20", "/hello.txt.%20.", "/sub./inner.txt", "/sub%20/inner.txt",
                  "/ends-in-dot.", "/...", "/.../hello.txt", "/..%20/hello.txt", "/.%20./hello.txt"});
}

TEST_F(WindowsNames, ObjectsThatAreNoDiskFilesAnswerAsMissing) {
  ExpectNotFound({"/pipe", "/zero", "/null-device.txt"});
  // And serving goes on.
  EXPECT_TRUE(Get("/hello.txt").ends_with("\r\n\r\nhello, world\n"));
}

TEST_F(WindowsNames, HiddenEntriesAreListed) {
  std::string reply = Get("/");
  EXPECT_NE(reply.find("<a href=\".hidden\">.hidden</a>\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<a href=\"sub/\">sub/</a>\n"), std::string::npos) << reply;
  EXPECT_EQ(Get("/.hidden").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// The "Content Type" of an extension key in the prefix's registry, as Wine stores it.
std::string RegistryContentType(const std::string& ext) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix) return "";
  std::ifstream in(std::filesystem::path(prefix) / "system.reg");
  const std::string key = "[Software\\\\Classes\\\\" + ext + "]";
  bool in_key = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      in_key = line.rfind(key, 0) == 0;
      continue;
    }
    const std::string value = "\"Content Type\"=\"";
    if (in_key && line.rfind(value, 0) == 0 && line.size() > value.size() && line.back() == '"') {
      return line.substr(value.size(), line.size() - value.size() - 1);
    }
  }
  return "";
}

TEST_F(WindowsNames, MediaTypesComeFromTheRegistry) {
  for (const char* ext : {".zip", ".gz", ".avi", ".wav", ".tgz", ".xsl", ".txt", ".bmp", ".mp3", ".htm"}) {
    SCOPED_TRACE(ext);
    std::string type = RegistryContentType(ext);
    ASSERT_FALSE(type.empty()) << "no Content Type for " << ext << " in the prefix's registry";
    // Text types without a charset are given UTF-8.
    if (type.rfind("text/", 0) == 0 && type.find("charset") == std::string::npos) type += "; charset=utf-8";
    EXPECT_EQ(Get(std::string("/typed/file") + ext),
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 10\r\nContent-Type: " + type +
                  "\r\nLast-Modified: Thu, 04 Mar 2021 10:15:30 GMT\r\nDate: <date>\r\nConnection: close\r\n\r\n"
                  "0123456789");
  }
  // Where the registry and a Linux mime.types differ, the registry wins.
  EXPECT_EQ(RegistryContentType(".zip"), "application/x-zip-compressed");
}

}  // namespace
