// Real HTTP clients against the built executable: curl for ranges, conditional requests and
// a listing; wget for resuming a download and for mirroring a listing by following its links.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using e2e::kModNanos;
using e2e::kModSeconds;

namespace fs = std::filesystem;

// 2 MiB, or 2,097,152 bytes, the total that every Content-Range for data.pdf ends with; "-500"
// therefore starts at 2,096,652.
constexpr std::size_t kDataSize = 2 * 1024 * 1024;

// Files whose names a browser must not confuse: an entity-like name beside the name it
// looks like, and a name that is an escaped ampersand.
struct SiteFile {
  const char* path;  // below site/
  std::string content;
};

std::vector<SiteFile> SiteFiles() {
  return {
      {"caf&eacute.txt", "the file whose name spells an entity\n"},
      {"caf\xC3\xA9.txt", "the file whose name has the accented letter\n"},
      {"Q&amp;A.txt", "questions and answers\n"},
      {"sub dir/deep file.txt", "one level down\n"},
      {"sub dir/data.png", e2e::RandomBytes(70000, 5)},
  };
}

// data.pdf gets the fixed modification time that the time-condition cases compare with; the site
// files keep the time that writing them gives.
void Populate(const fs::path& d) {
  e2e::WriteFile(d / "data.pdf", e2e::RandomBytes(kDataSize, 4));
  e2e::SetModTime(d / "data.pdf", kModSeconds, kModNanos);
  fs::create_directories(d / "site" / "sub dir");
  for (const SiteFile& f : SiteFiles()) e2e::WriteFile(d / "site" / f.path, f.content);
}

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a client to its end (at most a minute) in `cwd`; its output is kept in files of the
// work directory so that neither pipe can fill up.
ToolResult RunTool(std::vector<std::string> args, const fs::path& cwd, const fs::path& work) {
  // timeout ends the client after 60 seconds and then exits with 124, so a hung client cannot
  // stall the suite.
  args.insert(args.begin(), {"timeout", "60"});
  const std::string out_path = (work / "tool.stdout").string();
  const std::string err_path = (work / "tool.stderr").string();
  std::vector<char*> argv;
  // argv points into args, which lives until execvp runs in the child.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // In the child, 126 marks a failed chdir and 127 a failed exec; standard input is /dev/null,
    // so no client waits for input.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    int err = ::open(err_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ToolResult r;
  int st = 0;
  // A normal exit gives its exit code and a signal gives 128 plus the signal's number; status
  // stays -1 when the fork or the wait failed.
  if (pid > 0 && ::waitpid(pid, &st, 0) == pid) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = e2e::ReadFile(out_path);
  r.err = e2e::ReadFile(err_path);
  return r;
}

constexpr char kClientsTag[] = "clients";

class Clients : public e2e::ServerSuite<kClientsTag, Populate> {
 protected:
  // The work directory is made after the server starts and is removed before it stops.
  static void SetUpTestSuite() {
    ServerSuite::SetUpTestSuite();
    work_ = e2e::MakeTempDir("clients-work");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
    ServerSuite::TearDownTestSuite();
  }

  // curl without any user configuration or proxy; `-w` prints the status code last.
  static ToolResult Curl(std::vector<std::string> args) {
    // -q must come first so curl skips its configuration file. -s hides progress while -S still
    // prints errors to stderr, and --noproxy "*" sends every request straight to the server.
    std::vector<std::string> all = {"curl", "-q", "-s", "-S", "--noproxy", "*", "-w", "%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(all, work_, work_);
  }
  static ToolResult Wget(std::vector<std::string> args, const fs::path& cwd) {
    std::vector<std::string> all = {"wget", "--no-config", "--no-proxy"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(all, cwd, work_);
  }
  static std::string Data() { return Content("data.pdf"); }

  static inline fs::path work_;
};

// Each curl -r range must come back as a 206 carrying exactly those bytes of the served file.
TEST_F(Clients, CurlFetchesRanges) {
  const std::string data = Data();
  struct Case {
    const char* url;
    const char* range;
    std::size_t start;
    std::size_t length;
  } cases[] = {
      {"http://127.0.0.1/data.pdf", "0-99", 0, 100},
      {"http://127.0.0.1/data.pdf", "-500", kDataSize - 500, 500},
      {"http://127.0.0.1/data.pdf", "1000000-", 1000000, kDataSize - 1000000},
      {"http://[::1]/data.pdf", "4096-8191", 4096, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.range);
    // -g turns off curl's URL globbing, which would otherwise read the brackets of [::1] as a
    // pattern.
    ToolResult r = Curl({"-g", "-r", c.range, "-o", "range.out", c.url});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "206");
    EXPECT_TRUE(e2e::ReadFile(work_ / "range.out") == data.substr(c.start, c.length));
  }
  // Two ranges come back as one multipart body, which curl hands over as it is.
  ToolResult multi = Curl({"-r", "0-9,100-109", "-D", "multi.head", "-o", "multi.out", "http://127.0.0.1/data.pdf"});
  EXPECT_EQ(multi.out, "206");
  EXPECT_NE(e2e::ReadFile(work_ / "multi.head").find("Content-Type: multipart/byteranges; boundary="),
            std::string::npos);
  std::string body = e2e::ReadFile(work_ / "multi.out");
  EXPECT_NE(body.find("Content-Range: bytes 0-9/2097152\r\nContent-Type: application/pdf\r\n\r\n" + data.substr(0, 10)),
            std::string::npos);
  EXPECT_NE(body.find("Content-Range: bytes 100-109/2097152\r\nContent-Type: application/pdf\r\n\r\n" +
                      data.substr(100, 10)),
            std::string::npos);
  // Past the end.
  ToolResult beyond = Curl({"-r", "3000000-", "http://127.0.0.1/data.pdf"});
  // curl writes the 416 body to standard output, so the text comes before the status that -w
  // appends.
  EXPECT_EQ(beyond.out, "invalid range: failed to overlap\n416");
}

// curl -z sends If-Modified-Since, or If-Unmodified-Since after a leading "-". A file name in
// place of a date sends that file's modification time, here one hour after the served file's.
TEST_F(Clients, CurlTimeConditions) {
  const std::string data = Data();
  // A local file newer than the served one: its time becomes the condition.
  const fs::path newer = work_ / "newer";
  e2e::WriteFile(newer, "x");
  e2e::SetModTime(newer, kModSeconds + 3600);
  struct Case {
    std::string condition;
    std::string expected;
  } cases[] = {
      {"Thu, 04 Mar 2021 10:15:30 GMT", "304"},
      {"Thu, 04 Mar 2021 10:15:29 GMT", data + "200"},
      {newer.string(), "304"},
      // A leading "-" asks for If-Unmodified-Since.
      {"-Thu, 04 Mar 2021 10:15:29 GMT", "412"},
      {"-Thu, 04 Mar 2021 11:15:30 GMT", data + "200"},
  };
  // On a 200, curl writes the body before the status, hence data + "200".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    ToolResult r = Curl({"-z", c.condition, "http://127.0.0.1/data.pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == c.expected) << r.out.size() << " bytes, ending in " << r.out.substr(r.out.size() - 3);
  }
}

