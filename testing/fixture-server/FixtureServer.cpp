/*
 * Runs a server program under Python as a child process and drives it over two pipes: JSON command
 * lines go to its standard input, and line-based answers come back on its standard output. start
 * spawns the child and reads "LISTEN <name> <port>" lines until "READY"; command writes one line
 * and gathers answer lines until "OK" or "ERR". The typed helpers (script, setEtag, setProxyAuth,
 * releasePieces, requests) build their JSON by hand and all go through command. mutex_ guards the
 * pid, both pipe ends and the buffer of unread output, so start, stop and commands never
 * interleave on the pipes.
 */
#include "testing/fixture-server/FixtureServer.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace jrxtest {

namespace {

// How long the server may take to answer its start or a control command.
constexpr int kAnswerBoundMs = 90000;

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Two lowercase hex digits per byte, high nibble first, so "A\n" becomes "410a"; script uses this
// so bodies with any bytes, NUL included, survive the JSON line.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reverses the server's encoding of answer fields: a lone "-" means an empty value and "%XX"
// becomes the byte 0xXX, so "a%20b" gives "a b"; a "%" with fewer than two characters after it is
// kept as it is.
std::string unescape(const std::string& s) {
    if (s == "-") return "";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7f from reaching tolower as negative values,
    // which is undefined behaviour.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs from both ends; an empty or all-blank string gives "", so "  a b\t" gives
// "a b".
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// nftw callback; with FTW_DEPTH every entry of a folder comes before the folder itself, so remove
// finds it empty. Errors are ignored and 0 keeps the walk going.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// Creates each folder of path in turn with mode 0755, an existing one being no error; empty parts
// are skipped and a leading slash kept, so "/a//b" creates "/a/" and then "/a/b/".
bool mkdirs(const std::string& path) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "/";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += part + "/";
        if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

// Every line is scanned and a later match overwrites an earlier one; the name is trimmed and
// lowercased before the compare, so "X-Custom :" matches "x-custom", and lines without a colon are
// skipped.
std::string FixtureRequest::header(const std::string& name) const {
    std::string want = lower(name), value;
    for (const auto& line : headerLines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && lower(trim(line.substr(0, colon))) == want)
            value = trim(line.substr(colon + 1));
    }
    return value;
}

// Unlike header(), this tells a field with an empty value from one that is absent.
bool FixtureRequest::hasHeader(const std::string& name) const {
    std::string want = lower(name);
    for (const auto& line : headerLines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && lower(trim(line.substr(0, colon))) == want) return true;
    }
    return false;
}

std::vector<std::string> FixtureRequest::headerNames() const {
    std::vector<std::string> names;
    // The raw text before the first colon, untrimmed and with its case; a line without a colon
    // gives the whole line, since find returns npos.
    for (const auto& line : headerLines) names.push_back(line.substr(0, line.find(':')));
    return names;
}

FixtureServer::FixtureServer() = default;

FixtureServer::~FixtureServer() {
    // Kills the child if needed and deletes a temporary root, so a test can leave the server
    // running.
    stop();
}

std::string FixtureServer::caFile() {
    return std::string(JRX_FIXTURE_CA_DIR) + "/ca.pem";
}

// Port fields stay 0 until start has read the server's LISTEN lines.
std::string FixtureServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

std::string FixtureServer::tlsUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(tlsPort_) + path;
}

bool FixtureServer::start() {
    return start(Options());
}

bool FixtureServer::start(const Options& options) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start while a child runs fails and leaves the running one untouched.
    if (pid_ > 0) return false;
    ::signal(SIGPIPE, SIG_IGN);  // a server that died must not kill the test on write

    // mkdtemp replaces the XXXXXX in place, hence the writable copy in buf; ownRoot_ marks the
    // folder for deletion in stop.
    if (options.root.empty()) {
        std::string base = JRX_FIXTURE_TMP;
        if (!mkdirs(base)) return false;
        std::string tmpl = base + "/fixture-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) return false;
        root_ = buf.data();
        ownRoot_ = true;
    } else {
        root_ = options.root;
        ownRoot_ = false;
    }

    std::string ca = JRX_FIXTURE_CA_DIR;
    std::string variants = JRX_FIXTURE_CERT_DIR;
    std::string cert = ca + "/server.pem", key = ca + "/server.key";
    // Unknown names fall back to the default pair; "chain" swaps only the certificate and keeps
    // the default server.key.
    if (options.certificate == "expired") {
        cert = variants + "/server-expired.pem";
        key = variants + "/server-expired.key";
    } else if (options.certificate == "chain") {
        cert = variants + "/server-chain.pem";
    } else if (options.certificate == "othername") {
        cert = variants + "/server-othername.pem";
        key = variants + "/server-othername.key";
    }

    const std::string program = options.script.empty() ? std::string(JRX_FIXTURE_SERVER_SCRIPT) : options.script;
    // argv[0] is the Python interpreter, and posix_spawn does no PATH search, so JRX_PYTHON3 must
    // name the file itself.
    std::vector<std::string> args = {JRX_PYTHON3, program, "--root", root_};
    if (options.tls) {
        args.insert(args.end(), {"--cert", cert, "--key", key});
    }
    if (!options.proxy) args.push_back("--no-proxy");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int in[2], out[2];
    // Close-on-exec keeps every pipe end out of the child except the copies dup2 places on its
    // descriptors 0 and 1; otherwise the child would hold its own stdin's write end and never see
    // EOF when stop closes toChild_.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    pid_ = pid;
    toChild_ = in[1];
    fromChild_ = out[0];
    // Drops unread output left by an earlier server so it is not taken for this one's lines.
    pending_.clear();

    std::string line;
    // Generous: a Python start on a machine busy with parallel builds and
    // sanitizer runs has been seen to take longer than 15 seconds.
    while (readLine(&line, kAnswerBoundMs)) {
        if (line == "READY") return true;
        char name[16] = {0};
        int port = 0;
        // "%15s" fits name[16]; unknown listener names and other lines are skipped, so "LISTEN
        // https 40123" sets tlsPort_ to 40123.
        if (std::sscanf(line.c_str(), "LISTEN %15s %d", name, &port) == 2) {
            std::string n = name;
            if (n == "http")
                httpPort_ = port;
            else if (n == "https")
                tlsPort_ = port;
            else if (n == "proxy")
                proxyPort_ = port;
        }
    }
    // No READY: give up on this server.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(toChild_);
    ::close(fromChild_);
    pid_ = -1;
    toChild_ = fromChild_ = -1;
    return false;
}

// Writes the stop command, closes the child's stdin, then polls waitpid 200 times at 10 ms (about
// two seconds) before SIGKILL; either path reaps the child. SIGPIPE is ignored in start, so
// writing to a dead child fails instead of ending the test. A second call does nothing.
void FixtureServer::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ > 0) {
        const char* bye = "{\"cmd\":\"stop\"}\n";
        (void)!::write(toChild_, bye, std::strlen(bye));
        ::close(toChild_);
        toChild_ = -1;
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!gone) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        ::close(fromChild_);
        fromChild_ = -1;
        pid_ = -1;
    }
    if (ownRoot_ && !root_.empty()) {
        ::nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        root_.clear();
        ownRoot_ = false;
    }
}