// The expected listing puts the names in byte order: "Q" before "c", and "&" before the accented
// letter's bytes. Each href is the name escaped as a URL path, which keeps "&" but encodes the
// blank and every non-ASCII byte, and is then HTML-escaped like the link text. So a name that
// already reads "&amp;" shows as "&amp;amp;".
TEST_F(Clients, CurlReadsAListing) {
  ToolResult r = Curl({"-D", "listing.head", "http://127.0.0.1/site/"});
  EXPECT_EQ(r.out,
            "<pre>\n"
            "<a href=\"Q&amp;amp;A.txt\">Q&amp;amp;A.txt</a>\n"
            "<a href=\"caf&amp;eacute.txt\">caf&amp;eacute.txt</a>\n"
            "<a href=\"caf%C3%A9.txt\">caf\xC3\xA9.txt</a>\n"
            "<a href=\"sub%20dir/\">sub dir/</a>\n"
            "</pre>\n"
            "200");
  EXPECT_NE(e2e::ReadFile(work_ / "listing.head").find("\r\nContent-Type: text/html; charset=utf-8\r\n"),
            std::string::npos);
}

// wget -c finds 700,000 bytes on disk and asks only for the rest. -S prints the reply heads to
// stderr, which is where the status and the Content-Range are looked for.
TEST_F(Clients, WgetResumesAPartialDownload) {
  const std::string data = Data();
  const fs::path dir = work_ / "resume";
  fs::create_directories(dir);
  constexpr std::size_t kHave = 700000;
  e2e::WriteFile(dir / "data.pdf", data.substr(0, kHave));

  ToolResult r = Wget({"-c", "-S", "http://127.0.0.1/data.pdf"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("HTTP/1.1 206 Partial Content"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Content-Range: bytes 700000-2097151/2097152"), std::string::npos) << r.err;
  EXPECT_TRUE(e2e::ReadFile(dir / "data.pdf") == data) << "the resumed file differs from the served one";

  // Asking again for a complete file: the server finds nothing left to send.
  ToolResult again = Wget({"-c", "-S", "http://127.0.0.1/data.pdf"}, dir);
  // wget treats the 416 for a range that starts at the file's full length as a finished download:
  // it exits 0 and leaves the file as it was.
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("416 Requested Range Not Satisfiable"), std::string::npos) << again.err;
  EXPECT_TRUE(e2e::ReadFile(dir / "data.pdf") == data);
}

TEST_F(Clients, WgetMirrorsAListingByItsLinks) {
  for (const char* base : {"http://127.0.0.1/site/", "http://[::1]/site/"}) {
    SCOPED_TRACE(base);
    const fs::path dir = work_ / (std::string("mirror-") + (base[7] == '[' ? "v6" : "v4"));
    fs::create_directories(dir);
    // -r follows the listing's links and -np keeps to site/ and below. -nH drops the host
    // directory, so files land under dir/site. robots=off stops wget from fetching robots.txt
    // first.
    ToolResult r = Wget({"-r", "-np", "-nH", "-nv", "-e", "robots=off", base}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const SiteFile& f : SiteFiles()) {
      SCOPED_TRACE(f.path);
      const fs::path mirrored = dir / "site" / f.path;
      ASSERT_TRUE(fs::is_regular_file(mirrored)) << r.err;
      EXPECT_TRUE(e2e::ReadFile(mirrored) == f.content);
    }
    // Nothing was fetched under a wrong name.
    std::size_t files = 0;
    // The index.html files are wget's saved listings. Every other file must be one of the site's,
    // so a link that decoded to a wrong name would raise the count.
    for (const auto& e : fs::recursive_directory_iterator(dir / "site"))
      if (e.is_regular_file() && e.path().filename() != "index.html") ++files;
    EXPECT_EQ(files, SiteFiles().size()) << r.err;
  }
}

}  // namespace