// Called with mutex_ held by start and command. A complete line already in pending_ is returned
// before any read, so one read that brings several lines serves later calls. The deadline spans
// every poll, and EINTR retries with the time left. False on timeout, poll error, EOF or read
// error; a partial line stays in pending_. The line excludes its '\n'.
bool FixtureServer::readLine(std::string* line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            *line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        struct pollfd p = {fromChild_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char buf[65536];
        ssize_t got = ::read(fromChild_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        pending_.append(buf, static_cast<size_t>(got));
    }
}

// The write loop handles partial writes; lines before "OK" go to output, so
// {"cmd":"release","count":1} answered by "PENDING 0" then "OK" yields output {"PENDING 0"} and
// true. An "ERR" message is unescaped and printed to stderr.
bool FixtureServer::command(const std::string& json, std::vector<std::string>* output) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ <= 0) return false;
    std::string line = json + "\n";
    size_t off = 0;
    while (off < line.size()) {
        ssize_t n = ::write(toChild_, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    std::string reply;
    while (readLine(&reply, kAnswerBoundMs)) {
        if (reply == "OK") return true;
        if (reply.compare(0, 4, "ERR ") == 0) {
            std::fprintf(stderr, "fixture server: %s\n", unescape(reply.substr(4)).c_str());
            return false;
        }
        if (output) output->push_back(reply);
    }
    return false;
}

// Writes straight into root_ on disk without the lock or a command; "dir/data.bin" first creates
// root_ + "/dir". An existing file is truncated, and the result is the stream state after the
// write.
bool FixtureServer::addFile(const std::string& name, const std::string& content) {
    std::string path = root_ + "/" + name;
    size_t slash = path.rfind('/');
    if (!mkdirs(path.substr(0, slash))) return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(f);
}

// times, status, headers and body_hex are always sent; other fields only when they differ from
// their defaults, so times 2, status 503, retryAfter 7 and nothing else gives
// {"cmd":"script","reply":{"times":2,"status":503,"headers":[],"body_hex":"","retry_after":7}}.
bool FixtureServer::script(const FixtureReply& r) {
    std::string j = "{\"cmd\":\"script\",\"reply\":{";
    j += "\"times\":" + std::to_string(r.times);
    j += ",\"status\":" + std::to_string(r.status);
    if (!r.method.empty()) j += ",\"method\":" + jsonString(r.method);
    if (!r.path.empty()) j += ",\"path\":" + jsonString(r.path);
    if (!r.listener.empty()) j += ",\"listener\":" + jsonString(r.listener);
    j += ",\"headers\":[";
    for (size_t i = 0; i < r.headers.size(); ++i) {
        if (i) j += ",";
        j += "[" + jsonString(r.headers[i].first) + "," + jsonString(r.headers[i].second) + "]";
    }
    j += "]";
    j += ",\"body_hex\":\"" + hex(r.body) + "\"";
    if (r.gzip) j += ",\"gzip\":true";
    if (!r.file.empty()) j += ",\"file\":" + jsonString(r.file);
    if (r.retryAfter >= 0) j += ",\"retry_after\":" + std::to_string(r.retryAfter);
    if (!r.etag.empty()) j += ",\"etag\":" + jsonString(r.etag);
    if (r.noContentLength) j += ",\"no_content_length\":true";
    if (r.chunked) j += ",\"chunked\":true";
    if (r.ignoreRange) j += ",\"ignore_range\":true";
    if (r.rangeOffset >= 0) j += ",\"range_offset\":" + std::to_string(r.rangeOffset);
    if (r.rangeEndShift != 0) j += ",\"range_end_shift\":" + std::to_string(r.rangeEndShift);
    if (r.rangeBodyExtra != 0) j += ",\"range_body_extra\":" + std::to_string(r.rangeBodyExtra);
    if (r.close) j += ",\"close\":true";
    // kAfterBytes is sent as a number of body bytes, the other two modes as strings.
    switch (r.drop) {
        case FixtureReply::Drop::kNone:
            break;
        case FixtureReply::Drop::kBeforeReply:
            j += ",\"drop\":\"before\"";
            break;
        case FixtureReply::Drop::kAfterHeaders:
            j += ",\"drop\":\"after_headers\"";
            break;
        case FixtureReply::Drop::kAfterBytes:
            j += ",\"drop\":" + std::to_string(r.dropAfterBytes);
            break;
    }
    if (r.stallMs) j += ",\"stall_ms\":" + std::to_string(r.stallMs);
    if (r.stallAfterHeadersMs) j += ",\"stall_after_headers_ms\":" + std::to_string(r.stallAfterHeadersMs);
    if (r.chunkBytes) j += ",\"chunk_bytes\":" + std::to_string(r.chunkBytes);
    if (r.chunkDelayMs) j += ",\"chunk_delay_ms\":" + std::to_string(r.chunkDelayMs);
    if (r.piecesOnRelease) j += ",\"pieces_on_release\":true";
    j += "}}";
    return command(j);
}

bool FixtureServer::clearScripts() {
    return command("{\"cmd\":\"clear_scripts\"}");
}

bool FixtureServer::setEtag(const std::string& path, const std::string& etag) {
    return command("{\"cmd\":\"set_etag\",\"path\":" + jsonString(path) + ",\"etag\":" + jsonString(etag) + "}");
}

bool FixtureServer::setProxyAuth(const std::vector<std::string>& schemes, const std::string& user,
                                 const std::string& password, const std::string& domain) {
    std::string j = "{\"cmd\":\"proxy_auth\",\"schemes\":[";
    // An empty schemes list sends "schemes":[], which the header describes as asking no
    // authentication.
    for (size_t i = 0; i < schemes.size(); ++i) j += (i ? "," : "") + jsonString(schemes[i]);
    j += "],\"user\":" + jsonString(user) + ",\"password\":" + jsonString(password) +
         ",\"domain\":" + jsonString(domain) + "}";
    return command(j);
}

bool FixtureServer::proxyRejectNext(int count) {
    return command("{\"cmd\":\"proxy_reject_next\",\"count\":" + std::to_string(count) + "}");
}

bool FixtureServer::clearLog() {
    return command("{\"cmd\":\"clear_log\"}");
}

// pending gets the number from the last "PENDING n" line, or -1 when the server prints none.
bool FixtureServer::releasePieces(int count, int* pending) {
    std::vector<std::string> out;
    if (!command("{\"cmd\":\"release\",\"count\":" + std::to_string(count) + "}", &out)) return false;
    if (pending) {
        *pending = -1;
        for (const std::string& line : out)
            if (line.compare(0, 8, "PENDING ") == 0) *pending = std::atoi(line.c_str() + 8);
    }
    return true;
}

bool FixtureServer::releaseEveryPiece() {
    return command("{\"cmd\":\"release\",\"all\":true}");
}

// A "REQ index listener connection method target version auth" line opens each request, and the "H
// " and "B " lines after it belong to it; method, target, version and auth are percent-encoded
// with "-" for empty, so "REQ 0 http 1 GET /a%20b HTTP/1.1 -" gives target "/a b" and auth "". "H
// " or "B " lines before any REQ are ignored.
std::vector<FixtureRequest> FixtureServer::requests() {
    std::vector<std::string> lines;
    std::vector<FixtureRequest> out;
    if (!command("{\"cmd\":\"log\"}", &lines)) return out;
    for (const auto& line : lines) {
        if (line.compare(0, 4, "REQ ") == 0) {
            std::istringstream ss(line.substr(4));
            FixtureRequest r;
            std::string method, target, version, auth;
            ss >> r.index >> r.listener >> r.connection >> method >> target >> version >> auth;
            r.method = unescape(method);
            r.target = unescape(target);
            r.version = unescape(version);
            r.auth = unescape(auth);
            out.push_back(r);
        } else if (line.compare(0, 2, "H ") == 0 && !out.empty()) {
            out.back().headerLines.push_back(unescape(line.substr(2)));
        } else if (line.compare(0, 2, "B ") == 0 && !out.empty()) {
            out.back().body = unescape(line.substr(2));
        }
    }
    return out;
}

}  // namespace jrxtest
